#pragma once
// The column sort done literally, as the reference for the fast one: passes of adjacent
// exchanges, every exchange rewriting both rows through their row texts, keys read at the
// moment of each comparison, then " " cleared in column 0.
#include "rolltable.h"
#include "rowtext.h"

#include <QString>
#include <algorithm>

// Ordinal comparison of UTF-16 code units, written out so that the reference does not
// share the product's comparison.
inline bool literalKeyGreater(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned ua = a.at(i).unicode();
        const unsigned ub = b.at(i).unicode();
        if (ua != ub)
            return ua > ub;
    }
    return a.size() > b.size();
}

inline void literalSort(core::RollTable& t, int col) {
    const int f = t.fixedRows();
    for (int i = f; i < t.rowCount() - 1; ++i) {
        for (int c = t.rowCount() - 1; c >= i + 1; --c) {
            if (literalKeyGreater(t.cell(col, c - 1), t.cell(col, c))) {
                const QString kept = core::GetRowText(t, c - 1);
                core::SetRowText(t, c - 1, core::GetRowText(t, c));
                core::SetRowText(t, c, kept);
            }
        }
    }
    for (int r = f; r < t.rowCount(); ++r)
        if (t.cell(0, r) == QStringLiteral(" "))
            t.setCell(0, r, QString());
}
