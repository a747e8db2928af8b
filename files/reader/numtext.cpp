#include "numtext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace files {

namespace {
// 2^53: below it every integer is a double of its own.
constexpr double kExactIntegers = 9007199254740992.0;
constexpr std::string_view kExactIntegersText = "9007199254740992";
} // namespace

int numberChars(double value, char* out) {
    if (std::isnan(value) || std::isinf(value)) {
        memcpy(out, "#NUM!", 5);
        return 5;
    }
    if (value == 0.0) {
        out[0] = '0';
        return 1;
    }
    if (std::fabs(value) < kExactIntegers && value == std::trunc(value))
        return int(std::to_chars(out, out + kNumberChars, static_cast<qint64>(value)).ptr - out);
    // to_chars is locale-free and rounds correctly: [-]d.ddde±XX. The shortest form that
    // reads back as the same double is cheap; when it has at most 15 digits it is also the
    // value rounded to 15 digits, since those lie further apart than neighbouring normal
    // doubles.
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const auto mantissaDigits = [&] {
        const char* e = static_cast<const char*>(memchr(buf, 'e', size_t(res.ptr - buf)));
        return (e - buf) - (buf[0] == '-') - (e - buf > 1 + (buf[0] == '-'));
    };
    // Subnormal doubles lie further apart than 15 digits resolve: always rounded.
    if (mantissaDigits() > 15 || std::fabs(value) < std::numeric_limits<double>::min())
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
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

bool isNumberText(std::string_view s) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    const size_t intStart = i;
    while (i < s.size() && digit(s[i]))
        ++i;
    const size_t intLength = i - intStart;
    if (intLength == 0 || (intLength > 1 && s[intStart] == '0'))
        return false;
    const bool intZero = s[intStart] == '0';
    // An integer below 2^53 is all its digits.
    if (i == s.size())
        return !(negative && intZero) &&
               (intLength < kExactIntegersText.size() || (intLength == kExactIntegersText.size() &&
                                                          s.substr(intStart) < kExactIntegersText));
    // Otherwise plain digits stand for 0.0001 <= |x| < 1E15, at most 15 of them significant.
    if (intLength > 15)
        return false;
    if (s[i] != '.')
        return false;
    const size_t fracStart = ++i;
    while (i < s.size() && digit(s[i]))
        ++i;
    const size_t fracLength = i - fracStart;
    if (i != s.size() || fracLength == 0 || s.back() == '0')
        return false;
    if (!intZero)
        return intLength + fracLength <= 15;
    size_t zeros = 0;
    while (s[fracStart + zeros] == '0')
        ++zeros;
    return zeros <= 3 && fracLength - zeros <= 15;
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace files
