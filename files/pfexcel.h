#pragma once
// The workbook reader used for one load: opens a .xlsx, .xls or .csv file, measures the used
// range of its active sheet and hands out that range row by row as texts.
#include <QString>
#include <QStringList>
#include <memory>

namespace files {
class SheetCells;
}

class CPfExcel {
  public:
    CPfExcel();
    ~CPfExcel();
    CPfExcel(const CPfExcel&) = delete;
    CPfExcel& operator=(const CPfExcel&) = delete;

    // True when the file is open and both counts are known. An empty path answers false and
    // leaves lastError as it was.
    bool OpenBook(const QString& path);
    qint32 GetColCount() const { return colCount; }
    qint32 GetRowCount() const { return rowCount; }
    // Appends the texts of used-range row `index` (from 0) to `list`. A range one column wide
    // gives its single cell as a one-item list.
    bool ReadRow(qint32 index, QStringList& list);
    void CloseBook();

    // Rows of the used range whose texts are kept (the counts are exact regardless).
    void setKeptRows(int rows) { keptRows_ = rows; }
    // After a successful OpenBook: the address of the topmost cell in the used range's last
    // column ("XFD1"), which tells the user where a range too wide for a roll ends.
    const QString& farCellAddress() const { return farCell_; }

    QString fileName;
    QString lastError;
    bool opened = false;
    qint32 colCount = -1;
    qint32 rowCount = -1;

  private:
    std::unique_ptr<files::SheetCells> cells_;
    QString farCell_;
    int keptRows_;
};
