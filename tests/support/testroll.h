#pragma once
// A roll as a load leaves it, for tests: the header row, the students from row 1, the same
// rows in the full and the pending roll, and the roll-call counts to match. Everything goes in
// through the engine's one door for a new roll.
#include "rollcall.h"

#include <QStringList>

inline void setTestRoll(core::RollCall& rc, const QStringList& header,
                        const QList<QStringList>& rows) {
    core::Roll roll = rc.wholeRoll();
    roll.history.reset(); // the history and the last ID stay
    for (auto* t : {&roll.full, &roll.pending}) {
        t->setColCount(int(header.size()));
        t->setRowCount(int(rows.size()) + 1);
        t->assignRow(0, header);
        for (int r = 0; r < rows.size(); ++r)
            t->assignRow(r + 1, rows[r]);
    }
    roll.rowCount = int(rows.size()) + 1;
    roll.colCount = int(header.size()) - 1;
    rc.replaceRoll(std::move(roll));
}

// The roll's counts alone (a roll of no students: rows 1).
inline void setRollCounts(core::RollCall& rc, qint32 rows, qint32 cols) {
    core::Roll roll = rc.wholeRoll();
    roll.history.reset();
    roll.rowCount = rows;
    roll.colCount = cols;
    rc.replaceRoll(std::move(roll));
}

// Unsaved check-ins or none, whatever the tables hold; the last ID stays.
inline void setUnsaved(core::RollCall& rc, bool modified) {
    core::Roll roll = rc.wholeRoll();
    roll.history.reset();
    roll.modified = modified;
    rc.replaceRoll(std::move(roll));
}
