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
    enum class Kind { Loaded, TooManyRows, Unreadable };
    Kind kind = Kind::Unreadable;
    QString reason; // the reader's reason, for Unreadable
};

// Reads the file through the workbook reader and, when it can be read and fits the tables,
// replaces the roll in both roll tables and sets rollRowCount, rollColCount and clears
// modified. A file that cannot be read, or a roll of kRollCapacity rows or more, changes
// nothing of the roll call.
LoadOutcome loadRollFile(core::RollCall& rc, const QString& path, RollBranch branch);

// The bytes of a saved roll: the byte-order mark, then every row of the table from row 0 as
// row text followed by CR LF.
QByteArray savedRollBytes(const core::RollTable& full);

// Writes the saved roll atomically: the old file stays exactly as it was unless the new one
// is complete. Throws core::Error naming the path and the system's reason.
void saveRollFile(const core::RollTable& full, const QString& path);

} // namespace files
