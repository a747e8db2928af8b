#pragma once
// Cell values as XML workbooks spell them: numbers in decimal text, dates in ISO 8601. Shared
// by the .xlsx reader and the XML spreadsheet reader.
#include <QString>

#include <string_view>

namespace files {

// The text without XML white space at either end.
std::string_view trimmed(std::string_view s);

// Decimal digits only (white space around them allowed), at most `limit`: an index or count
// of an XML workbook.
bool parseUnsigned(std::string_view s, qint64 limit, qint64& value);

// A decimal number ("12", "-2.5E-3", "+4"; white space around it allowed). A value past the
// range of a double gives an infinity of its sign (shown as #NUM!), one too small for a double
// gives 0: a workbook holding one such number still loads. False only for text that is no
// number.
bool parseNumber(std::string_view s, double& value);

// An ISO 8601 date, date and time, or time as a serial number: days since the workbook's
// epoch, the time as the fraction of a day. The 1900 system counts the nonexistent
// 29 February 1900, so its serials from 1 March 1900 on are one higher.
bool parseIsoDate(std::string_view s, bool date1904, double& serial);

// Why a workbook is refused whose formula in cell (row, col) (from 0) has no stored result
// (missing, or a writer's placeholder), and what the teacher can do about it.
QString recalculationNeeded(qint64 row, qint64 col);
// The same for a workbook marked to recompute every formula on opening: whatever results it
// stores may be stale. The cell is its first formula.
QString recalculationOnLoad(qint64 row, qint64 col);

} // namespace files
