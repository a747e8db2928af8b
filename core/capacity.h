#pragma once

namespace core {

// Capacity of the roll tables during a load; a roll of this many rows or more is refused.
inline constexpr int kRollCapacity = 1200;

} // namespace core
