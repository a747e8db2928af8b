// libFuzzer target for the CSV reader: any bytes must give cells or a reason.
#include "readers.h"
#include "sheetcells.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    files::SheetCells cells(64);
    QString error;
    const bool ok = files::readCsv(QByteArrayView(data, qsizetype(size)), cells, error);
    if (!ok && error.isEmpty())
        std::abort();
    if (ok && cells.colCount() <= 4096) {
        QStringList row;
        for (qint64 i = 0; i < cells.rowCount() && cells.row(i, row); ++i)
            row.clear();
    }
    return 0;
}
