#pragma once
// Which reader a file goes to, decided by its first bytes rather than its name; only a file
// that is none of the workbook kinds is taken for CSV, and only when its name says so. Under
// the name .xls, as the spreadsheet program does, an HTML page, an XML spreadsheet and plain
// text (read as tab-separated) are read too.
#include <QByteArrayView>
#include <QString>

namespace files {

enum class FileKind { Xlsx, Ole2, Csv, Refused, Html, XmlSpreadsheet, Tsv };

// For Refused, `reason` says what the file is, as far as can be told.
FileKind detectKind(QByteArrayView data, const QString& path, QString& reason);

} // namespace files
