#pragma once
// Text helpers of host discovery: Unicode white space and UTF-8 checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::text {

/// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

/// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8 text, each ill-formed sequence (maximal subpart) replaced
/// by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

/// `text` (valid UTF-8) without white space at either end.
std::string_view trim(std::string_view text);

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
