#pragma once
// One column of a roll table as a list of texts.
#include "rolltable.h"

#include <QStringList>

// Every row, the header row included.
inline QStringList wholeColumn(const core::RollTable& t, int col) {
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r)
        out << t.cell(col, r);
    return out;
}

// The student rows: every row below row 0.
inline QStringList columnBelowHeader(const core::RollTable& t, int col) {
    QStringList out;
    for (int r = 1; r < t.rowCount(); ++r)
        out << t.cell(col, r);
    return out;
}
