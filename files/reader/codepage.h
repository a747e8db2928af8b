#pragma once
// Conversion of the legacy code pages that old workbooks, CSV files and pages are written in,
// with iconv(3)'s contract so the readers keep one loop for every platform. On Linux it is the
// C library's iconv; on Windows the system's own tables (MultiByteToWideChar), which are the
// reference for files that Excel wrote there; the two stateful encodings a page may declare
// (ISO-2022-JP, UTF-7) are read there as the C library reads them, and the other stateful
// code pages are refused by name.
#include <cstddef>

namespace files::codepage {

using Converter = void*;
inline Converter const kInvalid = reinterpret_cast<void*>(-1);

// A converter to "UTF-16LE" or "UTF-8" from a code page named as iconv names it ("CP932",
// "EUC-JP", "WINDOWS-1251"...); kInvalid when the name is not known.
Converter open(const char* to, const char* from);
void close(Converter cd);
// iconv(3): size_t(-1) with errno EILSEQ (undefined bytes), EINVAL (a character cut off at
// the end of the input) or E2BIG (no room); a null `in` resets, and with `out` flushes.
std::size_t convert(Converter cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft);

} // namespace files::codepage
