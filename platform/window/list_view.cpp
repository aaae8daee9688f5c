/*
 * Puts a report-style list on top of QTableWidget. Public operations wrap their work in OnUi,
 * which carries it to the application's thread and brings the result back to the caller. Column
 * formats are kept beside the table's columns and give new cells their alignment; the extended
 * style bits are stored as given, and two of them change the display. Columns have to be inserted
 * before items, since an item inserted into a list without columns loses its text.
 */
#include "platform/window/list_view.h"

#include <QEvent>
#include <QHeaderView>
#include <algorithm>
#include <utility>

#include "platform/window/ui_thread.h"

namespace platform {
namespace {

// Bits above the low two are ignored, and 3, which no constant names, is shown as left.
Qt::Alignment AlignmentOf(int format) {
    switch (format & 3) {
        case kColumnRight:
            return Qt::AlignRight | Qt::AlignVCenter;
        case kColumnCenter:
            return Qt::AlignHCenter | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Runs body on the application's thread and hands back its result, or fallback when no
// application ran it.
template <typename Result, typename Body>
Result OnUi(Result fallback, Body&& body) {
    // Capturing by reference works because RunOnUiThread returns only once body has run or been
    // dropped; when dropped, result still holds the fallback.
    Result result = std::move(fallback);
    RunOnUiThread([&] { result = body(); });
    return result;
}

}  // namespace

ListView::ListView(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSortingEnabled(false);
    // No style bits are set yet, so this turns off the grid that QTableWidget shows by default.
    ApplyExtendedStyle();
    FitRowHeight();
}

int ListView::InsertColumn(int index, const QString& text, int widthPx, int format) {
    return OnUi(-1, [&] {
        if (index < 0) {
            return -1;
        }
        // With 3 columns, an index of 7 becomes 3, which appends.
        int column = std::min(index, columnCount());
        // Judged by the clamped position, so the first column of an empty list is left-aligned
        // whatever index was passed.
        if (column == 0) {
            format = kColumnLeft;
        }
        format &= 3;
        insertColumn(column);
        // Must stay in step with insertColumn, as NewCell looks the format up by column number
        // without a range check.
        m_formats.insert(m_formats.begin() + column, format);
        auto* header = new QTableWidgetItem(text);
        header->setTextAlignment(AlignmentOf(format));
        setHorizontalHeaderItem(column, header);
        setColumnWidth(column, widthPx);
        return column;
    });
}

std::uint32_t ListView::SetExtendedStyle(std::uint32_t mask, std::uint32_t style) {
    return OnUi(std::uint32_t{0}, [&] {
        std::uint32_t before = m_extendedStyle;
        // Bits of style outside mask are dropped: from 0x21, mask 0x01 with style 0 leaves 0x20.
        m_extendedStyle = mask == 0 ? style : (m_extendedStyle & ~mask) | (style & mask);
        ApplyExtendedStyle();
        return before;
    });
}

std::uint32_t ListView::GetExtendedStyle() const {
    return OnUi(std::uint32_t{0}, [&] { return m_extendedStyle; });
}

int ListView::InsertItem(int index, const QString& text) {
    return OnUi(-1, [&] {
        if (index < 0) {
            return -1;
        }
        int row = std::min(index, rowCount());
        insertRow(row);
        if (columnCount() > 0) {
            setItem(row, 0, NewCell(0, text));
        }
        return row;
    });
}

bool ListView::SetItemText(int item, int subItem, const QString& text) {
    return OnUi(false, [&] {
        if (item < 0 || item >= rowCount() || subItem < 0 || subItem >= columnCount()) {
            return false;
        }
        // Cells beyond column 0 have no item until their text is first set, so one is made on
        // demand.
        if (QTableWidgetItem* cell = this->item(item, subItem)) {
            cell->setText(text);
        } else {
            setItem(item, subItem, NewCell(subItem, text));
        }
        return true;
    });
}

QString ListView::GetItemText(int item, int subItem) const {
    return OnUi(QString(), [&] {
        // item() gives nullptr both for positions outside the table and for cells never filled;
        // either way the text is empty.
        const QTableWidgetItem* cell = this->item(item, subItem);
        return cell != nullptr ? cell->text() : QString();
    });
}

bool ListView::EnsureVisible(int item) {
    return OnUi(false, [&] {
        if (item < 0 || item >= rowCount() || columnCount() == 0) {
            return false;
        }
        // A row already partly in view is left where it is, as the old list view did when
        // partial visibility was accepted.
        const int top = rowViewportPosition(item);
        // A row 20 pixels high at top -5 still shows 15 of them and stays; at -20 its lower edge
        // is 0 and it is scrolled in.
        if (top >= viewport()->height() || top + rowHeight(item) <= 0) {
            scrollTo(model()->index(item, 0), QAbstractItemView::EnsureVisible);
        }
        return true;
    });
}

bool ListView::DeleteAllItems() {
    return OnUi(false, [&] {
        // Columns, headers and m_formats stay, so the list can be refilled at once.
        setRowCount(0);
        return true;
    });
}

int ListView::GetItemCount() const {
    return OnUi(0, [&] { return rowCount(); });
}

int ListView::ColumnCount() const {
    return OnUi(0, [&] { return columnCount(); });
}

int ListView::ColumnWidth(int column) const {
    return OnUi(-1,
                [&] { return column >= 0 && column < columnCount() ? columnWidth(column) : -1; });
}

int ListView::ColumnFormat(int column) const {
    return OnUi(-1, [&] {
        return column >= 0 && column < static_cast<int>(m_formats.size()) ? m_formats[column] : -1;
    });
}

QString ListView::ColumnText(int column) const {
    return OnUi(QString(), [&] {
        const QTableWidgetItem* header = horizontalHeaderItem(column);
        return header != nullptr ? header->text() : QString();
    });
}

void ListView::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        FitRowHeight();
    }
}

void ListView::ApplyExtendedStyle() {
    setShowGrid((m_extendedStyle & kListGridLines) != 0);
    setSelectionBehavior((m_extendedStyle & kListFullRowSelect) != 0
                             ? QAbstractItemView::SelectRows
                             : QAbstractItemView::SelectItems);
}

void ListView::FitRowHeight() {
    // Rows as tall as the list's font needs, whatever the style would add.
    int height = fontMetrics().height() + 4;
    // A font 15 pixels high gives rows of 19. The minimum is set too, because the header's own
    // could be taller than that.
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

// column must be a valid index into m_formats. The cell has no owner until the caller passes it to
// setItem, which gives it to the table.
QTableWidgetItem* ListView::NewCell(int column, const QString& text) const {
    auto* cell = new QTableWidgetItem(text);
    cell->setTextAlignment(AlignmentOf(m_formats[column]));
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return cell;
}

}  // namespace platform
