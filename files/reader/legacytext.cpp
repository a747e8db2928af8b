#include "legacytext.h"

#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0 when malformed.
int utf8SequenceLength(const unsigned char* p, qsizetype n, char32_t& cp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    int len;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Well-formed multi-byte UTF-8 sequences and bytes outside any, counted up to the first bad
// byte when `stopAtBad` is set.
struct Utf8Census {
    qint64 good = 0;
    qint64 bad = 0;
};

Utf8Census countUtf8(QByteArrayView bytes, bool stopAtBad) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    Utf8Census census;
    qsizetype i = 0;
    while (i < n) {
        // ASCII runs are the common case: step over them eight bytes at a time.
        while (i + 8 <= n) {
            quint64 word;
            memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int len = utf8SequenceLength(p + i, n - i, cp);
        if (len == 0) {
            ++census.bad;
            if (stopAtBad)
                break;
            ++i;
        } else {
            ++census.good;
            i += len;
        }
    }
    return census;
}

} // namespace

bool isValidUtf8(QByteArrayView bytes) {
    return countUtf8(bytes, true).bad == 0;
}

bool utf8Explains(QByteArrayView bytes) {
    const Utf8Census census = countUtf8(bytes, false);
    return census.good >= census.bad;
}

void appendUtf8(std::string_view bytes, std::vector<char16_t>& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = static_cast<qsizetype>(bytes.size());
    // Room for the worst case, growing geometrically: an exact reserve per call would copy
    // the whole buffer on every append.
    if (out.capacity() - out.size() < bytes.size())
        out.reserve(std::max(out.capacity() * 2, out.size() + bytes.size()));
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(p[i]);
            ++i;
            continue;
        }
        char32_t cp;
        const int len = utf8SequenceLength(p + i, n - i, cp);
        if (len == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

Cp932Decoder::Cp932Decoder() {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cd_ = codepage::open("UTF-16LE", "CP932");
#else
    cd_ = codepage::open("UTF-16BE", "CP932");
#endif
}

Cp932Decoder::~Cp932Decoder() {
    if (valid())
        codepage::close(cd_);
}

QString Cp932Decoder::decode(QByteArrayView bytes, bool* ok) {
    if (ok)
        *ok = true;
    if (!valid()) {
        if (ok)
            *ok = false;
        return QString(bytes.size(), QChar(kReplacement));
    }
    // Every byte or byte pair of code page 932 is one UTF-16 unit, so the input's length in
    // bytes bounds the output's length in units.
    QString out(bytes.size(), Qt::Uninitialized);
    codepage::Converter cd = cd_;
    codepage::convert(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* outStart = reinterpret_cast<char*>(out.data());
    char* outPtr = outStart;
    size_t outLeft = static_cast<size_t>(out.size()) * 2;
    while (inLeft > 0) {
        const size_t r = codepage::convert(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG || outLeft < 2)
            break; // cannot happen by the bound above; stop rather than loop
        // An undefined byte, or a lead byte cut off at the end: one replacement, then go on
        // after that byte.
        if (ok)
            *ok = false;
        const char16_t r16 = kReplacement;
        memcpy(outPtr, &r16, 2);
        outPtr += 2;
        outLeft -= 2;
        ++in;
        --inLeft;
        codepage::convert(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Code page 932 keeps no state, but every conversion ends with a flush all the same.
    codepage::convert(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.truncate((outPtr - outStart) / 2);
    return out;
}

QString decodeCp932(QByteArrayView bytes, bool* ok) {
    Cp932Decoder decoder;
    return decoder.decode(bytes, ok);
}

} // namespace files
