// Row text: any text has a reading, and what FormatRowText writes reads back the same.
#include "rowtext.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2));
    const QStringList items = core::ParseRowText(text);
    if (core::ParseRowText(core::FormatRowText(items)) != items)
        std::abort();
    return 0;
}
