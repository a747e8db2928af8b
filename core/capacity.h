#pragma once

namespace core {

// Capacity of the roll tables during a load; a roll of this many rows or more is refused.
inline constexpr int kRollCapacity = 1200;
// Columns of a roll's used range at most; a wider range is refused. One stray cell far to
// the right would otherwise make every row of the tables that wide.
inline constexpr int kRollMaxColumns = 256;
// A saved roll is one column wider (its counts come first), and its tables have one column
// more than its range: the widest roll table a load makes.
inline constexpr int kRollMaxTableColumns = kRollMaxColumns + 2;
// The text a load keeps at most, in UTF-16 units, all cells together; a file with more is
// refused.
inline constexpr long long kRollMaxTextUnits = 32LL * 1024 * 1024;
// The longest ID the ID box takes (a line edit's own limit), in UTF-16 units.
inline constexpr int kIdMaxChars = 32767;

} // namespace core
