#pragma once
// Cell values to text, as a roll load shows them: values, never displayed texts.
#include <QString>

#include <string_view>

namespace files {

// A number as text, written as ASCII into `out` (at least kNumberChars bytes); returns its
// length. An integer below 2^53 in magnitude gives all its digits: such a value is exact, and
// IDs such as 16-digit card numbers must not collide. Any other number: general number format
// rounded to 15 significant digits, "." as separator, trailing zeros dropped, plain digits for
// 0.0001 <= |x| < 1E15, otherwise mantissa "E" exponent with a minus sign only for negative
// exponents. -0 gives "0". Locale-free.
inline constexpr int kNumberChars = 32;
int numberChars(double value, char* out);
// Whether `text` is already what numberChars gives for the number it spells ("12", "-0.25",
// "4980000000031676"; not "2.50", "007", "1e3" or "-0"), so that a reader can keep it without
// converting.
bool isNumberText(std::string_view text);
QString boolText(bool value);

} // namespace files
