// libFuzzer target for the HTML table reader: any bytes must give cells or a reason.
#include "fuzz_reader.h"
#include "readers.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzReader(files::readHtml, QByteArrayView(data, qsizetype(size)), 64, 4096, 64);
    return 0;
}
