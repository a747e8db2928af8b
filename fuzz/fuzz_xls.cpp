// libFuzzer target for the legacy .xls reader: any bytes must give cells or a reason.
#include "readers.h"
#include "sheetcells.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    files::SheetCells cells;
    QString error;
    const bool ok = files::readXls(QByteArrayView(data, qsizetype(size)), cells, error);
    if (!ok && error.isEmpty())
        std::abort();
    // Hand out a few rows, as a load does; a range thousands of columns wide only costs time.
    if (ok && cells.colCount() <= 512) {
        QStringList row;
        for (qint64 i = 0; i < 4 && cells.row(i, row); ++i)
            row.clear();
    }
    return 0;
}
