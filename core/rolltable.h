#pragma once
// A roll table: a rectangular table of text cells addressed by (column, row) from 0, with a
// row count, a column count and a number of fixed rows. The cell store is not bounded by the
// counts: cells outside them can be read and written, and lowering a count does not erase
// what the dropped rows or columns hold.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <vector>

namespace core {

class RollTable {
  public:
    RollTable(int colCount, int rowCount, int fixedRows = 1);

    int rowCount() const { return rowCount_; }
    int colCount() const { return colCount_; }
    int fixedRows() const { return fixedRows_; }

    // Rules of the counts: the same value does nothing, a value below 1 is taken as 1, and a
    // row count not above the fixed rows lowers the fixed rows to that count minus 1.
    void setRowCount(int count);
    void setColCount(int count);
    // Makes the header row fixed again (a load gives it back after a roll call lost it); a
    // table of one row keeps no fixed row.
    void restoreHeaderRow();

    const QString& cell(int col, int row) const;
    void setCell(int col, int row, const QString& text);

    // Item i goes to cell (i, row) for i below both the list's length and the column count;
    // cells at or beyond the list's length keep their texts.
    void assignRow(int row, const QStringList& items);
    // Copies the first column-count cells of row `from` onto row `to`.
    void copyRow(int from, int to);
    // Empties every cell of the row, also cells beyond the column count.
    void clearRow(int row);
    // The cells of a row from column 0 to the column count, in order.
    QStringList rowCells(int row) const;

    // Opens a new row at `at` by copying rows at..n-2 one row down and raising the row count
    // by one, as the literal copy loop does. When nothing is stored beyond the counts and the
    // bottom row is empty (the history table's case) the rows are moved in constant time.
    void insertRowCopy(int at);

    // Closes the gap of a removed row: rows row+1..n-1 are copied one row up, row n-1 is
    // cleared and the row count lowered by one, as the literal copy loop does. When nothing is
    // stored beyond the counts the row is taken out in one step instead of copying every row.
    void removeRowShift(int row);

    // Exchanges the whole stored contents of two rows (the sort moves rows with it).
    void swapRows(int a, int b);

    // The whole store, for keeping a table on disk and restoring it exactly: every stored
    // row, also rows and columns beyond the counts.
    struct Image {
        int rowCount = 1;
        int colCount = 1;
        int fixedRows = 0;
        QList<QStringList> rows;
    };
    Image image() const;
    void restore(const Image& image);

    // Changes with every change of the table, and is never the same for two different
    // states of any two tables: an index built at one version is valid while it stays.
    quint64 version() const { return version_; }

  private:
    void touch();
    std::vector<QString>& rowStore(int row);
    bool storedRowEmpty(int row) const;

    std::deque<std::vector<QString>> rows_;
    int rowCount_;
    int colCount_;
    int fixedRows_;
    int widestStored_ = 0; // one past the highest column ever written
    quint64 version_ = 0;
};

} // namespace core
