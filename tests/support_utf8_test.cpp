// UTF-8 decoding, validation, lossy conversion, encoding and counting.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace {

namespace utf8 = support::utf8;

TEST(Utf8, WellFormedCharactersDecodeAndEncodeAtTheirBoundaries) {
  struct Case {
    std::string_view bytes;
    char32_t code;
  };
  // Each encoding length at its lowest and highest value, plus the values just below and above the
  // surrogate range and U+10FFFF.
  const Case cases[] = {
      {std::string_view("\0", 1), 0x0},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xC3\xA9", 0xE9},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    // The trailing "x" makes decode stop at the character's own length rather than at the end of
    // input.
    const utf8::Decoded decoded = utf8::decode(std::string(c.bytes) + "x");
    EXPECT_TRUE(decoded.valid) << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(static_cast<std::uint32_t>(decoded.code), static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(decoded.length, c.bytes.size()) << std::hex << static_cast<std::uint32_t>(c.code);
    // Four bytes is the longest UTF-8 encoding.
    char out[4] = {};
    const std::size_t length = utf8::encode(c.code, out);
    EXPECT_EQ(std::string_view(out, length), c.bytes)
        << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

TEST(Utf8, IllFormedSequencesCoverTheirMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
  };
  // Length is the maximal subpart: the longest prefix that can still begin a well-formed sequence.
  // "\xE2\x82" is a proper start cut short, so 2; after \xE0 only \xA0 to \xBF may follow, so
  // "\xE0\x80" stops at 1.
  const Case cases[] = {
      {"\x80", 1},
      {"\xBF\x80", 1},
      {"\xC0\x80", 1},  // overlong lead
      {"\xC1\xBF", 1},  // overlong lead
      {"\xC3", 1},      // cut short
      {"\xC3x", 1},
      {"\xE0\x80\x80", 1},  // overlong three-byte form
      {"\xE2\x82", 2},      // cut short
      {"\xE2\x82x", 2},
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF0\x8F\xBF\xBF", 1},  // overlong four-byte form
      {"\xF0\x9F\x98", 3},      // cut short
      {"\xF0\x9F\x98x", 3},
      {"\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1},
      {"\xFF", 1},
  };
  for (const auto& c : cases) {
    const utf8::Decoded decoded = utf8::decode(c.bytes);
    EXPECT_FALSE(decoded.valid) << c.bytes;
    EXPECT_EQ(decoded.length, c.length) << c.bytes;
    EXPECT_FALSE(utf8::is_valid(c.bytes)) << c.bytes;
  }
}

TEST(Utf8, DecodingAgreesWithUtf8procOnEveryLeadAndContinuation) {
  // Every lead byte with every second byte, and the bytes around the
  // continuation range in the third and fourth place: the character that
  // utf8proc finds, and only that, is well-formed here too.
  const std::array<unsigned char, 8> later = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0};
  // 256 × 256 × 8 × 8 = 4,194,304 four-byte inputs are checked.
  std::string bytes(4, '\0');
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned second = 0; second < 256; ++second) {
      for (const unsigned char third : later) {
        for (const unsigned char fourth : later) {
          bytes[0] = static_cast<char>(lead);
          bytes[1] = static_cast<char>(second);
          bytes[2] = static_cast<char>(third);
          bytes[3] = static_cast<char>(fourth);
          utf8proc_int32_t code = -1;
          const utf8proc_ssize_t length =
              utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()), 4, &code);
          const utf8::Decoded decoded = utf8::decode(bytes);
          // utf8proc_iterate returns a negative length on an ill-formed sequence, so a positive
          // length marks validity.
          ASSERT_EQ(decoded.valid, length > 0) << lead << " " << second;
          if (decoded.valid) {
            ASSERT_EQ(decoded.length, static_cast<std::size_t>(length));
            ASSERT_EQ(static_cast<std::int64_t>(decoded.code), std::int64_t{code});
          }
        }
      }
    }
  }
}

// Each maximal subpart becomes one U+FFFD, so a cut-short sequence gives one replacement while a
// sequence whose first byte cannot start a longer form gives one per byte.
TEST(Utf8, LossyTextReplacesEachIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"eth0", "eth0"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      // A truncated four-byte sequence is one maximal subpart.
      {"a\xF0\x9F\x98"
       "b",
       "a\uFFFDb"},
      // Overlong forms and surrogates replace byte by byte.
      {"\xC0\x80", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::to_text_lossy(c.bytes), c.expected);
    // Valid input exactly when the lossy conversion changes nothing.
    EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.expected);
  }
}

TEST(Utf8, CountsCharactersAndFindsTheLastOne) {
  EXPECT_EQ(utf8::count_chars(""), 0U);
  EXPECT_EQ(utf8::count_chars("a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"), 4U);
  struct Case {
    std::string_view text;
    std::size_t start;
  };
  // The start of the last character is the index of its lead byte; with no lead byte at all the
  // result is 0.
  const Case cases[] = {
      {"a", 0},        {"ab", 1}, {"a\xC3\xB1", 1}, {"a\xF0\x9F\x98\x80", 1}, {"\xE2\x82\xAC", 0},
      {"\x80\x80", 0},  // no lead byte at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::last_char_start(c.text), c.start) << c.text;
  }
}

}  // namespace
