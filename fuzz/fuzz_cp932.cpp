// libFuzzer target for the text decoders: code page 932 through iconv, and the UTF-8
// check and decoder, compared with Qt's.
#include "legacytext.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(data, qsizetype(size));

    bool ok = false;
    const QString text = files::decodeCp932(bytes, &ok);
    // One UTF-16 unit per byte or byte pair; a clean decode has no replacement characters.
    if (text.size() > bytes.size() || (ok && text.contains(QChar(0xFFFD))))
        std::abort();

    std::vector<char16_t> utf16;
    files::appendUtf8(std::string_view(reinterpret_cast<const char*>(data), size), utf16);
    if (files::isValidUtf8(bytes)) {
        // Qt drops one leading byte-order mark; the readers skip it themselves.
        QStringView ours(utf16.data(), qsizetype(utf16.size()));
        if (bytes.startsWith("\xEF\xBB\xBF"))
            ours = ours.sliced(1);
        if (ours != QString::fromUtf8(bytes))
            std::abort();
    }
    return 0;
}
