#pragma once
// Roll files: reading a roll into the engine's tables and saving the full roll as CSV.
#include "rollcall.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

namespace files {

enum class RollBranch { None, Csv, Workbook };

// The extension test: the text after the last "." that comes after every "/" of the path,
// compared without regard to letter case. ".csv" → Csv; ".xlsx" or ".xls" → Workbook.
RollBranch branchFor(const QString& path);

struct LoadOutcome {
    enum class Kind { Loaded, TooManyRows, TooManyColumns, Unreadable };
    Kind kind = Kind::Unreadable;
    // Unreadable because the load was cancelled: nothing to tell the user.
    bool cancelled = false;
    // Unreadable: the reader's reason. TooManyColumns: the whole text for the user, naming
    // the width and the far cell.
    QString reason;
    qint64 columns = 0; // TooManyColumns: the used range's width
    QString farCell;    // TooManyColumns: where the range ends on the right ("XFD1")
};

// The widest used range loaded: kRollMaxColumns, and one more for a saved roll, whose first
// column holds the check-in counts the tool wrote.
int maxColumns(RollBranch branch);

// A roll file read and parsed, not yet in the roll call: the work of a load that may run on
// any thread.
struct ParsedRoll {
    LoadOutcome outcome;
    // Loaded: the rows as the tables take them, and the used range's counts.
    QList<QStringList> rows;
    qint32 rowCount = 0;
    qint32 colCount = 0;
    QString source; // the file's name, as the user knows it
};

// Reads the file through the workbook reader and checks that it fits the tables. Touches no
// roll call. `cancel` (may be null), raised by another thread, ends the work early with an
// outcome marked cancelled.
ParsedRoll parseRollFile(const QString& path, RollBranch branch,
                         const std::atomic<bool>* cancel = nullptr);

// Replaces the roll in both roll tables with a loaded ParsedRoll, sets rollRowCount and
// rollColCount and clears modified; any other outcome changes nothing of the roll call.
// Call on the roll call's thread.
void applyParsedRoll(core::RollCall& rc, const ParsedRoll& parsed);

// parseRollFile, then applyParsedRoll, on the calling thread. A file that cannot be read, a
// roll of kRollCapacity rows or more, or one wider than maxColumns(), changes nothing of the
// roll call.
LoadOutcome loadRollFile(core::RollCall& rc, const QString& path, RollBranch branch);

// The bytes of a saved roll: the byte-order mark, then every row of the table from row 0 as
// row text followed by CR LF.
QByteArray savedRollBytes(const core::RollTable& full);

// Writes the saved roll atomically: the old file stays exactly as it was unless the new one
// is complete. Throws core::Error naming the path and the reason (core::reasonText). The new
// file is written beside the target as "<name>.varnolt-XXXXXX.tmp" (on Linux unnamed until it
// is whole, where the file system allows); such a file that an ended save left behind (a
// plain file of this user that no save is writing) is removed at the next save there.
void saveRollFile(const core::RollTable& full, const QString& path);

namespace testing {
// Called after each write of a save's bytes, before the file is synced and in place (a test
// kills the process here).
inline void (*duringSave)() = nullptr;
// True: the temporary file has its name from the start, as where no unnamed file can be made.
inline bool namedTempFile = false;
} // namespace testing

} // namespace files
