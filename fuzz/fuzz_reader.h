#pragma once
// What every reader target checks: any bytes give cells or a reason, and the rows a load
// would ask for can be handed out.
#include "sheetcells.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdlib>

using ReadFn = bool (*)(QByteArrayView, files::SheetCells&, QString&);

// A range wider than maxCols is not read out: thousands of empty columns only cost time.
inline void fuzzReader(ReadFn read, QByteArrayView data, int keptRows, qint64 maxCols,
                       qint64 rowsToRead) {
    files::SheetCells cells(keptRows);
    QString error;
    const bool ok = read(data, cells, error);
    if (!ok && error.isEmpty())
        std::abort();
    if (ok && cells.colCount() <= maxCols) {
        QStringList row;
        for (qint64 i = 0; i < rowsToRead && cells.row(i, row); ++i)
            row.clear();
    }
}
