#pragma once

#include <QTableWidget>

// A grid of texts addressed by column and row, the way the windows were
// written: row 0 is the fixed header row (Qt's horizontal header), the rows
// below it are the table's rows, and RowCount counts the header too. A cell
// outside the grid reads as an empty text; a removed row keeps no text.
class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& text);

    // The item of a cell below the header, created empty when missing; null
    // for a cell outside the grid or in the header row.
    QTableWidgetItem* CellItem(int col, int row);

    // Ends an edit in place, its text kept in the cell.
    void EndEdit();

    int RowCount() const { return rowCount() + 1; }
    void SetRowCount(int count);
    int ColCount() const { return columnCount(); }
    void SetColCount(int count) { setColumnCount(count); }

    // The current cell; Row() is 0 when there is none.
    int Row() const { return currentRow() + 1; }
    int Col() const { return currentColumn() < 0 ? 0 : currentColumn(); }
    void SetRow(int row);
    void SetCol(int col);
    void SetCurrentCell(int col, int row);

    int ColWidths(int col) const { return columnWidth(col); }
    void SetColWidths(int col, int width) { setColumnWidth(col, width); }

    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);
    int DefaultColWidth() const { return defaultColWidth_; }

private:
    int defaultRowHeight_ = 24;
    int defaultColWidth_ = 64;
};
