#pragma once
// The lasting record of a roll call: hist.txt, one line per recorded ID, appended.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace core {

struct HistoryWrite {
    bool ok = false;
    QString path;   // absolute path of the file that was (to be) written
    QString reason; // the system's reason when !ok
};

// The bytes of one hist.txt line: ID, ", ", yyyy/mm/dd, ", ", hh:nn:ss, CR LF.
QByteArray historyLine(const QByteArray& id8, const QDateTime& at);
// The line of an undo: the taken-back ID and the undo's own date and time as in a check-in's
// line, then ", 取消", CR LF.
QByteArray historyUndoLine(const QByteArray& id8, const QDateTime& at);
// The history table's date cell: yyyy/mm/dd hh:nn:ss.
QString historyStamp(const QDateTime& at);

// Appends one line with a single append-mode write, so that several copies of the tool
// writing the same file never interleave their lines. The file is never truncated.
HistoryWrite appendHistoryLine(const QString& path, const QByteArray& line);

} // namespace core
