#pragma once

#include <QString>
#include <QTableWidget>
#include <cstdint>
#include <vector>

// A list view in report mode: columns with headers, one row per item, the item's text in
// column 0 and its sub-items in the others.
namespace platform {

// Column formats (the justification values of the old list view).
inline constexpr int kColumnLeft = 0;
inline constexpr int kColumnRight = 1;
inline constexpr int kColumnCenter = 2;

// Extended styles.
inline constexpr std::uint32_t kListGridLines = 0x01;
inline constexpr std::uint32_t kListFullRowSelect = 0x20;

// Every operation may be called from any thread; it runs on the application's thread and the
// caller waits for it. Operations made while no application runs do nothing and return what a
// failed call returns.
class ListView : public QTableWidget {
    Q_OBJECT

public:
    explicit ListView(QWidget* parent = nullptr);

    // Inserts a column before index (an index past the end appends) and returns the index it
    // got, or -1 for a negative index. Column 0 is always left-aligned, as on the old list view.
    int InsertColumn(int index, const QString& text, int widthPx, int format = kColumnLeft);

    // Changes the extended styles under mask to those in style; a mask of 0 replaces them all.
    // Returns the styles before the change.
    std::uint32_t SetExtendedStyle(std::uint32_t mask, std::uint32_t style);
    std::uint32_t GetExtendedStyle() const;

    // Inserts an item before index; an index past the end appends. Returns the item's index,
    // or -1 for a negative index. The other columns start empty.
    int InsertItem(int index, const QString& text);
    // Sub-item 0 is the item's own text. False when the item or the column does not exist.
    bool SetItemText(int item, int subItem, const QString& text);
    // Empty for an item or column that does not exist.
    QString GetItemText(int item, int subItem) const;
    // Scrolls so that the item is shown, unless it is at least partly in view already; false
    // when it does not exist.
    bool EnsureVisible(int item);
    bool DeleteAllItems();
    int GetItemCount() const;

    int ColumnCount() const;
    int ColumnWidth(int column) const;   // -1 when there is no such column
    int ColumnFormat(int column) const;  // -1 when there is no such column
    QString ColumnText(int column) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void ApplyExtendedStyle();
    void FitRowHeight();
    QTableWidgetItem* NewCell(int column, const QString& text) const;

    std::uint32_t m_extendedStyle = 0;
    std::vector<int> m_formats;  // per column
};

}  // namespace platform
