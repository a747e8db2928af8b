#include "valuetext.h"

#include "sheetcells.h"

#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <limits>

namespace files {

namespace {

// Whether a number that from_chars found out of range is too large (else too small): its
// digits before the point, or the zeros after it, plus its exponent.
bool tooLarge(std::string_view s) {
    size_t i = (s.front() == '-' || s.front() == '+') ? 1 : 0;
    qint64 leading = 0, zerosAfterPoint = 0;
    bool point = false, significant = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            point = true;
        } else if (significant || s[i] != '0') {
            significant = true;
            if (!point)
                ++leading;
        } else if (point) {
            ++zerosAfterPoint;
        }
    }
    qint64 exponent = 0;
    if (i < s.size()) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        for (; i < s.size(); ++i)
            exponent = std::min<qint64>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    return (leading > 0 ? leading : -zerosAfterPoint) + exponent > 0;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

bool digitsAt(std::string_view s, size_t at, size_t n, int& value) {
    if (at + n > s.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool parseUnsigned(std::string_view s, qint64 limit, qint64& value) {
    s = trimmed(s);
    if (s.empty())
        return false;
    value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > limit)
            return false;
    }
    return true;
}

bool parseNumber(std::string_view s, double& value) {
    s = trimmed(s);
    const bool negative = !s.empty() && s.front() == '-';
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return false;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ptr != digits.data() + digits.size())
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        const double magnitude = tooLarge(s) ? std::numeric_limits<double>::infinity() : 0.0;
        value = negative ? -magnitude : magnitude;
        return true;
    }
    return res.ec == std::errc();
}

bool parseIsoDate(std::string_view s, bool date1904, double& serial) {
    s = trimmed(s);
    serial = 0;
    size_t at = 0;
    int year, month, day;
    if (digitsAt(s, 0, 4, year) && s.size() >= 10 && s[4] == '-') {
        if (!digitsAt(s, 5, 2, month) || s[7] != '-' || !digitsAt(s, 8, 2, day))
            return false;
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
            (month == 2 && day == 29 && !leap))
            return false;
        const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
        if (date1904) {
            serial = double(days - daysFromCivil(1904, 1, 1));
        } else {
            serial = double(days - daysFromCivil(1899, 12, 30));
            if (days < daysFromCivil(1900, 3, 1))
                serial -= 1;
        }
        at = 10;
        if (at == s.size())
            return true;
        if (s[at] != 'T' && s[at] != ' ')
            return false;
        ++at;
    } else if (!s.empty() && s[0] == 'T') {
        at = 1;
    }
    int hour, minute, second = 0;
    if (!digitsAt(s, at, 2, hour) || at + 2 >= s.size() || s[at + 2] != ':' ||
        !digitsAt(s, at + 3, 2, minute))
        return false;
    at += 5;
    double fraction = 0;
    if (at < s.size() && s[at] == ':') {
        if (!digitsAt(s, at + 1, 2, second))
            return false;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            size_t end = at + 1;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9')
                ++end;
            if (end == at + 1)
                return false;
            std::from_chars(s.data() + at, s.data() + end, fraction);
            at = end;
        }
    }
    // A zone, if any, is dropped: the sheet shows the time as written.
    if (at < s.size()) {
        const std::string_view zone = s.substr(at);
        int zh, zm;
        if (!(zone == "Z" ||
              ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && digitsAt(zone, 1, 2, zh) &&
               zone[3] == ':' && digitsAt(zone, 4, 2, zm))))
            return false;
    }
    if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second || fraction)))
        return false;
    serial += (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
    return true;
}

QString recalculationNeeded(qint64 row, qint64 col) {
    return QStringLiteral("数式の計算結果が保存されていません（セル %1）。表計算ソフトで一度開き、"
                          "保存し直してから読み込んでください")
        .arg(cellAddress(row, col));
}

QString recalculationOnLoad(qint64 row, qint64 col) {
    return QStringLiteral("開くときにすべての数式を計算し直すよう指定されたブックです（セル %1 "
                          "などの保存されている計算結果は古いかもしれません）。表計算ソフトで一度"
                          "開き、保存し直してから読み込んでください")
        .arg(cellAddress(row, col));
}

} // namespace files
