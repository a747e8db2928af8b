#include "numtext.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace files {

int numberChars(double value, char* out) {
    if (std::isnan(value) || std::isinf(value)) {
        memcpy(out, "#NUM!", 5);
        return 5;
    }
    if (value == 0.0) {
        out[0] = '0';
        return 1;
    }
    // to_chars is locale-free and rounds correctly to 15 significant digits:
    // [-]d.dddddddddddddde±XX.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const char* e = static_cast<const char*>(memchr(p, 'e', size_t(res.ptr - p)));
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), res.ptr, exponent);
    char digits[20];
    int n = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q != '.')
            digits[n++] = *q;
    }
    while (n > 1 && digits[n - 1] == '0')
        --n;

    char* o = out;
    if (negative)
        *o++ = '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exponent - 1; ++i)
                *o++ = '0';
            memcpy(o, digits, size_t(n));
            o += n;
        } else if (n <= exponent + 1) {
            memcpy(o, digits, size_t(n));
            o += n;
            for (int i = n; i < exponent + 1; ++i)
                *o++ = '0';
        } else {
            memcpy(o, digits, size_t(exponent + 1));
            o += exponent + 1;
            *o++ = '.';
            memcpy(o, digits + exponent + 1, size_t(n - exponent - 1));
            o += n - exponent - 1;
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            memcpy(o, digits + 1, size_t(n - 1));
            o += n - 1;
        }
        *o++ = 'E';
        o = std::to_chars(o, out + kNumberChars, exponent).ptr;
    }
    return int(o - out);
}

QString numberText(double value) {
    char buf[kNumberChars];
    return QString::fromLatin1(buf, numberChars(value, buf));
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace files
