#pragma once

namespace core {

// Capacity of the roll tables during a load; a roll of this many rows or more is refused.
inline constexpr int kRollCapacity = 1200;
// Columns of a roll's used range at most; a wider range is refused. One stray cell far to
// the right would otherwise make every row of the tables that wide.
inline constexpr int kRollMaxColumns = 256;

} // namespace core
