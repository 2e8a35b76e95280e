// Widgets drawn into off-screen buffers and compared row by row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/text.h"
#include "tui/buffer.h"
#include "tui/frame.h"
#include "tui/widgets.h"

namespace {

using tui::Alignment;
using tui::Block;
using tui::Borders;
using tui::BorderType;
using tui::Buffer;
using tui::Color;
using tui::Constraint;
using tui::Line;
using tui::List;
using tui::Padding;
using tui::Paragraph;
using tui::Rect;
using tui::Row;
using tui::Span;
using tui::Style;
using tui::Table;
using tui::Text;
using tui::Wrap;
using test_text::repeated;
using Rows = std::vector<std::string>;

constexpr Color kAccent = Color::rgb(216, 74, 143);
constexpr Color kBorder = Color::rgb(102, 45, 76);
constexpr Color kPanel = Color::rgb(28, 25, 34);
constexpr Color kRed = Color::rgb(235, 100, 109);

// The panel most tests draw: a rounded border in kBorder, a title line with one blank on each side
// in bold kAccent, the panel background, and one column of padding left and right, so inner text
// starts two columns in.
Block panel(const std::string& title) {
  return Block::bordered()
      .border_type(BorderType::Rounded)
      .border_style(Style().fg(kBorder))
      .title(Line(" " + title + " ", Style().fg(kAccent).bold()))
      .style(Style().bg(kPanel))
      .padding(Padding::horizontal(1));
}

template <typename Widget>
Buffer draw(const Widget& widget, std::uint16_t width, std::uint16_t height) {
  // The buffer starts at the origin, so the widget's cell coordinates and the buffer's are the
  // same.
  Buffer buffer(Rect{0, 0, width, height});
  widget.render(buffer.area(), buffer);
  return buffer;
}

TEST(TuiBlock, RoundedPanelWithTitle) {
  const Buffer buffer = draw(Paragraph(Text("Hello")).block(panel("WELCOME")), 20, 4);
  EXPECT_EQ(buffer.rows(), (Rows{
                               "╭ WELCOME ─────────╮",
                               "│ Hello            │",
                               "│                  │",
                               "╰──────────────────╯",
                           }));
  // Title: accent and bold over the panel background.
  const Style title = buffer.style_at(2, 0);
  // Column 2 holds the W of WELCOME and column 1 the title's leading blank. Column 10 is the first
  // ─ after the ten cells "╭ WELCOME ".
  EXPECT_EQ(title.foreground, kAccent);
  EXPECT_EQ(title.background, kPanel);
  EXPECT_TRUE(buffer.cell(2, 0).has(tui::Attr::Bold));
  // The blanks around the title word belong to the title too.
  EXPECT_EQ(buffer.style_at(1, 0).foreground, kAccent);
  // Borders keep the border colour and are not bold.
  EXPECT_EQ(buffer.style_at(10, 0).foreground, kBorder);
  EXPECT_FALSE(buffer.cell(10, 0).has(tui::Attr::Bold));
  EXPECT_EQ(buffer.style_at(0, 3).background, kPanel);
  // The inside, padding included, is filled with the panel background.
  EXPECT_EQ(buffer.style_at(1, 2).background, kPanel);
  // The block's style sets only a background, so the padding cell keeps the reset foreground.
  EXPECT_EQ(buffer.style_at(1, 2).foreground, Color::reset());
}

TEST(TuiBlock, TitleWiderThanThePanelIsCutInsideTheBorders) {
  // Nine columns leave seven between the corners, so " BLOCK DEVICES " is cut to " BLOCK ". An
  // empty title still draws its two padding blanks.
  const Buffer buffer = draw(panel("BLOCK DEVICES"), 9, 3);
  EXPECT_EQ(buffer.rows(), (Rows{"╭ BLOCK ╮", "│       │", "╰───────╯"}));
  EXPECT_EQ(draw(panel(""), 6, 2).rows(), (Rows{"╭  ──╮", "╰────╯"}));
}

TEST(TuiBlock, TitleWithoutStyleTakesTheBorderColour) {
  const Block box = Block::bordered()
                        .border_type(BorderType::Rounded)
                        .border_style(Style().fg(kRed))
                        .title(" Confirmation ")
                        .padding(Padding::horizontal(1));
  Buffer buffer(Rect{0, 0, 20, 3});
  // The background is set before the block renders, so the title cells show only what the block
  // leaves unset.
  buffer.set_style(buffer.area(), Style().bg(kPanel));
  box.render(buffer.area(), buffer);
  EXPECT_EQ(buffer.row_text(0), "╭ Confirmation ────╮");
  EXPECT_EQ(buffer.style_at(3, 0).foreground, kRed);
  // No background of its own: the one beneath shows through.
  EXPECT_EQ(buffer.style_at(3, 0).background, kPanel);
  // Inner loses one border column and one padding column on each side, leaving 20 - 4 = 16 columns
  // at x 2. It also loses one border row at the top and one at the bottom, leaving one row at y 1.
  EXPECT_EQ(box.inner(buffer.area()), (Rect{2, 1, 16, 1}));
}

TEST(TuiBlock, SidesPaddingAndInner) {
  struct Case {
    Block block;
    Rows rows;
    Rect inner;
  };
  // With the right border and Padding{0, 0, 1, 0}, the inner area starts at y 1 and is one row
  // shorter, so that field pads the top. Padding::uniform(2) inside a bordered 4 by 3 area asks
  // for more than there is: the inner origin moves to (3, 3) and both sizes stop at 0.
  const Case cases[] = {
      {Block().borders(Borders::Bottom), {"    ", "    ", "────"}, {0, 0, 4, 2}},
      {Block().borders(Borders::Top), {"────", "    ", "    "}, {0, 1, 4, 2}},
      {Block().borders(Borders::Right).padding(Padding{0, 0, 1, 0}),
       {"   │", "   │", "   │"},
       {0, 1, 3, 2}},
      {Block().borders(Borders::Left | Borders::Top), {"┌───", "│   ", "│   "}, {1, 1, 3, 2}},
      {Block::bordered().border_type(BorderType::Double), {"╔══╗", "║  ║", "╚══╝"}, {1, 1, 2, 1}},
      {Block::bordered().padding(Padding::uniform(2)), {"┌──┐", "│  │", "└──┘"}, {3, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    const Buffer buffer = draw(c.block, 4, 3);
    EXPECT_EQ(buffer.rows(), c.rows);
    EXPECT_EQ(c.block.inner(Rect{0, 0, 4, 3}), c.inner);
  }
}

TEST(TuiBlock, NothingIsDrawnOutsideTheArea) {
  Buffer buffer(Rect{0, 0, 6, 4});
  // A 3 by 2 area leaves one column inside the corners, so the title keeps only its leading blank
  // and the bottom border is a single ─.
  panel("T").render(Rect{1, 1, 3, 2}, buffer);
  EXPECT_EQ(buffer.rows(), (Rows{"      ", " ╭ ╮  ", " ╰─╯  ", "      "}));
  // An area reaching past the buffer is clipped to it first.
  Buffer small(Rect{0, 0, 3, 2});
  // The area {1, 0, 10, 10} is clipped to {1, 0, 2, 2}, where only the four corners fit.
  panel("T").render(Rect{1, 0, 10, 10}, small);
  EXPECT_EQ(small.rows(), (Rows{" ╭╮", " ╰╯"}));
}

// Word lengths chosen to hit every wrapping rule: a run of blanks at a
// wrap point, a word wider than the row, and a last short word.
const char* const kLongLine =
    "Wipe my d disk pool at once then verify boot      the mounting e "
    "abcdefghijklmnopqrstuv done.";

TEST(TuiParagraph, WrapWithoutTrimKeepsBlanks) {
  // At twelve columns without trimming, the run of blanks after "boot" that does not fit its row
  // moves to the next one and shows as leading blanks. The 22-letter word is broken after 12
  // letters.
  const Buffer buffer = draw(Paragraph(Text(kLongLine)).wrap(Wrap{false}), 12, 10);
  EXPECT_EQ(buffer.rows(), (Rows{
                               "Wipe my d   ",
                               "disk pool at",
                               "once then   ",
                               "verify boot ",
                               "    the     ",
                               "mounting e  ",
                               "abcdefghijkl",
                               "mnopqrstuv  ",
                               "done.       ",
                               "            ",
                           }));
}

TEST(TuiParagraph, WrapWithTrimDropsLeadingBlanks) {
  // With trimming, the blanks at the start of a wrapped row are dropped, so "the mounting" fits in
  // one row and the output needs one row less.
  const Buffer buffer = draw(Paragraph(Text(kLongLine)).wrap(Wrap{true}), 12, 9);
  EXPECT_EQ(buffer.rows(), (Rows{
                               "Wipe my d   ",
                               "disk pool at",
                               "once then   ",
                               "verify boot ",
                               "the mounting",
                               "e           ",
                               "abcdefghijkl",
                               "mnopqrstuv  ",
                               "done.       ",
                           }));
}

TEST(TuiParagraph, BlankLinesAndIndentation) {
  // A line of two blanks and an empty line each still take a row. Trimming drops the leading
  // blanks of "  a" but leaves the blank rows in place.
  const Text text(std::vector<Line>{Line("A"), Line("  "), Line(), Line("  a")});
  EXPECT_EQ(draw(Paragraph(text).wrap(Wrap{false}), 3, 4).rows(),
            (Rows{"A  ", "   ", "   ", "  a"}));
  EXPECT_EQ(draw(Paragraph(text).wrap(Wrap{true}), 3, 4).rows(),
            (Rows{"A  ", "   ", "   ", "a  "}));
}

TEST(TuiParagraph, ZeroWidthSpaceBreaksAWordButNoBreakSpaceDoesNot) {
  for (const bool trim : {true, false}) {
    // The zero-width space lets "abc" and "def" go on separate rows.
    EXPECT_EQ(draw(Paragraph(Text("abc\u200Bdef")).wrap(Wrap{trim}), 4, 2).rows(),
              (Rows{"abc ", "def "}));
    // The no-break space joins both halves into one word seven columns wide, which is then broken
    // at the four-column edge.
    EXPECT_EQ(draw(Paragraph(Text("abc\u00A0def")).wrap(Wrap{trim}), 4, 2).rows(),
              (Rows{"abc\u00A0", "def "}));
  }
  // Where nothing wraps it takes no column, even at the right edge.
  EXPECT_EQ(draw(Paragraph(Text("a\u200Bb\u200B")), 2, 1).rows(), (Rows{"ab"}));
  EXPECT_EQ(draw(List({Line("a\u200Bb\u200B")}), 2, 1).rows(), (Rows{"ab"}));
}

TEST(TuiParagraph, WrappingKeepsEveryCharacterThatFitsARow) {
  struct Case {
    std::string text;
    std::uint16_t width;
    Rows rows;  // with and without trimming
  };
  const Case cases[] = {
      // A break opportunity before a word broken inside, with a wide
      // character at the break: the word's end moves on whole.
      {"x\u200Babcdefgh\uD00B\uD00Bw", 9, {"x        ", "abcdefgh ", "\uD00B\uD00Bw    "}},
      {"x abcdefgh\uD00B\uD00Bw", 9, {"x        ", "abcdefgh ", "\uD00B\uD00Bw    "}},
      {"ab\u200Bcd\u200B漢漢漢", 4, {"abcd", "漢漢", "漢  "}},
      {"a\u200Bbc漢d", 3, {"a  ", "bc ", "漢d"}},
      {"a\u200B漢漢", 2, {"a ", "漢", "漢"}},
  };
  for (const Case& c : cases) {
    for (const bool trim : {false, true}) {
      EXPECT_EQ(draw(Paragraph(Text(c.text)).wrap(Wrap{trim}), c.width,
                     static_cast<std::uint16_t>(c.rows.size()))
                    .rows(),
                c.rows)
          << c.text << " trim " << trim;
    }
  }
}

/// The non-blank graphemes that `buffer` shows, in reading order.
std::vector<std::string> shown_graphemes(const Buffer& buffer) {
  std::vector<std::string> shown;
  const Rect& area = buffer.area();
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const std::string& symbol = buffer.cell(x, y).symbol;
      // Blank cells are skipped. After any other symbol, x jumps over the cells a wide symbol
      // covers, so a two-column grapheme is listed once.
      if (symbol != " ") {
        shown.push_back(symbol);
        x = static_cast<std::uint16_t>(x + tui::display_width(symbol) - 1);  // covered cells
      }
    }
  }
  return shown;
}

// Each sample builds one to three styled spans from up to 29 random tokens and draws them at
// widths 1 to 40, with and without trimming. The expected list comes from tui::for_each_grapheme,
// minus blanks, zero-width spaces and any grapheme wider than the row. A wrap that loses, repeats
// or reorders a visible grapheme therefore fails.
TEST(TuiParagraph, WrappingShowsEveryNonBlankCharacterOfRandomTexts) {
  // Break opportunities, words of every kind, and what the paragraph must
  // clean up on the way.
  const char* const alphabet[] = {
      " ",  "  ",   "\u200B", "\u200B", "a",      "b",      "c",    "d",        "e",
      "f",  "xyz",  "é",      "\u00A0", "漢",     "\uD00B", "😀",    "\u0301",   "\u0308",
      "\t", "\x1b", "\r",     "\u0085", "\u200D", "\xff",   "\xc3", "\xe2\x82",
  };
  const Style styles[] = {Style(), Style().fg(kAccent), Style().fg(kRed).bold()};
  std::uint32_t seed = 19;
  auto next = [&](std::uint32_t bound) {
    // The low bits of this generator repeat with a short period, so the low 8 bits are shifted
    // away before taking the remainder.
    seed = seed * 1664525U + 1013904223U;  // fixed sequence on every platform
    return (seed >> 8) % bound;
  };
  std::string scratch;
  for (int sample = 0; sample < 400; ++sample) {
    // The span count is 1 to 3, matching the three entries of styles that are indexed by span
    // position below.
    std::vector<Span> spans(1 + next(3));
    const std::uint32_t tokens = next(30);
    for (std::uint32_t t = 0; t < tokens; ++t) {
      spans[next(static_cast<std::uint32_t>(spans.size()))].content +=
          alphabet[next(std::size(alphabet))];
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
      spans[i].style = styles[i];
    }
    std::vector<std::pair<std::string, std::uint16_t>> graphemes;  // symbol and width
    for (const Span& span : spans) {
      tui::for_each_grapheme(span.content, scratch, [&](const tui::Grapheme& grapheme) {
        graphemes.emplace_back(grapheme.symbol, grapheme.width);
      });
    }
    std::string text;
    // The text, with a bar after each span, serves only to label a failing sample.
    for (const Span& span : spans) {
      text += span.content + "|";
    }
    // Room for every row: a grapheme ends at most two rows, and the end of
    // the line two more.
    const auto height = static_cast<std::uint16_t>(2 * graphemes.size() + 2);
    for (std::uint16_t width = 1; width <= 40; ++width) {
      std::vector<std::string> expected;
      for (const auto& [symbol, grapheme_width] : graphemes) {
        // A grapheme wider than the row can never be shown, so at width 1 every two-column
        // grapheme is left out of the expectation.
        if (symbol != " " && symbol != "\u200B" && grapheme_width <= width) {
          expected.push_back(symbol);
        }
      }
      for (const bool trim : {false, true}) {
        const Paragraph paragraph = Paragraph(Text(Line(spans))).wrap(Wrap{trim});
        // ASSERT ends the test at the first mismatch rather than reporting every later width and
        // sample.
        ASSERT_EQ(shown_graphemes(draw(paragraph, width, height)), expected)
            << '"' << text << "\" width " << width << " trim " << trim;
      }
    }
  }
}

TEST(TuiParagraph, NoWrapCutsAtTheRightEdge) {
  // Without wrap the newline still starts a second line, and the first line is cut at ten columns.
  const Buffer buffer = draw(Paragraph(Text("Nothing is modified\nok")), 10, 3);
  EXPECT_EQ(buffer.rows(), (Rows{"Nothing is", "ok        ", "          "}));
}

TEST(TuiParagraph, AlignmentOfEachLine) {
  Text text(std::vector<Line>{Line("abc"), Line("abcd"), Line("abcdefghijklm"),
                              Line("right").align(Alignment::Right)});
  // At eleven columns, "abc" has 8 spare columns and gets 4 before it. "abcd" has 7 spare and gets
  // 3, with the odd column going to the right. The 13-letter line is cut, and the last line's own
  // Right alignment overrides the paragraph's Center.
  const Buffer centred = draw(Paragraph(text).alignment(Alignment::Center), 11, 4);
  EXPECT_EQ(centred.rows(), (Rows{"    abc    ", "   abcd    ", "abcdefghijk", "      right"}));
  const Buffer wrapped =
      draw(Paragraph(Text("one two three")).alignment(Alignment::Center).wrap(Wrap{true}), 9, 2);
  // Wrapped rows are centred one by one: "one two" gets one blank on each side of nine columns,
  // and "three" gets two.
  EXPECT_EQ(wrapped.rows(), (Rows{" one two ", "  three  "}));
}

TEST(TuiParagraph, SpanStylesPatchTheArea) {
  Line line(std::vector<Span>{Span("Log  ", Style().fg(kAccent)), Span("/tmp/x")});
  Buffer buffer(Rect{0, 0, 12, 1});
  buffer.set_style(buffer.area(), Style().bg(kPanel).fg(kRed));
  Paragraph(Text(line)).render(buffer.area(), buffer);
  // The text fills 11 of the 12 columns, and the last cell keeps the style set beforehand.
  EXPECT_EQ(buffer.row_text(0), "Log  /tmp/x ");
  // The span's foreground replaces the one beneath, while its background, left unset, is kept.
  EXPECT_EQ(buffer.style_at(0, 0).foreground, kAccent);
  EXPECT_EQ(buffer.style_at(0, 0).background, kPanel);
  // A span without a colour keeps the one beneath.
  EXPECT_EQ(buffer.style_at(6, 0).foreground, kRed);
}

TEST(TuiParagraph, ScrollAndHeightLimit) {
  Text text("1\n2\n3\n4\n5");
  // scroll(2) skips the first two lines, and scrolling past the last line leaves the area blank.
  EXPECT_EQ(draw(Paragraph(text).scroll(2), 1, 2).rows(), (Rows{"3", "4"}));
  EXPECT_EQ(draw(Paragraph(text).scroll(9), 1, 2).rows(), (Rows{" ", " "}));
}

TEST(TuiParagraph, WideAndCombiningCharactersAtTheRightEdge) {
  // "漢字" needs four columns; only three are left after "ab".
  EXPECT_EQ(draw(Paragraph(Text("ab漢字")), 5, 1).rows(), (Rows{"ab漢 "}));
  // The combining accent adds no column, so it stays on the fifth character at the edge.
  EXPECT_EQ(draw(Paragraph(Text("abcde\u0301")), 5, 1).rows(), (Rows{"abcde\u0301"}));
  // With wrapping, the third 漢 starts a second row instead of being cut.
  EXPECT_EQ(draw(Paragraph(Text("漢字漢")).wrap(Wrap{true}), 5, 2).rows(),
            (Rows{"漢字 ", "漢   "}));
  // A character wider than the whole row ends it.
  EXPECT_EQ(draw(Paragraph(Text("a漢b")), 1, 1).rows(), (Rows{"a"}));
}

TEST(TuiParagraph, ControlCharactersNeverReachTheBuffer) {
  const Buffer buffer = draw(Paragraph(Text("a\x1b[31mb\rc\x07\td\u009b")), 10, 1);
  // ESC, CR, BEL, TAB and the C1 byte are removed, not replaced, so the eight columns shown leave
  // two blanks at the end.
  EXPECT_EQ(buffer.row_text(0), "a[31mbcd  ");
}

TEST(TuiParagraph, PlainAsciiLinesDrawLikeAnyOther) {
  // Plain ASCII lines take a shorter road; a word joiner (which draws
  // nothing and breaks nothing) sends the same line down the general one.
  const char* const lines[] = {"", " ", "ab", "  ab", "ab  ", "a b c d e f", "   lead  trail   ",
                               "word-longer-than-the-row", "x  y"};
  // Every line is tried without wrap, with wrap and no trim, and with wrap and trim, each at every
  // alignment and at widths 1 to 12.
  const std::optional<Wrap> wraps[] = {std::nullopt, Wrap{false}, Wrap{true}};
  const Alignment alignments[] = {Alignment::Left, Alignment::Center, Alignment::Right};
  for (const char* text : lines) {
    for (std::uint16_t width = 1; width <= 12; ++width) {
      for (const auto& wrap : wraps) {
        for (Alignment alignment : alignments) {
          auto paragraph = [&](bool general) {
            // The second span is empty in the plain case and a word joiner in the general one, so
            // both lines must show the same cells.
            Line line(std::vector<Span>{Span(text, Style().fg(kAccent)),
                                        Span(general ? "\u2060" : "", Style())});
            Paragraph p(Text(std::vector<Line>{line, Line("next")}));
            p.alignment(alignment);
            if (wrap) {
              p.wrap(*wrap);
            }
            return draw(p, width, 4);
          };
          const Buffer plain = paragraph(false);
          const Buffer general = paragraph(true);
          // In the message, -1 stands for the case without wrap.
          EXPECT_EQ(plain.rows(), general.rows())
              << '"' << text << "\" width " << width << " wrap " << (wrap ? wrap->trim : -1);
          for (std::uint16_t x = 0; x < width; ++x) {
            EXPECT_EQ(plain.style_at(x, 0), general.style_at(x, 0)) << text << " " << x;
          }
        }
      }
    }
  }
}

TEST(TuiParagraph, LongLinesAreCutAtTheRightEdge) {
  struct Case {
    std::string text;
    std::string row;    // what a row of 7 columns shows
    std::string right;  // the same, aligned right, where that differs
  };
  // Each text is 100,000 repetitions of a piece, with the optional third argument of repeated put
  // in front, as "a漢漢漢" shows. Seven columns hold three 漢 and a blank, or "a" and three 漢. A
  // hundred accents all stay on g, and the hundred ESC bytes vanish.
  const Case cases[] = {
      {repeated("a", 100'000), "aaaaaaa", ""},
      {repeated("é", 100'000), "ééééééé", ""},
      {repeated("e\u0301", 100'000), repeated("e\u0301", 7), ""},
      {repeated("漢", 100'000), "漢漢漢 ", " 漢漢漢"},  // a fourth would overhang
      {repeated("漢", 100'000, "a"), "a漢漢漢", ""},
      {repeated("x", 100'000, "abcdef\u0301\u0301\u0301"), "abcdef\u0301\u0301\u0301x", ""},
      {repeated("\u0301", 100, "abcdefg"), repeated("\u0301", 100, "abcdefg"), ""},
      {repeated("a\u200B", 100'000), "aaaaaaa", ""},
      {repeated("ü", 100'000, repeated("\x1b", 100)), "üüüüüüü", ""},
  };
  for (const Case& c : cases) {
    for (Alignment alignment : {Alignment::Left, Alignment::Center, Alignment::Right}) {
      // The right-aligned row differs only for the 漢 text, where the left-over blank moves to the
      // front.
      const std::string& row = alignment == Alignment::Right && !c.right.empty() ? c.right : c.row;
      EXPECT_EQ(draw(Paragraph(Text(Line(c.text))).alignment(alignment), 7, 1).rows(), (Rows{row}))
          << row;
    }
    // A list item is cut the same way as a left-aligned paragraph line.
    EXPECT_EQ(draw(List({Line(c.text)}), 7, 1).rows(), (Rows{c.row})) << c.row;
  }
}

TEST(TuiCutText, NothingAfterTheFirstCharacterThatDoesNotFitIsDrawn) {
  struct Case {
    std::string text;
    std::uint16_t width;
    std::string row;    // aligned left
    std::string right;  // aligned right
  };
  // In "a漢b" at width 2, 漢 needs columns 1 and 2 but only column 1 is left. Drawing stops there,
  // so b is not drawn even though it would fit. Right alignment then moves the shown "a" to the
  // end.
  const Case cases[] = {
      {"漢a", 1, " ", " "},  // wider than the whole row: nothing after it either
      {"😀a", 1, " ", " "},
      {"🇩🇪x", 1, " ", " "},
      {"a漢b", 1, "a", "a"},
      {"a漢b", 2, "a ", " a"},
      {"a漢b", 3, "a漢", "a漢"},
      {"漢字", 3, "漢 ", " 漢"},
      {"a\u200B漢b", 2, "a ", " a"},
      {"abcde\u0301", 5, "abcde\u0301", "abcde\u0301"},  // a mark stays with its character
      {"abcd\u0301e", 4, "abcd\u0301", "abcd\u0301"},
      {"ab\u0301漢c", 3, "ab\u0301 ", " ab\u0301"},
      {"a\u0301\u0301漢", 2, "a\u0301\u0301 ", " a\u0301\u0301"},
      {"\u0301ab", 2, "ab", "ab"},  // a mark with nothing to stay with shows nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draw(Paragraph(Text(Line(c.text))), c.width, 1).rows(), (Rows{c.row})) << c.text;
    EXPECT_EQ(draw(Paragraph(Text(Line(c.text))).alignment(Alignment::Right), c.width, 1).rows(),
              (Rows{c.right}))
        << c.text;
    EXPECT_EQ(draw(List({Line(c.text)}), c.width, 1).rows(), (Rows{c.row})) << c.text;
    // render_cut_text must give the same cells as the left-aligned paragraph.
    Buffer cut(Rect{0, 0, c.width, 1});
    tui::render_cut_text(c.text, Style(), cut.area(), cut);
    EXPECT_EQ(cut.rows(), (Rows{c.row})) << c.text;
  }
}

TEST(TuiCutText, DrawsLikeTheBuffersOwnWrite) {
  // Two roads cut a text at the right edge: the one of paragraphs and typed
  // fields, which reads the text only as far as it shows, and the buffer's
  // string write, which lists, tables and titles use. Their cells agree,
  // whatever the text holds.
  const std::string texts[] = {
      "",
      "abc",
      "abcdefghijklmnopqrstuvwxyz",
      repeated("é", 30),
      "ab漢字漢字漢字漢字",
      repeated("漢", 20),
      "漢a漢b",
      "abcde\u0301fghijk",
      repeated("e\u0301", 20),
      "a\u200Bb\u200Bc\u200Bd\u200Be\u200Bf\u200Bg\u200Bh",
      "a\x1b[31mbcdefghijk\u0085lmnop",
      "\xff\xfe abc\xc3 def\xe2\x82",
      repeated("😀", 10),
      repeated("🇩🇪🇫🇷", 5),
      repeated("👩‍👩‍👧", 6),
      repeated("한국어", 6),
      repeated("\u1112\u1161\u11ab", 8),
      "ab\u0903cd\u0903ef\u0903gh\u0903",
      "\u0600abcdefghij",
      "©\uFE0Fabc®def™ghij",
      "a漢b漢c漢d",
  };
  // Every text is tried at every width from 1 to 14. Both buffers are drawn on the panel
  // background, so style parts left unset show the same thing.
  for (const std::string& text : texts) {
    for (std::uint16_t width = 1; width <= 14; ++width) {
      auto on_panel = [&] {
        Buffer buffer(Rect{0, 0, width, 1});
        buffer.set_style(buffer.area(), Style().bg(kPanel));
        return buffer;
      };
      Buffer written = on_panel();
      written.set_string(0, 0, text, Style().fg(kAccent), width);
      Buffer cut = on_panel();
      tui::render_cut_text(text, Style().fg(kAccent), cut.area(), cut);
      EXPECT_EQ(written.rows(), cut.rows()) << text << " width " << width;
      // The cells a wide character covers never show: only the others'
      // styles count.
      for (std::uint16_t x = 0; x < width; ++x) {
        EXPECT_EQ(written.style_at(x, 0), cut.style_at(x, 0)) << text << " " << x;
        // The max with 1 keeps x moving past a symbol whose width is 0.
        x = static_cast<std::uint16_t>(
            x + std::max<std::size_t>(tui::display_width(cut.cell(x, 0).symbol), 1) - 1);
      }
    }
  }
  // Only the area is written, and a long text shows its beginning.
  Buffer buffer(Rect{0, 0, 8, 2});
  // The area reaches four rows below the buffer and is written only where the two overlap: row 1,
  // columns 2 to 5.
  tui::render_cut_text(repeated("é", 100'000), Style(), Rect{2, 1, 4, 5}, buffer);
  EXPECT_EQ(buffer.rows(), (Rows{"        ", "  éééé  "}));
}

TEST(TuiList, OneLinePerItemCutAtTheEdge) {
  const Style current = Style().fg(kAccent).bold();
  std::vector<Line> items;
  items.emplace_back(std::vector<Span>{Span(" ●  ", Style()), Span("Welcome")});
  items.emplace_back(std::vector<Span>{Span(" ◆  ", current), Span("Preflight", current)});
  items.emplace_back(std::vector<Span>{Span(" ○  "), Span("Storage")});
  // There are three items but only two show, because the top padding takes the first of the three
  // rows.
  const List list = List(items).block(
      Block().borders(Borders::Right).padding(Padding{0, 0, 1, 0}));
  // Twelve columns minus the right border leave 11, so "Preflight" keeps seven letters after the
  // four-column marker.
  const Buffer buffer = draw(list, 12, 3);
  EXPECT_EQ(buffer.rows(), (Rows{"           │", " ●  Welcome│", " ◆  Preflig│"}));
  // (1, 2) is the ◆ of the current item and (6, 2) its e, while (6, 1) falls in Welcome, which is
  // drawn without a style.
  EXPECT_EQ(buffer.style_at(1, 2).foreground, kAccent);
  EXPECT_TRUE(buffer.cell(6, 2).has(tui::Attr::Bold));
  EXPECT_FALSE(buffer.cell(6, 1).has(tui::Attr::Bold));
}

TEST(TuiTable, HeaderAndColumnsCutAtTheirWidths) {
  const Style header = Style().fg(kAccent).bold();
  const Style selected = Style().bg(kBorder).bold();
  std::vector<Row> rows;
  rows.emplace_back(std::vector<Line>{"◆", "Samsung SSD 980 PRO", "931.5 GiB"}, selected);
  rows.emplace_back(std::vector<Line>{" ", "/dev/sdb", "1.0 TiB"});
  // In 16 columns, the Length(3) and Length(4) columns and the single blank columns between them
  // leave 7 for Min(5). The disk name is therefore cut to seven columns, and the size to four.
  const Table table =
      Table(rows, {Constraint::length(3), Constraint::min(5), Constraint::length(4)})
          .header(Row(std::vector<Line>{"", "DISK", "SIZE"}, header));
  const Buffer buffer = draw(table, 16, 4);
  EXPECT_EQ(buffer.rows(), (Rows{
                               "    DISK    SIZE",
                               "◆   Samsung 931.",
                               "    /dev/sd 1.0 ",
                               "                ",
                           }));
  // The row style covers the whole row, spacing included.
  EXPECT_EQ(buffer.style_at(3, 1).background, kBorder);
  // Column 15 is the last cell, so the selected row's bold reaches the row's end.
  EXPECT_TRUE(buffer.cell(15, 1).has(tui::Attr::Bold));
  EXPECT_EQ(buffer.style_at(4, 0).foreground, kAccent);
  // The unselected row has no style, so its cells keep the reset background.
  EXPECT_EQ(buffer.style_at(4, 2).background, Color::reset());
}

TEST(TuiTable, SpacingRowsPastTheBottomAndNarrowAreas) {
  std::vector<Row> rows;
  for (const char* label : {"Disk", "ZFS", "Boot"}) {
    rows.emplace_back(std::vector<Line>{Line(label, Style().fg(kAccent)), Line("value")});
  }
  const Table table = Table(rows, {Constraint::length(5), Constraint::min(3)}).column_spacing(2);
  // At 12 columns there are 5 for the labels, 2 of spacing and 5 for the Min(3) column. The third
  // row lies past the two-row area and is dropped.
  EXPECT_EQ(draw(table, 12, 2).rows(), (Rows{"Disk   value", "ZFS    value"}));
  // Too narrow for both columns: the Min keeps its minimum, the Length
  // gets what is left.
  EXPECT_EQ(draw(table, 6, 1).rows(), (Rows{"D  val"}));
  // A table without rows keeps its header.
  const Table empty = Table({}, {Constraint::length(4)}).header(Row(std::vector<Line>{"DISK"}));
  // The header takes row 0, and the second row stays blank.
  EXPECT_EQ(draw(empty, 4, 2).rows(), (Rows{"DISK", "    "}));
}

TEST(TuiFrame, NestedLayoutsAt80x24AndTooSmall) {
  // Header, body with sidebar and content, footer; the content holds a panel.
  auto scene = [](Buffer& buffer) {
    tui::Frame frame(buffer);
    const auto rows = tui::Layout::vertical({Constraint::length(3), Constraint::min(10),
                                             Constraint::length(3)})
                          .split(frame.area());
    frame.render(Paragraph(Text("  ◆ ONDRIX")).block(Block().borders(Borders::Bottom)), rows[0]);
    const auto body =
        tui::Layout::horizontal({Constraint::length(20), Constraint::min(40)}).split(rows[1]);
    frame.render(List({Line(" ◆  Welcome")}).block(Block().borders(Borders::Right)), body[0]);
    // shrink(1) leaves a blank cell between the panel and the sidebar border, and another between
    // the panel and the header.
    frame.render(Paragraph(Text("text")).block(panel("WELCOME")), body[1].shrink(1));
    frame.render(Paragraph(Text("  Enter begin")).block(Block().borders(Borders::Top)), rows[2]);
  };
  // At 80 by 24 the rows are 3, 18 and 3, and the body columns are 20 and 60. The sidebar's right
  // border is column 19. The panel at body[1].shrink(1) is {21, 4, 58, 16}, so its border spans
  // rows 4 to 19 and row 20 is the body's last, blank row.
  Buffer large(Rect{0, 0, 80, 24});
  scene(large);
  // Nineteen blanks, then the sidebar border, then the sixty content columns.
  const std::string blank_body = std::string(19, ' ') + "│" + std::string(60, ' ');
  // std::string(n, c) repeats a single byte, and ─ takes several bytes in UTF-8, so this helper
  // repeats whole pieces instead.
  auto repeat = [](const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += piece;
    }
    return out;
  };
  EXPECT_EQ(large.row_text(0), "  ◆ ONDRIX" + std::string(70, ' '));
  // Row 2 is the header's bottom border and row 21 the footer's top border, each across all 80
  // columns.
  EXPECT_EQ(large.row_text(2), repeat("─", 80));
  EXPECT_EQ(large.row_text(3), " ◆  Welcome" + std::string(8, ' ') + "│" + std::string(60, ' '));
  EXPECT_EQ(large.row_text(4),
            std::string(19, ' ') + "│ ╭ WELCOME " + repeat("─", 47) + "╮ ");
  EXPECT_EQ(large.row_text(5), std::string(19, ' ') + "│ │ text" + std::string(51, ' ') + "│ ");
  EXPECT_EQ(large.row_text(19), std::string(19, ' ') + "│ ╰" + repeat("─", 56) + "╯ ");
  EXPECT_EQ(large.row_text(20), blank_body);
  EXPECT_EQ(large.row_text(21), repeat("─", 80));
  EXPECT_EQ(large.row_text(22), "  Enter begin" + std::string(67, ' '));

  // 30 x 8: the body keeps its minimum of 8 rows, so header and footer get
  // none; the content keeps its minimum too and takes all 30 columns, so the
  // sidebar gets none.
  Buffer small(Rect{0, 0, 30, 8});
  scene(small);
  // The panel fills the shrunken area {1, 1, 28, 6}, leaving the outer ring of cells blank.
  EXPECT_EQ(small.rows(), (Rows{
                              "                              ",
                              " ╭ WELCOME ─────────────────╮ ",
                              " │ text                     │ ",
                              " │                          │ ",
                              " │                          │ ",
                              " │                          │ ",
                              " ╰──────────────────────────╯ ",
                              "                              ",
                          }));
}

}  // namespace
