#pragma once
// Two roll tables hold the same texts, counts and fixed rows; a row or cell stored empty is
// the same as one never stored.
#include "rolltable.h"

inline bool sameTable(const core::RollTable& a, const core::RollTable& b) {
    auto trimmed = [](QList<QStringList> rows) {
        for (auto& r : rows)
            while (!r.isEmpty() && r.back().isEmpty())
                r.removeLast();
        while (!rows.isEmpty() && rows.back().isEmpty())
            rows.removeLast();
        return rows;
    };
    const auto x = a.image();
    const auto y = b.image();
    return x.rowCount == y.rowCount && x.colCount == y.colCount && x.fixedRows == y.fixedRows &&
           trimmed(x.rows) == trimmed(y.rows);
}
