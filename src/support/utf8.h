#pragma once
// UTF-8: the continuation-byte test, decoding one character, validation,
// lossy conversion, encoding, counting, and Unicode white space: trimming
// and splitting into fields; splitting text into lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support::utf8 {

/// The encoding of U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// True for a byte that continues a character (10xxxxxx).
constexpr bool is_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

/// One character decoded from the front of some bytes.
struct Decoded {
  char32_t code = 0;       ///< the code point; 0 when not `valid`
  std::size_t length = 1;  ///< bytes used: the character, or the ill-formed part
  bool valid = false;      ///< a well-formed character
};

/// Decodes the character at the start of `bytes` (not empty). Well-formed
/// means no overlong form, no surrogate and nothing above U+10FFFF. An
/// ill-formed sequence covers its maximal subpart: the longest prefix that
/// could still have begun a well-formed character, and at least one byte.
Decoded decode(std::string_view bytes) noexcept;

/// True when `bytes` (not empty) is no whole character yet but the beginning
/// of a well-formed one that more bytes could complete.
bool is_cut_short(std::string_view bytes) noexcept;

/// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes) noexcept;

/// `bytes` as UTF-8 text, each ill-formed sequence (maximal subpart) replaced
/// by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

/// Writes the encoding of `code` (a Unicode scalar value: no surrogate,
/// nothing above U+10FFFF) to `out`; returns how many bytes it took, 1 to 4.
std::size_t encode(char32_t code, char (&out)[4]) noexcept;

/// The number of characters of `text`: its bytes that are no continuation
/// bytes.
std::size_t count_chars(std::string_view text) noexcept;

/// Where the last character of `text` (not empty) starts: the last byte
/// that is no continuation byte, or 0 when there is none.
std::size_t last_char_start(std::string_view text) noexcept;

/// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

/// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim(std::string_view text) noexcept;

/// The pieces of `text` (valid UTF-8) between runs of white space; never an
/// empty piece.
std::vector<std::string_view> split_white_space(std::string_view text);

/// The lines of `text`: split at "\n", a "\r" just before it dropped; a last
/// line without "\n" counts, nothing follows a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace support::utf8
