/*
 * Checks ListView's rows, columns, scrolling and extended styles, mostly through tables of cases
 * that compare both the returned value and the state left behind. Inserting returns the index
 * really used, which may differ from the one requested, and later calls on that row have to use
 * the returned one. Tests on a result-list layout share a fixture with three columns, while the
 * others build their own list. The last test makes the same calls from a worker thread, which
 * completes only while the UI thread serves events.
 */
#include "platform/window/list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStringList>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/table_rows.h"
#include "tests/window/event_wait.h"

namespace platform {
namespace {

using harness::PrintTo;

using window_test::WorkerThread;

// Reads the rows from top to bottom, so comparing the result checks order and count together.
QStringList ColumnZero(const ListView& list) {
    QStringList texts;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        texts << list.GetItemText(row, 0);
    }
    return texts;
}

// The result list's layout for an AT-command plan.
class ResultList : public testing::Test {
protected:
    // Columns must exist before cells can be set, so they are made here for each test. Valid
    // column indexes are 0 to 2.
    void SetUp() override {
        list.InsertColumn(0, QString::fromUtf8("AT命令"), 200, kColumnLeft);
        list.InsertColumn(1, "Return Result", 280, kColumnCenter);
        list.InsertColumn(2, "PASS/FAIL", 120, kColumnCenter);
    }
    ListView list;
};

// Items: requested indexes past the end append, as on the old list view
struct InsertRow {
    std::string name;
    QStringList before;
    int index;
    // The index that InsertItem returns, or -1 when it refuses and leaves the list as it was.
    int expected;
    QStringList after;
};

class ListInsert : public testing::TestWithParam<InsertRow> {};

TEST_P(ListInsert, PlacesTheItem) {
    const InsertRow& row = GetParam();
    ListView list;
    list.InsertColumn(0, "text", 100);
    for (const QString& text : row.before) {
        // Asking for the current count appends, which keeps the order of the row's own list.
        list.InsertItem(list.GetItemCount(), text);
    }
    EXPECT_EQ(list.InsertItem(row.index, "new"), row.expected);
    EXPECT_EQ(ColumnZero(list), row.after);
}

// An index beyond the end is brought back to the count: 7 on two items gives 2. Only a negative
// index fails, and then nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Table, ListInsert,
    testing::Values(InsertRow{"PastEndOfEmptyList", {}, 2, 0, {"new"}},
                    InsertRow{"PastEnd", {"a", "b"}, 7, 2, {"a", "b", "new"}},
                    InsertRow{"AtEnd", {"a", "b"}, 2, 2, {"a", "b", "new"}},
                    InsertRow{"InTheMiddle", {"a", "b"}, 1, 1, {"a", "new", "b"}},
                    InsertRow{"AtTheFront", {"a", "b"}, 0, 0, {"new", "a", "b"}},
                    InsertRow{"NegativeFails", {"a"}, -1, -1, {"a"}}),
    [](const testing::TestParamInfo<InsertRow>& info) { return info.param.name; });

TEST_F(ResultList, RowCounterStartingAtOneFillsFromTheTop) {
    // The station asks for index 2, 3, ... on an empty list: each row still lands last.
    for (int counter = 2; counter <= 4; ++counter) {
        int row = list.InsertItem(counter, QString("AT+%1").arg(counter));
        // Index 2 on the empty list lands at 0, 3 at 1 and 4 at 2. The cells below are set through
        // the returned row, since the counter would point past the end.
        EXPECT_EQ(row, counter - 2);
        EXPECT_TRUE(list.SetItemText(row, 1, "OK"));
        EXPECT_TRUE(list.SetItemText(row, 2, "PASS"));
    }
    EXPECT_EQ(ColumnZero(list), (QStringList{"AT+2", "AT+3", "AT+4"}));
    EXPECT_EQ(list.GetItemText(1, 1), "OK");
    EXPECT_EQ(list.GetItemText(2, 2), "PASS");
}

TEST_F(ResultList, SubItemsOutsideTheListAreRefused) {
    // With one row and three columns, item 1 and column 3 are the first indexes out of range.
    list.InsertItem(0, "AT");
    struct Row {
        const char* what;
        int item, subItem;
    };
    const Row rows[] = {{"item past end", 1, 0},
                        {"negative item", -1, 0},
                        {"column past end", 0, 3},
                        {"negative column", 0, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(list.SetItemText(row.item, row.subItem, "x"));
        EXPECT_EQ(list.GetItemText(row.item, row.subItem), "");
    }
    EXPECT_TRUE(list.SetItemText(0, 0, "AT+CSQ"));
    EXPECT_EQ(list.GetItemText(0, 0), "AT+CSQ");
    // A cell that was not set also reads as empty, so an empty text alone does not tell a blank
    // cell from a refused index.
    EXPECT_EQ(list.GetItemText(0, 2), "");
}

TEST_F(ResultList, DeleteAllItemsEmptiesTheList) {
    list.InsertItem(0, "a");
    list.InsertItem(1, "b");
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
    // With no rows left, index 5 becomes 0 again. The columns are not touched by the deletion.
    EXPECT_EQ(list.InsertItem(5, "c"), 0);
    EXPECT_EQ(list.ColumnCount(), 3);
}

// Making an item visible: the list scrolls only for a row wholly out of view
struct VisibleRow {
    std::string name;
    int topRow;  // the row at the top of the view before the call
    int item;
    bool scrolls;
};

constexpr int kRowsInView = 5;  // and half of the next one

class ListEnsureVisible : public testing::TestWithParam<VisibleRow> {};

TEST_P(ListEnsureVisible, ScrollsOnlyForARowOutOfView) {
    const VisibleRow& row = GetParam();
    ListView list;
    list.InsertColumn(0, "text", 100);
    for (int item = 0; item < 100; ++item) {
        list.InsertItem(item, QString::number(item));
    }
    // Shown first so that the header and viewport have their real sizes when the height is worked
    // out below.
    list.show();
    const int rowHeight = list.rowHeight(0);
    // Height minus viewport height is what the header and frame take up. Adding five and a half
    // rows leaves exactly that much for the viewport: with rows of 30 pixels, 165.
    list.resize(
        300, list.height() - list.viewport()->height() + rowHeight * kRowsInView + rowHeight / 2);
    ASSERT_EQ(list.viewport()->height(), rowHeight * kRowsInView + rowHeight / 2);
    list.scrollToItem(list.item(row.topRow, 0), QAbstractItemView::PositionAtTop);
    // The expected results count from this row, so the test stops if the starting position was not
    // reached.
    ASSERT_EQ(list.rowAt(0), row.topRow);

    EXPECT_TRUE(list.EnsureVisible(row.item));
    if (row.scrolls) {
        // After scrolling, the whole row must be in view and not just its edge. Where it ends up
        // in the view is left open.
        EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(list.item(row.item, 0))));
    } else {
        EXPECT_EQ(list.rowAt(0), row.topRow) << "the list scrolled";
    }
}

// With row 10 on top, rows 10 to 14 are fully visible and row 15 is half visible. Row 15 (10 + 5)
// therefore must not scroll, while row 16 is the first one that must.
INSTANTIATE_TEST_SUITE_P(
    Table, ListEnsureVisible,
    testing::Values(VisibleRow{"WhollyInView", 10, 12, false}, VisibleRow{"TopRow", 10, 10, false},
                    VisibleRow{"PartlyInViewAtTheBottom", 10, 10 + kRowsInView, false},
                    VisibleRow{"JustBelowTheView", 10, 11 + kRowsInView, true},
                    VisibleRow{"FarBelow", 10, 99, true}, VisibleRow{"AboveTheView", 10, 3, true}),
    [](const testing::TestParamInfo<VisibleRow>& info) { return info.param.name; });

TEST_F(ResultList, EnsureVisibleRefusesAMissingItem) {
    list.InsertItem(0, "AT");
    EXPECT_FALSE(list.EnsureVisible(1));
    EXPECT_FALSE(list.EnsureVisible(-1));
}

// Columns: headers, widths and text alignment by format
TEST_F(ResultList, ColumnsCarryTextWidthAndAlignment) {
    struct Row {
        const char* text;
        int width;
        int format;
        Qt::Alignment alignment;
    };
    const Row rows[] = {{"AT命令", 200, kColumnLeft, Qt::AlignLeft},
                        {"Return Result", 280, kColumnCenter, Qt::AlignHCenter},
                        {"PASS/FAIL", 120, kColumnCenter, Qt::AlignHCenter}};
    ASSERT_EQ(list.ColumnCount(), 3);
    list.InsertItem(0, "AT");
    for (int column = 0; column < 3; ++column) {
        const Row& row = rows[column];
        SCOPED_TRACE(row.text);
        // Creates the cell's item, which is read below for its alignment.
        list.SetItemText(0, column, "x");
        EXPECT_EQ(list.ColumnText(column), QString::fromUtf8(row.text));
        EXPECT_EQ(list.ColumnWidth(column), row.width);
        EXPECT_EQ(list.ColumnFormat(column), row.format);
        Qt::Alignment cell = Qt::Alignment(list.item(0, column)->textAlignment());
        // The alignment value also holds vertical bits, so only the horizontal part is compared.
        EXPECT_EQ(cell & Qt::AlignHorizontal_Mask, row.alignment);
        Qt::Alignment header = Qt::Alignment(list.horizontalHeaderItem(column)->textAlignment());
        EXPECT_EQ(header & Qt::AlignHorizontal_Mask, row.alignment);
    }
    EXPECT_FALSE(list.verticalHeader()->isVisible());
    EXPECT_EQ(list.ColumnWidth(3), -1);
    EXPECT_EQ(list.ColumnFormat(3), -1);
}

TEST(ListColumns, InsertionPlacesColumns) {
    ListView list;
    struct Row {
        const char* what;
        int index;
        int format;
        int expectedIndex;
        int expectedFormat;
    };
    // The rows build on one another. The first column asks for right alignment but is made
    // left-aligned; index 9 becomes 1; a column inserted at 1 then pushes that one to 2, which the
    // last check confirms. The negative index adds nothing, so three columns remain.
    const Row rows[] = {
        {"first column is always left-aligned", 0, kColumnRight, 0, kColumnLeft},
        {"past the end appends", 9, kColumnRight, 1, kColumnRight},
        {"between", 1, kColumnCenter, 1, kColumnCenter},
        {"negative fails", -1, kColumnLeft, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int index = list.InsertColumn(row.index, row.what, 50, row.format);
        EXPECT_EQ(index, row.expectedIndex);
        if (index >= 0) {
            EXPECT_EQ(list.ColumnFormat(index), row.expectedFormat);
            EXPECT_EQ(list.ColumnText(index), row.what);
        }
    }
    EXPECT_EQ(list.ColumnCount(), 3);
    EXPECT_EQ(list.ColumnText(2), "past the end appends");
}

// Extended styles: grid lines and whole-row selection, with and without a mask
struct StyleRow {
    std::string name;
    std::uint32_t initial;
    std::uint32_t mask;
    std::uint32_t style;
    std::uint32_t after;
};

class ListExtendedStyle : public testing::TestWithParam<StyleRow> {};

TEST_P(ListExtendedStyle, ShowsGridAndSelectsRows) {
    const StyleRow& row = GetParam();
    ListView list;
    for (int column = 0; column < 3; ++column) {
        list.InsertColumn(column, QString::number(column), 80);
    }
    list.InsertItem(0, "a");
    list.InsertItem(1, "b");
    for (int item = 0; item < 2; ++item) {
        for (int column = 1; column < 3; ++column) {
            // selectedItems() returns only cells that have an item, so columns 1 and 2 are filled
            // for the count of three below to be possible.
            list.SetItemText(item, column, "x");
        }
    }
    // A mask of 0 replaces all bits, which puts the list into the row's starting state. The next
    // call must return exactly this value as the previous style.
    list.SetExtendedStyle(0, row.initial);
    EXPECT_EQ(list.SetExtendedStyle(row.mask, row.style), row.initial);
    EXPECT_EQ(list.GetExtendedStyle(), row.after);

    EXPECT_EQ(list.showGrid(), (row.after & kListGridLines) != 0);
    // Choosing a cell of the second column selects the row or just that cell.
    list.setCurrentCell(1, 1);
    qsizetype selected = list.selectedItems().size();
    EXPECT_EQ(selected, (row.after & kListFullRowSelect) ? 3 : 1);
    for (const QTableWidgetItem* item : list.selectedItems()) {
        EXPECT_EQ(item->row(), 1);
    }
}

// With a mask, only its bits change: from 0x21, mask 0x01 and style 0 clear the low bit and leave
// 0x20. Mask 0x20 with style 0x21 sets 0x20 and ignores the other bit.
INSTANTIATE_TEST_SUITE_P(
    Table, ListExtendedStyle,
    testing::Values(StyleRow{"StationSetsBothReplacingAll", 0x4, 0, 0x21, 0x21},
                    StyleRow{"ZeroMaskReplacesAll", 0x21, 0, 0x20, 0x20},
                    StyleRow{"MaskAddsOnlyItsBits", 0x20, 0x01, 0x21, 0x21},
                    StyleRow{"MaskClearsOnlyItsBits", 0x21, 0x01, 0, 0x20},
                    StyleRow{"BitsOutsideMaskIgnored", 0, 0x20, 0x21, 0x20},
                    StyleRow{"NothingSet", 0x21, 0, 0, 0}),
    [](const testing::TestParamInfo<StyleRow>& info) { return info.param.name; });

// Operations from the test pass's thread run on the UI thread
TEST_F(ResultList, WorkerFillsRowsThroughTheUiThread) {
    // Written by the worker and read only after it has been joined at the end of the inner scope,
    // so no lock is needed.
    std::vector<int> indexes;
    int countSeenByWorker = -1;
    {
        WorkerThread worker([&] {
            // Counters 2 to 51 make 50 rows, so the last one has index 49 and the text "51".
            for (int counter = 2; counter < 52; ++counter) {
                int row = list.InsertItem(counter, QString::number(counter));
                indexes.push_back(row);
                list.SetItemText(row, 2, "PASS");
                list.EnsureVisible(row);
            }
            countSeenByWorker = list.GetItemCount();
        });
    }
    EXPECT_EQ(countSeenByWorker, 50);
    ASSERT_EQ(indexes.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(indexes[i], i);
    }
    EXPECT_EQ(list.GetItemText(49, 0), "51");
    EXPECT_EQ(list.GetItemText(49, 2), "PASS");
}

}  // namespace
}  // namespace platform
