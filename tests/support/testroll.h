#pragma once
// A roll as a load leaves it, for tests: the header row, the students from row 1, the same
// rows in the full and the pending roll, and the roll-call counts to match.
#include "rollcall.h"

#include <QStringList>

inline void setTestRoll(core::RollCall& rc, const QStringList& header,
                        const QList<QStringList>& rows) {
    for (auto* t : {&rc.fullRoll(), &rc.pendingRoll()}) {
        t->setColCount(int(header.size()));
        t->setRowCount(int(rows.size()) + 1);
        t->assignRow(0, header);
        for (int r = 0; r < rows.size(); ++r)
            t->assignRow(r + 1, rows[r]);
    }
    rc.rollRowCount = int(rows.size()) + 1;
    rc.rollColCount = int(header.size()) - 1;
}
