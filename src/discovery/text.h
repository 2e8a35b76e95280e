#pragma once
// Numbers of the files that host discovery reads.

#include <cstdint>
#include <optional>
#include <string_view>

namespace discovery::text {

/// The value of `digits` in `base` (10 or 16) after one optional "+", or
/// nothing when no digit follows, another character appears or the value
/// exceeds `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits, unsigned base,
                                            std::uint64_t max);

}  // namespace discovery::text
