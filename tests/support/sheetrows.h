#pragma once
// What a reader delivered, as rows of texts: every row from 0 to the row count, stopping at
// the first the cells cannot give.
#include "sheetcells.h"

#include <QList>
#include <QStringList>
#include <QTest>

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

// What a reader delivered against what it should: where the used range starts, its size, and
// every row. Call it last in a test function (a failure returns from here only).
inline void compareSheet(const files::SheetCells& cells, qint64 firstRow, qint64 firstCol,
                         const Rows& rows) {
    QCOMPARE(cells.firstRow(), firstRow);
    QCOMPARE(cells.firstCol(), firstCol);
    QCOMPARE(cells.rowCount(), qint64(rows.size()));
    QCOMPARE(cells.colCount(), qint64(rows.value(0).size()));
    QCOMPARE(rowsOf(cells), rows);
}
