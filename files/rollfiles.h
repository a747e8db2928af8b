#pragma once
// Roll files: reading a roll into the engine's tables and saving the full roll as CSV.
#include "rollcall.h"

#include <QString>

namespace files {

enum class RollBranch { None, Csv, Workbook };

// The extension test: the text after the last "." that comes after every "/" of the path,
// compared without regard to letter case. ".csv" → Csv; ".xlsx" or ".xls" → Workbook.
RollBranch branchFor(const QString& path);

struct LoadOutcome {
    enum class Kind { Loaded, TooManyRows, TooManyColumns, Unreadable };
    Kind kind = Kind::Unreadable;
    // Unreadable: the reader's reason. TooManyColumns: the whole text for the user, naming
    // the width and the far cell.
    QString reason;
    qint64 columns = 0; // TooManyColumns: the used range's width
    QString farCell;    // TooManyColumns: where the range ends on the right ("XFD1")
};

// The widest used range loaded: kRollMaxColumns, and one more for a saved roll, whose first
// column holds the check-in counts the tool wrote.
int maxColumns(RollBranch branch);

// Reads the file through the workbook reader and, when it can be read and fits the tables,
// replaces the roll in both roll tables and sets rollRowCount, rollColCount and clears
// modified. A file that cannot be read, a roll of kRollCapacity rows or more, or one wider
// than maxColumns(), changes nothing of the roll call.
LoadOutcome loadRollFile(core::RollCall& rc, const QString& path, RollBranch branch);

// The bytes of a saved roll: the byte-order mark, then every row of the table from row 0 as
// row text followed by CR LF.
QByteArray savedRollBytes(const core::RollTable& full);

// Writes the saved roll atomically: the old file stays exactly as it was unless the new one
// is complete. Throws core::Error naming the path and the reason (core::reasonText).
void saveRollFile(const core::RollTable& full, const QString& path);

} // namespace files
