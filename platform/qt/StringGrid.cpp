/*
 * Maps the grid's column-and-row addressing onto the table widget: row 0 is the horizontal
 * header's items, and grid row r is table row r − 1, so each accessor checks bounds against
 * RowCount, which counts the header, and then subtracts one. Cell and header items are created on
 * the first write or request. The header's fixed height follows the default row height, so it
 * reads as one more row.
 */
#include "StringGrid.h"

#include <QHeaderView>

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    // One-pixel minimums let rows and columns be set as narrow as one pixel.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight_);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(defaultColWidth_);
    horizontalHeader()->setHighlightSections(false);
    // The header is the grid's row 0, as high as the other rows.
    horizontalHeader()->setFixedHeight(defaultRowHeight_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
}

QString TStringGrid::Cells(int col, int row) const {
    if (col < 0 || col >= columnCount() || row < 0 || row >= RowCount())
        return {};
    // Example: (col 2, row 3) reads table item (2, 2); (col 2, row 0) reads column 2's header
    // item.
    const QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return cell != nullptr ? cell->text() : QString();
}

void TStringGrid::SetCells(int col, int row, const QString& text) {
    if (col < 0 || col >= columnCount() || row < 0 || row >= RowCount())
        return;
    if (row == 0) {
        if (QTableWidgetItem* header = horizontalHeaderItem(col))
            header->setText(text);
        else
            setHorizontalHeaderItem(col, new QTableWidgetItem(text));
        return;
    }
    if (QTableWidgetItem* cell = item(row - 1, col))
        cell->setText(text);
    else
        setItem(row - 1, col, new QTableWidgetItem(text));
}

QTableWidgetItem* TStringGrid::CellItem(int col, int row) {
    // Row 0 is excluded, so no header item is ever made here.
    if (col < 0 || col >= columnCount() || row < 1 || row >= RowCount())
        return nullptr;
    QTableWidgetItem* cell = item(row - 1, col);
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        setItem(row - 1, col, cell);
    }
    return cell;
}

void TStringGrid::SetRowCount(int count) {
    // A count of 5 gives 4 table rows; any count of 1 or less leaves only the header, so RowCount
    // becomes 1.
    setRowCount(count > 1 ? count - 1 : 0);
}

void TStringGrid::SetRow(int row) {
    SetCurrentCell(Col(), row);
}

void TStringGrid::SetCol(int col) {
    SetCurrentCell(col, Row());
}

void TStringGrid::SetCurrentCell(int col, int row) {
    // The header row cannot be current; an out-of-range cell leaves the current one unchanged.
    if (row < 1 || row >= RowCount() || col < 0 || col >= columnCount())
        return;
    setCurrentCell(row - 1, col);
}

void TStringGrid::SetDefaultRowHeight(int height) {
    defaultRowHeight_ = height;
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height > 0 ? height : 0);
}

void TStringGrid::EndEdit() {
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        // Committing before closing keeps the typed text; closing alone would drop it.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}
