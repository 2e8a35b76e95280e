// Attribute readers and the text rules under them: Unicode white space,
// numbers, line splitting.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "discovery/discovery.h"
#include "discovery/text.h"
#include "discovery_fake_host.h"
#include "support/utf8.h"

namespace {

using discovery_testing::FakeHost;

TEST(DiscoveryText, ReadTrimmed) {
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"up\n", "up"},
      {" \t\r\n\v\fSamsung SSD 870  \n", "Samsung SSD 870"},
      // Unicode white space: NEL, NBSP, OGHAM SPACE, EN QUAD, HAIR SPACE,
      // LINE/PARAGRAPH SEPARATOR, NNBSP, MMSP, IDEOGRAPHIC SPACE.
      {"\u0085\u00A0\u1680\u2000x y\u200A\u2028\u2029\u202F\u205F\u3000", "x y"},
      // ZERO WIDTH SPACE and BOM are not white space.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"", std::nullopt},
      {" \n\u3000", std::nullopt},
      {"bad \xFF byte", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate
  };
  FakeHost host;
  for (const auto& c : cases) {
    host.file("/f", c.content);
    EXPECT_EQ(discovery::read_trimmed(host.at("/f")), c.expected) << c.content;
  }
}

TEST(DiscoveryText, ReadTrimmedOfUnreadableFiles) {
  FakeHost host;
  host.dir("/a-directory");
  ASSERT_EQ(mkfifo(host.at("/a-fifo").c_str(), 0644), 0);
  EXPECT_EQ(discovery::read_trimmed(host.at("/missing")), std::nullopt);
  EXPECT_EQ(discovery::read_trimmed(host.at("/a-directory")), std::nullopt);
  // A FIFO without a writer reads as empty instead of blocking.
  EXPECT_EQ(discovery::read_trimmed(host.at("/a-fifo")), std::nullopt);
}

TEST(DiscoveryText, ReadU64AndBoundedNumbers) {
  // Each text is parsed trimmed, in `base` up to `max`; read_u64 is the same
  // with base 10 and no bound below 2^64 - 1.
  struct Case {
    const char* content;
    std::optional<std::uint64_t> expected;
    unsigned base = 10;
    std::uint64_t max = UINT64_MAX;
  };
  const Case cases[] = {
      {"500118192\n", 500118192},
      {"+42", 42},
      {" 007 ", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"\u0661", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {"", std::nullopt},
      // The bound holds also when a single digit is above it.
      {"0", 0, 10, 0},
      {"1", std::nullopt, 10, 0},
      {"00", 0, 10, 0},
      {"9", 9, 16, 9},
      {"f", std::nullopt, 16, 9},
      {"A", 10, 16, 10},
      {"b", std::nullopt, 16, 10},
      {"99", 99, 10, 99},
      {"100", std::nullopt, 10, 99},
      {"0003", 3, 10, 3},
      {"4", std::nullopt, 10, 3},
      {"ffff", 0xFFFF, 16, 0xFFFF},
      {"FFFF", 0xFFFF, 16, 0xFFFF},
      {"10000", std::nullopt, 16, 0xFFFF},
      {"+8", std::nullopt, 16, 7},
      // A bound that is not a power of the base minus one (meminfo's).
      {"18014398509481983", UINT64_MAX / 1024, 10, UINT64_MAX / 1024},
      {"18014398509481984", std::nullopt, 10, UINT64_MAX / 1024},
  };
  FakeHost host;
  for (const auto& c : cases) {
    const std::string text(support::utf8::trim(c.content));
    EXPECT_EQ(discovery::text::parse_unsigned(text, c.base, c.max), c.expected)
        << c.content << " in base " << c.base << " up to " << c.max;
    if (c.base == 10 && c.max == UINT64_MAX) {
      host.file("/n", c.content);
      EXPECT_EQ(discovery::read_u64(host.at("/n")), c.expected) << c.content;
    }
  }
  EXPECT_EQ(discovery::read_u64(host.at("/missing")), std::nullopt);
}

TEST(DiscoveryText, SplitLinesAndWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(support::utf8::split_lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(support::utf8::split_lines("a\n"), (V{"a"}));
  EXPECT_EQ(support::utf8::split_lines("a\rb"), (V{"a\rb"}));
  EXPECT_EQ(support::utf8::split_lines(""), V{});
  EXPECT_EQ(support::utf8::split_white_space("  a\t\u00A0b\u3000c  "), (V{"a", "b", "c"}));
  EXPECT_EQ(support::utf8::split_white_space(" \u2028 "), V{});
}

}  // namespace
