#pragma once
// The lasting record of a roll call: hist.txt, one line per recorded ID, appended.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace core {

struct HistoryWrite {
    bool ok = false;
    QString path;           // absolute path of the file that was (to be) written
    QString reason;         // the system's reason when !ok
    qsizetype caughtUp = 0; // lines that had waited and went out with this write
};

// The bytes of one hist.txt line: ID, ", ", yyyy/mm/dd, ", ", hh:nn:ss, CR LF.
QByteArray historyLine(const QByteArray& id8, const QDateTime& at);
// The line of an undo: the taken-back ID and the undo's own date and time as in a check-in's
// line, then ", 取消", CR LF.
QByteArray historyUndoLine(const QByteArray& id8, const QDateTime& at);
// The history table's date cell: yyyy/mm/dd hh:nn:ss.
QString historyStamp(const QDateTime& at);
// The same line (an undo's with `undo`) from the ID and the time as the history table's date
// cell holds it (what the recovery data keeps of a check-in or an undo).
QByteArray historyLineFromStamp(const QByteArray& id8, const QString& stamp, bool undo = false);

// Appends whole lines with a single append-mode write, so that several copies of the tool
// writing the same file never interleave their lines. The write lands whole or not at all: a
// short one (a full disk) is cut back to where it began, so no fragment stays for the next
// line to be glued onto. Only a regular file of this user with no other name is written,
// never through a link; anything else (a link, a FIFO, a device) fails without blocking.
HistoryWrite appendHistoryLine(const QString& path, const QByteArray& lines);

} // namespace core
