// libFuzzer target for the legacy .xls reader: any bytes must give cells or a reason.
#include "fuzz_reader.h"
#include "readers.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A few rows, as a load reads them.
    fuzzReader(files::readXls, QByteArrayView(data, qsizetype(size)),
               files::SheetCells::kDefaultKeptRows, 512, 4);
    return 0;
}
