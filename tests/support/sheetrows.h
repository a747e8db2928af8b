#pragma once
// What a reader delivered, as rows of texts: every row from 0 to the row count, stopping at
// the first the cells cannot give.
#include "sheetcells.h"

#include <QList>
#include <QStringList>

using Rows = QList<QStringList>;

inline Rows rowsOf(const files::SheetCells& cells) {
    Rows rows;
    for (qint64 i = 0; i < cells.rowCount(); ++i) {
        QStringList row;
        if (!cells.row(i, row))
            break;
        rows << row;
    }
    return rows;
}
