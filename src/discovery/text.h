#pragma once
// Text helpers of host discovery: white-space fields, lines and numbers of
// the files that discovery reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace discovery::text {

/// The UTF-8 helpers under the names that discovery's file reader and the
/// engine's readers of os-release and modules.dep call them by.
inline constexpr auto& is_valid_utf8 = support::utf8::is_valid;
inline constexpr auto& to_text_lossy = support::utf8::to_text_lossy;
using support::utf8::trim;

/// The pieces of `text` (valid UTF-8) between runs of white space; never an
/// empty piece.
std::vector<std::string_view> split_white_space(std::string_view text);

/// The lines of `text`: split at "\n", a "\r" just before it dropped; a last
/// line without "\n" counts, nothing follows a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

/// The value of `digits` in `base` (10 or 16) after one optional "+", or
/// nothing when no digit follows, another character appears or the value
/// exceeds `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits, unsigned base,
                                            std::uint64_t max);

}  // namespace discovery::text
