#pragma once
// The format readers behind CPfExcel. Each reads the active sheet of a file held in memory
// (CPfExcel reads the file) into `cells`, and answers false with a reason for the user in
// `error` when the file cannot be read. Whatever the bytes hold, a reader returns: no crash,
// no hang, bounded memory.
#include "sheetcells.h"

#include <QByteArrayView>
#include <QString>

namespace files {

bool readXlsx(QByteArrayView data, SheetCells& cells, QString& error);
bool readXls(QByteArrayView data, SheetCells& cells, QString& error);
bool readCsv(QByteArrayView data, SheetCells& cells, QString& error);

// What the spreadsheet program also opens under the .xls name, told apart by the content:
// tab-separated text (read as CSV with the tab as separator), an HTML page's table, and an
// XML spreadsheet (the 2003 XML format).
bool readTsv(QByteArrayView data, SheetCells& cells, QString& error);
bool readHtml(QByteArrayView data, SheetCells& cells, QString& error);
bool readXmlSpreadsheet(QByteArrayView data, SheetCells& cells, QString& error);

} // namespace files
