// Display widths, styles that patch, and the cell buffer's writes.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/buffer.h"
#include "tui/style.h"
#include "tui/text.h"

namespace {

using tui::Attr;
using tui::Buffer;
using tui::Color;
using tui::Rect;
using tui::Style;

// Each case pairs a UTF-8 string with the column count display_width must return. CJK characters
// take two columns. Combining marks, control characters and the zero width space take none. A byte
// that is not valid UTF-8 counts as one replacement character. For example, "a\x1b[31mb" gives 6:
// ESC is dropped, but "[31m" adds four printable columns to those of a and b.
TEST(TuiText, DisplayWidth) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"•", 1},
      {"…", 1},
      {"◆", 1},
      {"●○", 2},
      {"╭─╮", 3},
      {"↑/↓", 3},
      {"漢字", 4},
      {"e\u0301", 1},         // combining acute accent
      {"\u0301", 0},          // a combining mark alone
      {"a\x1b[31mb", 6},      // ESC itself has no width
      {"\r\n\t\x07\x7f", 0},  // control characters
      {"\u0085", 0},          // C1 control
      {"\xff", 1},            // ill-formed: one replacement character
      {"\u200B", 0},          // zero width space
  };
  for (const auto& c : cases) {
    // Streaming the text names the failing case, since the table has no names of its own.
    EXPECT_EQ(tui::display_width(c.text), c.width) << c.text;
  }
}

// ESC, CR, LF, BEL and the C1 byte U+009B are removed. The printable "[2J" that followed ESC
// stays, so sanitize drops single control characters, not whole escape sequences. The ill-formed
// byte becomes U+FFFD in place.
TEST(TuiText, SanitizeDropsControlCharacters) {
  EXPECT_EQ(tui::sanitize("ok\x1b[2J\r\n\x07 done\u009b"), "ok[2J done");
  EXPECT_EQ(tui::sanitize("bad \xff byte"), "bad \uFFFD byte");
}

TEST(TuiText, TextFromStringSplitsLines) {
  // CRLF counts as one break, the blank line between "two" and "three" is kept as a line with one
  // empty span, and the trailing newline adds no fifth line; every line's span takes the style
  // given to the constructor.
  const tui::Text text("one\r\ntwo\n\nthree\n", Style().fg(Color::rgb(1, 2, 3)));
  ASSERT_EQ(text.height(), 4U);
  EXPECT_EQ(text.lines[0].spans[0].content, "one");
  EXPECT_EQ(text.lines[2].spans[0].content, "");
  EXPECT_EQ(text.lines[3].spans[0].style.foreground, Color::rgb(1, 2, 3));
  // A line's width sums its spans' display widths: "ab" is 2 and "漢" is 2, giving 4.
  EXPECT_EQ(tui::Line(std::vector<tui::Span>{"ab", "漢"}).width(), 4U);
}

/// The graphemes of `text` by utf8proc's own rules, applied one character
/// at a time, with no shorter road for common characters. Each is its
/// symbol (control characters left out) and its width (at most 2).
std::vector<std::pair<std::string, int>> reference_graphemes(std::string_view text) {
  // Decodes one code point at pos and writes its byte count to length. On an ill-formed or cut
  // sequence, one byte is consumed and U+FFFD returned, so each bad byte becomes one replacement
  // character and decoding resumes at the byte after it.
  auto decode = [&](std::size_t pos, std::size_t& length) -> utf8proc_int32_t {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t used =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                         static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    if (used <= 0 || code < 0) {
      length = 1;
      return 0xFFFD;
    }
    length = static_cast<std::size_t>(used);
    return code;
  };
  // C0 controls, DEL and the C1 range 0x80 to 0x9F: they join a grapheme for break purposes but
  // add no bytes to its symbol and no width.
  auto is_control = [](utf8proc_int32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); };
  std::vector<std::pair<std::string, int>> graphemes;
  std::size_t pos = 0;
  // Each pass of this loop builds one grapheme. The break state starts at zero for each one, and
  // previous is the first code point not yet taken.
  while (pos < text.size()) {
    std::string symbol;
    int width = 0;
    utf8proc_int32_t state = 0;
    std::size_t length = 0;
    utf8proc_int32_t previous = decode(pos, length);
    // Appends previous, steps past it, then decodes the following code point and asks utf8proc
    // whether a grapheme break falls between the two; the loop stops at a break or at the end of
    // the text.
    for (;;) {
      if (!is_control(previous)) {
        utf8proc_uint8_t bytes[4];
        symbol.append(reinterpret_cast<const char*>(bytes),
                      static_cast<std::size_t>(utf8proc_encode_char(previous, bytes)));
        // Negative character widths count as zero, so they cannot lower the sum.
        width += std::max(utf8proc_charwidth(previous), 0);
      }
      pos += length;
      if (pos == text.size()) {
        break;
      }
      const utf8proc_int32_t next = decode(pos, length);
      // On a break, pos already points at next, so the outer loop decodes it again as the first
      // code point of the following grapheme.
      if (utf8proc_grapheme_break_stateful(previous, next, &state)) {
        break;
      }
      previous = next;
    }
    // Caps the summed width at 2. For example, a base character followed by a combining mark sums
    // 1 + 0 = 1, and two wide code points joined into one grapheme would sum 4 but count as 2.
    width = std::min(width, 2);
    // A grapheme made only of control characters has an empty symbol and is dropped, and so is one
    // of zero width, such as a lone combining mark. The zero width space is the one exception: it
    // is kept with width 0.
    if (!symbol.empty() && (width > 0 || symbol == "\u200B")) {
      graphemes.emplace_back(symbol, width);
    }
  }
  return graphemes;
}

TEST(TuiText, GraphemesOfEveryBmpCharacterFollowUnicodeRules) {
  // Each character of the Basic Multilingual Plane, followed by nothing and
  // by a character of each kind the grapheme rules tell apart.
  const char* const followers[] = {
      "",       "a",      "\n",     "\x01",   "\xff",       "\u00E9",     "\u2022",
      "\u0301", "\u200D", "\u0903", "\u0600", "\u1100",     "\u1161",     "\u11A8",
      "\uAC00", "\uAC01", "\u00A9", "\u200B", "\U0001F1E6", "\U0001F600", "\xe2\x82"};
  // One scratch string is shared by every call to for_each_grapheme, so each call must give the
  // same result whatever the earlier calls left in it.
  std::string scratch;
  // Visits all 63488 encodable BMP code points, each with 21 followers: about 1.33 million texts.
  // Surrogates are skipped because they cannot be encoded as UTF-8.
  for (char32_t code = 0; code < 0x10000; ++code) {
    if (code >= 0xD800 && code < 0xE000) {
      continue;
    }
    utf8proc_uint8_t bytes[4];
    const std::string first(
        reinterpret_cast<const char*>(bytes),
        static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes)));
    for (const char* follower : followers) {
      const std::string text = first + follower;
      std::vector<std::pair<std::string, int>> found;
      tui::for_each_grapheme(text, scratch, [&](const tui::Grapheme& grapheme) {
        found.emplace_back(std::string(grapheme.symbol), grapheme.width);
      });
      // ASSERT stops the test at the first mismatch, so one wrong rule does not flood the output
      // with a million failures.
      ASSERT_EQ(found, reference_graphemes(text))
          << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(code) << " then "
          << follower;
    }
  }
}

// display_width_up_to may stop counting once the limit is passed. The result is exact only when
// the width is within the limit; otherwise it is only known to be above it. For "ab漢" with limit
// 3, the answer is anything over 3.
TEST(TuiText, WidthUpToStopsPastTheLimit) {
  const std::string long_text(100'000, 'x');
  EXPECT_EQ(tui::display_width_up_to("ab漢", 10), 4U);
  EXPECT_EQ(tui::display_width_up_to("ab漢", 4), 4U);
  EXPECT_GT(tui::display_width_up_to("ab漢", 3), 3U);
  EXPECT_GT(tui::display_width_up_to(long_text, 80), 80U);
  // Staying under 100 shows the count stopped long before the end of the 100000 characters.
  EXPECT_LT(tui::display_width_up_to(long_text, 80), 100U);
  // Line::width_up_to carries the limit across spans: "ab" plus "漢字" is exactly 6, but a third,
  // long span pushes it past 6 without reading it all.
  EXPECT_EQ(tui::Line(std::vector<tui::Span>{"ab", "漢字"}).width_up_to(6), 6U);
  const tui::Line line(std::vector<tui::Span>{"ab", "漢字", long_text});
  EXPECT_GT(line.width_up_to(6), 6U);
  EXPECT_LT(line.width_up_to(6), 100U);
}

TEST(TuiStyle, PatchChangesOnlyWhatItNames) {
  const Color red = Color::rgb(235, 100, 109);
  const Color panel = Color::rgb(28, 25, 34);
  const Style base = Style().fg(red).bg(panel).bold();
  // Patching with an empty style changes nothing, since it names no color and no attribute.
  EXPECT_EQ(base.patch(Style()), base);
  // Removing Bold in the patch both clears it from add_attrs and records it in remove_attrs. The
  // background, not named in the patch, stays.
  const Style patched = base.patch(Style().fg(Color::rgb(1, 1, 1)).remove(Attr::Bold));
  EXPECT_EQ(patched.foreground, Color::rgb(1, 1, 1));
  EXPECT_EQ(patched.background, panel);
  EXPECT_EQ(patched.add_attrs, 0);
  EXPECT_EQ(patched.remove_attrs, tui::bits(Attr::Bold));

  tui::Cell cell;
  // set_style patches the cell's current look rather than replacing it: the second call adds
  // Underlined, and the fg, bg and Bold from the first call stay.
  cell.set_style(base);
  cell.set_style(Style().add(Attr::Underlined));
  EXPECT_EQ(cell.fg, red);
  EXPECT_EQ(cell.bg, panel);
  EXPECT_TRUE(cell.has(Attr::Bold));
  EXPECT_TRUE(cell.has(Attr::Underlined));
  cell.set_style(Style().not_bold());
  EXPECT_FALSE(cell.has(Attr::Bold));
  EXPECT_TRUE(cell.has(Attr::Underlined));
}

TEST(TuiBuffer, SetStringClipsAndCoversWideCells) {
  // The area covers columns 2 to 7 and rows 1 and 2.
  Buffer buffer(Rect{2, 1, 6, 2});
  const Style style = Style().fg(Color::rgb(9, 9, 9));
  // "字" would need the columns 7 and 8; the area ends after 7.
  EXPECT_EQ(buffer.set_string(3, 1, "ab漢字", style), 7);
  // Columns 2 and 7 stay blank; 漢 sits at column 5 and covers column 6.
  EXPECT_EQ(buffer.row_text(1), " ab漢 ");
  EXPECT_EQ(buffer.cell(6, 1).symbol, " ");  // covered by 漢
  // The covered cell holds a blank symbol but still takes the style of the write.
  EXPECT_EQ(buffer.cell(6, 1).fg, Color::rgb(9, 9, 9));
  // A later narrow write over the wide grapheme leaves a clean blank.
  buffer.set_string(5, 1, "x", Style());
  // x lands on column 5, where 漢 began, and its covered column 6 becomes a blank again.
  EXPECT_EQ(buffer.row_text(1), " abx  ");
  // Limited width, and nothing outside the area.
  EXPECT_EQ(buffer.set_string(3, 2, "123456", Style(), 2), 5);
  EXPECT_EQ(buffer.row_text(2), " 12   ");
  // When nothing is written, because the start is left of the area or the row is outside it, the
  // return value is the starting x.
  EXPECT_EQ(buffer.set_string(0, 2, "zz", Style()), 0);
  EXPECT_EQ(buffer.set_string(2, 3, "zz", Style()), 2);
  // Rows outside the area read back as an empty string.
  EXPECT_EQ(buffer.row_text(7), "");
}

TEST(TuiBuffer, SetLinePatchesSpanStylesOverTheLineStyle) {
  Buffer buffer(Rect{0, 0, 8, 1});
  const tui::Line line(std::vector<tui::Span>{tui::Span("ab", Style().bold()), tui::Span("cd")},
                       Style().fg(Color::rgb(5, 5, 5)));
  // At most 3 columns from x = 1 take "ab" and only the "c" of the second span; the return is 4,
  // the column after it.
  EXPECT_EQ(buffer.set_line(1, 0, line, 3), 4);
  EXPECT_EQ(buffer.row_text(0), " abc    ");
  // Each span's style is patched over the line's style: "ab" adds Bold, and "c" keeps the line's
  // foreground without Bold.
  EXPECT_TRUE(buffer.cell(1, 0).has(Attr::Bold));
  EXPECT_FALSE(buffer.cell(3, 0).has(Attr::Bold));
  EXPECT_EQ(buffer.cell(3, 0).fg, Color::rgb(5, 5, 5));
  // Column 4 was never written, so it keeps the default foreground.
  EXPECT_EQ(buffer.cell(4, 0).fg, Color::reset());
}

TEST(TuiBuffer, CellAlwaysHoldsAGraphemeAndResetsToABlank) {
  const Style look = Style().fg(Color::rgb(1, 2, 3)).bg(Color::rgb(4, 5, 6)).bold();
  struct Case {
    std::string_view written;
    std::string held;
  };
  // An empty symbol would draw nothing and leave the terminal's cursor
  // behind its column: it leaves a blank.
  const Case cases[] = {{"", " "}, {"x", "x"}, {"漢", "漢"}, {"e\u0301", "e\u0301"}};
  for (const Case& c : cases) {
    for (const std::string_view before : {" ", "·", "漢", ""}) {
      tui::Cell cell;
      cell.symbol = std::string(before);
      cell.set_symbol(c.written);
      EXPECT_EQ(cell.symbol, c.held) << c.written << " over " << before;
      cell.set_style(look);
      EXPECT_NO_THROW(cell.reset()) << c.written;
      EXPECT_EQ(cell, tui::Cell()) << c.written;
    }
  }
  // A symbol emptied by hand resets all the same.
  tui::Cell cell;
  // Clears the symbol directly, without set_symbol, which would have stored a blank instead.
  cell.symbol.clear();
  EXPECT_NO_THROW(cell.reset());
  EXPECT_EQ(cell, tui::Cell());
}

TEST(TuiBuffer, DiffListsChangedCellsAndRepairsWideGraphemes) {
  Buffer before(Rect{0, 0, 4, 2});
  Buffer after(Rect{0, 0, 4, 2});
  std::vector<tui::CellUpdate> updates;
  // Identical buffers give no updates.
  tui::diff(before, after, updates);
  EXPECT_TRUE(updates.empty());

  after.set_string(1, 0, "漢", Style());
  after.set_string(0, 1, "q", Style().bold());
  // diff refills updates rather than appending to it; the third diff below also gives exactly two.
  tui::diff(before, after, updates);
  // The cell the wide grapheme covers is not written.
  ASSERT_EQ(updates.size(), 2U);
  // Updates come in row order: the wide grapheme at (1, 0), then the bold q on row 1.
  EXPECT_EQ(updates[0].x, 1);
  EXPECT_EQ(updates[0].cell->symbol, "漢");
  EXPECT_EQ(updates[1].y, 1);

  // Replacing the wide grapheme with two narrow ones rewrites both cells.
  Buffer later(Rect{0, 0, 4, 2});
  // Column 2, covered by 漢 in after, now holds y, so it is listed even though the covered cell was
  // never sent before; the unchanged q is not.
  later.set_string(1, 0, "xy", Style());
  later.set_string(0, 1, "q", Style().bold());
  tui::diff(after, later, updates);
  ASSERT_EQ(updates.size(), 2U);
  EXPECT_EQ(updates[0].cell->symbol, "x");
  EXPECT_EQ(updates[1].cell->symbol, "y");
}

}  // namespace
