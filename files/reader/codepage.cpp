#include "codepage.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <iconv.h>

namespace files::codepage {

Converter open(const char* to, const char* from) {
    return iconv_open(to, from);
}

void close(Converter cd) {
    iconv_close(static_cast<iconv_t>(cd));
}

std::size_t convert(Converter cd, char** in, std::size_t* inLeft, char** out,
                    std::size_t* outLeft) {
    return iconv(static_cast<iconv_t>(cd), in, inLeft, out, outLeft);
}

} // namespace files::codepage

#else

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <windows.h>

namespace files::codepage {

namespace {

// UTF-16 by its Windows numbers, which MultiByteToWideChar does not take: decoded here.
constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;

struct WinConverter {
    UINT codePage = 0;
    UINT maxCharSize = 1;
    bool utf8Out = false;
};

// Windows' number of a code page named as iconv names it; 0 when unknown.
UINT windowsCodePage(QByteArray name) {
    name = name.toUpper();
    struct Named {
        const char* name;
        UINT cp;
    };
    static constexpr Named kNames[] = {
        {"UTF-8", CP_UTF8},  {"UTF-16LE", kUtf16Le}, {"UTF-16BE", kUtf16Be}, {"ASCII", 20127},
        {"US-ASCII", 20127}, {"MACINTOSH", 10000},   {"SHIFT_JIS", 932},     {"SJIS", 932},
        {"EUC-JP", 20932},   {"EUC-KR", 51949},      {"GBK", 936},           {"GB2312", 936},
        {"GB18030", 54936},  {"BIG5", 950},          {"KOI8-R", 20866},      {"KOI8-U", 21866},
        {"IBM866", 866},     {"TIS-620", 874},       {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605},
    };
    for (const Named& n : kNames) {
        if (name == n.name)
            return n.cp;
    }
    bool ok = false;
    UINT cp = 0;
    if (name.startsWith("CP"))
        cp = name.mid(2).toUInt(&ok);
    else if (name.startsWith("WINDOWS-"))
        cp = name.mid(8).toUInt(&ok);
    else if (name.startsWith("ISO-8859-")) {
        const UINT part = name.mid(9).toUInt(&ok);
        ok = ok && part >= 1 && part <= 9;
        cp = 28590 + part;
    }
    if (!ok)
        return 0;
    return cp;
}

// The bytes of the character that starts at p; more than n when it is cut off.
std::size_t charLength(const WinConverter& c, const unsigned char* p, std::size_t n) {
    const unsigned char b = p[0];
    switch (c.codePage) {
    case kUtf16Le:
    case kUtf16Be: {
        // A high surrogate comes with the low one after it.
        if (n < 2)
            return 2;
        const unsigned u =
            c.codePage == kUtf16Be ? unsigned(p[0] << 8 | p[1]) : unsigned(p[1] << 8 | p[0]);
        return u >= 0xD800 && u <= 0xDBFF ? 4 : 2;
    }
    case CP_UTF8:
        return b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
    case 54936: // GB18030: two bytes, or four with a digit second
        if (b < 0x81 || b == 0xFF)
            return 1;
        if (n < 2)
            return 2;
        return p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
    case 20932: // EUC-JP: SS2 kana, SS3 for JIS X 0212, else two bytes from 0xA1
        return b == 0x8E ? 2 : b == 0x8F ? 3 : b >= 0xA1 && b <= 0xFE ? 2 : 1;
    default:
        return c.maxCharSize > 1 && IsDBCSLeadByteEx(c.codePage, b) ? 2 : 1;
    }
}

// The UTF-16 units of one character of `len` bytes (2 or 4), or 0 for a lone surrogate.
int utf16Units(bool bigEndian, const unsigned char* p, std::size_t len, wchar_t* out) {
    for (std::size_t i = 0; i < len; i += 2)
        out[i / 2] = wchar_t(bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]));
    const auto isHigh = [](wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto isLow = [](wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    if (len == 2)
        return isHigh(out[0]) || isLow(out[0]) ? 0 : 1;
    return isLow(out[1]) ? 2 : 0;
}

} // namespace

Converter open(const char* to, const char* from) {
    const bool utf8Out = std::strcmp(to, "UTF-8") == 0;
    if (!utf8Out && std::strcmp(to, "UTF-16LE") != 0)
        return kInvalid;
    const UINT cp = windowsCodePage(QByteArray(from));
    if (cp == kUtf16Le || cp == kUtf16Be)
        return new WinConverter{cp, 4, utf8Out};
    CPINFO info{};
    if (cp == 0 || !IsValidCodePage(cp) || !GetCPInfo(cp, &info))
        return kInvalid;
    return new WinConverter{cp, info.MaxCharSize, utf8Out};
}

void close(Converter cd) {
    delete static_cast<WinConverter*>(cd);
}

// A character at a time, so that an undefined byte stops the conversion exactly where iconv
// stops: the readers' loops then mark it and go on after it. Windows' code pages hold no state
// between characters, so resetting and flushing have nothing to do.
std::size_t convert(Converter cd, char** in, std::size_t* inLeft, char** out,
                    std::size_t* outLeft) {
    const auto& c = *static_cast<const WinConverter*>(cd);
    if (in == nullptr || *in == nullptr)
        return 0;
    // Code pages that refuse the flag take every byte sequence.
    const bool strict = !(c.codePage == 42 || (c.codePage >= 50220 && c.codePage <= 50229) ||
                          (c.codePage >= 57002 && c.codePage <= 57011) || c.codePage == 65000);
    while (*inLeft > 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(*in);
        const std::size_t len = charLength(c, p, *inLeft);
        if (len > *inLeft) {
            errno = EINVAL;
            return std::size_t(-1);
        }
        wchar_t wide[4];
        const int units = c.codePage == kUtf16Le || c.codePage == kUtf16Be
                              ? utf16Units(c.codePage == kUtf16Be, p, len, wide)
                              : MultiByteToWideChar(c.codePage, strict ? MB_ERR_INVALID_CHARS : 0,
                                                    *in, int(len), wide, 4);
        if (units <= 0) {
            errno = EILSEQ;
            return std::size_t(-1);
        }
        char utf8[16];
        const char* bytes = reinterpret_cast<const char*>(wide);
        std::size_t size = std::size_t(units) * 2;
        if (c.utf8Out) {
            const int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, int(sizeof utf8),
                                              nullptr, nullptr);
            bytes = utf8;
            size = std::size_t(n > 0 ? n : 0);
        }
        if (size > *outLeft) {
            errno = E2BIG;
            return std::size_t(-1);
        }
        std::memcpy(*out, bytes, size);
        *out += size;
        *outLeft -= size;
        *in += len;
        *inLeft -= len;
    }
    return 0;
}

} // namespace files::codepage

#endif
