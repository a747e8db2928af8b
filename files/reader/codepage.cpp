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
#include <cstdint>
#include <cstring>
#include <windows.h>

namespace files::codepage {

namespace {

// Code pages with no table of their own in Windows' numbering, decoded here: UTF-16 (which
// MultiByteToWideChar does not take), and the two stateful encodings a page may declare,
// ISO-2022-JP and UTF-7. Windows decodes those only a whole buffer at a time (and Wine not
// ISO-2022-JP at all), so their shift state is kept here between calls, as iconv keeps it,
// and a page read in chunks decodes as it would whole.
constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;
constexpr UINT kIso2022Jp = 50220;
constexpr UINT kUtf7 = 65000;

struct WinConverter {
    UINT codePage = 0;
    UINT maxCharSize = 1;
    bool utf8Out = false;
    // The shift state of ISO-2022-JP (the character set of the escape sequence last read)
    // and of UTF-7 (inside a base64 run: its bits not yet used, and a high surrogate waiting
    // for its low one).
    struct State {
        enum class Set { Ascii, Roman, Jis0208 } set = Set::Ascii;
        bool base64 = false;
        std::uint32_t bits = 0;
        int bitCount = 0;
        wchar_t high = 0;
    } state;
};

// Windows' number of a code page named as iconv names it; 0 when unknown.
UINT windowsCodePage(QByteArray name) {
    name = name.toUpper();
    struct Named {
        const char* name;
        UINT cp;
    };
    static constexpr Named kNames[] = {
        {"UTF-8", CP_UTF8},
        {"UTF-16LE", kUtf16Le},
        {"UTF-16BE", kUtf16Be},
        {"ASCII", 20127},
        {"US-ASCII", 20127},
        {"MACINTOSH", 10000},
        {"SHIFT_JIS", 932},
        {"SJIS", 932},
        {"EUC-JP", 20932},
        {"EUC-KR", 51949},
        {"GBK", 936},
        {"GB2312", 936},
        {"GB18030", 54936},
        {"BIG5", 950},
        {"KOI8-R", 20866},
        {"KOI8-U", 21866},
        {"IBM866", 866},
        {"TIS-620", 874},
        {"ISO-8859-13", 28603},
        {"ISO-8859-15", 28605},
        {"ISO-2022-JP", kIso2022Jp},
        {"CSISO2022JP", kIso2022Jp},
        {"UTF-7", kUtf7},
        {"UTF7", kUtf7},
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
    // Windows' three ISO-2022-JP pages read the same escape sequences here.
    if (cp == 50221 || cp == 50222)
        return kIso2022Jp;
    // The other stateful code pages (ISO-2022 for Korean and Chinese, HZ, ISCII) are refused
    // by name: a character at a time they would decode wrongly, without an error.
    if ((cp >= 50225 && cp <= 50229) || cp == 52936 || (cp >= 57002 && cp <= 57011))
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

// One step of a conversion: the bytes read and the UTF-16 units they give (none for a shift),
// or the errno of a failure there.
struct Step {
    std::size_t length = 0;
    int units = 0;
    int error = 0;
};

// ISO-2022-JP as the C library reads it: ASCII, JIS X 0201 Roman and JIS X 0208 (1978 and
// 1983) by their escape sequences, control characters in any of them, an unknown escape
// sequence as the control character ESC. JIS X 0208 goes through Windows' EUC-JP table, as
// the same character there.
Step iso2022JpStep(WinConverter::State& s, const unsigned char* p, std::size_t n, wchar_t* out) {
    using Set = WinConverter::State::Set;
    const unsigned char b = p[0];
    if (b == 0x1B) {
        if (n < 3 || (p[1] == '$' && p[2] == '(' && n < 4))
            return {3, 0, EINVAL};
        if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J')) {
            s.set = p[2] == 'B' ? Set::Ascii : Set::Roman;
            return {3, 0, 0};
        }
        if (p[1] == '$' && (p[2] == '@' || p[2] == 'B')) {
            s.set = Set::Jis0208;
            return {3, 0, 0};
        }
    }
    if (b >= 0x80)
        return {1, 0, EILSEQ};
    if (b < 0x21 || b == 0x7F || s.set == Set::Ascii) {
        out[0] = wchar_t(b);
        return {1, 1, 0};
    }
    if (s.set == Set::Roman) {
        out[0] = b == 0x5C ? wchar_t(0x00A5) : b == 0x7E ? wchar_t(0x203E) : wchar_t(b);
        return {1, 1, 0};
    }
    if (n < 2)
        return {2, 0, EINVAL};
    if (p[1] < 0x21 || p[1] > 0x7E)
        return {1, 0, EILSEQ};
    const char euc[2] = {char(b | 0x80), char(p[1] | 0x80)};
    if (MultiByteToWideChar(20932, MB_ERR_INVALID_CHARS, euc, 2, out, 4) != 1)
        return {1, 0, EILSEQ};
    return {2, 1, 0};
}

// UTF-7 as the C library reads it (RFC 2152): the direct characters, "+-" for "+", and
// base64 runs of UTF-16 after "+", ended by "-" (which is dropped) or any other character;
// a run may not end with a character half read or bits that are not zero.
Step utf7Step(WinConverter::State& s, const unsigned char* p, std::size_t n, wchar_t* out) {
    const unsigned char b = p[0];
    if (s.base64) {
        int value = -1;
        if (b >= 'A' && b <= 'Z')
            value = b - 'A';
        else if (b >= 'a' && b <= 'z')
            value = b - 'a' + 26;
        else if (b >= '0' && b <= '9')
            value = b - '0' + 52;
        else if (b == '+')
            value = 62;
        else if (b == '/')
            value = 63;
        if (value < 0) {
            if (s.bits != 0 || s.bitCount >= 6 || s.high != 0)
                return {1, 0, EILSEQ};
            s.base64 = false;
            return {b == '-' ? 1u : 0u, 0, 0};
        }
        s.bits = s.bits << 6 | std::uint32_t(value);
        s.bitCount += 6;
        if (s.bitCount < 16)
            return {1, 0, 0};
        s.bitCount -= 16;
        const auto unit = wchar_t(s.bits >> s.bitCount & 0xFFFF);
        s.bits &= (1u << s.bitCount) - 1;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (s.high != 0) {
            if (!low)
                return {1, 0, EILSEQ};
            out[0] = s.high;
            out[1] = unit;
            s.high = 0;
            return {1, 2, 0};
        }
        if (low)
            return {1, 0, EILSEQ};
        if (high) {
            s.high = unit;
            return {1, 0, 0};
        }
        out[0] = unit;
        return {1, 1, 0};
    }
    if (b == '+') {
        if (n < 2)
            return {2, 0, EINVAL};
        if (p[1] == '-') {
            out[0] = L'+';
            return {2, 1, 0};
        }
        s.base64 = true;
        s.bits = 0;
        s.bitCount = 0;
        return {1, 0, 0};
    }
    if (b == '\t' || b == '\n' || b == '\r' || (b >= ' ' && b <= '}' && b != '\\')) {
        out[0] = wchar_t(b);
        return {1, 1, 0};
    }
    return {1, 0, EILSEQ};
}

// One character of a code page without state.
Step tableStep(const WinConverter& c, const unsigned char* p, std::size_t n, wchar_t* out) {
    // The symbol code page refuses the flag and takes every byte.
    const bool strict = c.codePage != 42;
    const std::size_t len = charLength(c, p, n);
    if (len > n)
        return {len, 0, EINVAL};
    const int units = c.codePage == kUtf16Le || c.codePage == kUtf16Be
                          ? utf16Units(c.codePage == kUtf16Be, p, len, out)
                          : MultiByteToWideChar(c.codePage, strict ? MB_ERR_INVALID_CHARS : 0,
                                                reinterpret_cast<const char*>(p), int(len), out, 4);
    if (units <= 0)
        return {len, 0, EILSEQ};
    return {len, units, 0};
}

} // namespace

Converter open(const char* to, const char* from) {
    const bool utf8Out = std::strcmp(to, "UTF-8") == 0;
    if (!utf8Out && std::strcmp(to, "UTF-16LE") != 0)
        return kInvalid;
    const UINT cp = windowsCodePage(QByteArray(from));
    if (cp == kUtf16Le || cp == kUtf16Be || cp == kIso2022Jp || cp == kUtf7)
        return new WinConverter{cp, 4, utf8Out, {}};
    CPINFO info{};
    if (cp == 0 || !IsValidCodePage(cp) || !GetCPInfo(cp, &info))
        return kInvalid;
    return new WinConverter{cp, info.MaxCharSize, utf8Out, {}};
}

void close(Converter cd) {
    delete static_cast<WinConverter*>(cd);
}

// A character at a time, so that an undefined byte stops the conversion exactly where iconv
// stops: the readers' loops then mark it and go on after it. A step changes the shift state
// only once its characters have found room.
std::size_t convert(Converter cd, char** in, std::size_t* inLeft, char** out,
                    std::size_t* outLeft) {
    auto& c = *static_cast<WinConverter*>(cd);
    if (in == nullptr || *in == nullptr) {
        // Reset, or flush: neither stateful encoding read here has anything left to write.
        c.state = {};
        return 0;
    }
    while (*inLeft > 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(*in);
        WinConverter::State next = c.state;
        wchar_t wide[4];
        const Step step = c.codePage == kIso2022Jp ? iso2022JpStep(next, p, *inLeft, wide)
                          : c.codePage == kUtf7    ? utf7Step(next, p, *inLeft, wide)
                                                   : tableStep(c, p, *inLeft, wide);
        if (step.error != 0) {
            errno = step.error;
            return std::size_t(-1);
        }
        char utf8[16];
        const char* bytes = reinterpret_cast<const char*>(wide);
        std::size_t size = std::size_t(step.units) * 2;
        if (c.utf8Out && step.units > 0) {
            const int n = WideCharToMultiByte(CP_UTF8, 0, wide, step.units, utf8, int(sizeof utf8),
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
        *in += step.length;
        *inLeft -= step.length;
        c.state = next;
    }
    return 0;
}

} // namespace files::codepage

#endif
