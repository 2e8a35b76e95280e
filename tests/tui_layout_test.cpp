// Rectangles and splitting by constraints, including too little space.

#include <gtest/gtest.h>

#include "tui/layout.h"

namespace {

using tui::Constraint;
using tui::Layout;
using tui::Rect;

// Each case shrinks by one cell per side. x and y move in by 1, and width and height lose 2, so
// {2, 3, 10, 5} becomes {3, 4, 8, 3}. Sizes below 2 stop at 0 instead of wrapping. A coordinate
// already at 65535 stays there, so {65535, 65534, 5, 5} becomes {65535, 65535, 3, 3}.
TEST(TuiRect, ShrinkByOneCell) {
  struct Case {
    Rect area;
    Rect expected;
  };
  const Case cases[] = {
      {{2, 3, 10, 5}, {3, 4, 8, 3}},
      {{0, 0, 2, 2}, {1, 1, 0, 0}},
      {{0, 0, 1, 1}, {1, 1, 0, 0}},
      {{0, 0, 0, 0}, {1, 1, 0, 0}},
      {{65535, 65534, 5, 5}, {65535, 65535, 3, 3}},
  };
  // The streamed x and y name the failing case, since the cases carry no labels.
  for (const auto& c : cases) {
    EXPECT_EQ(c.area.shrink(1), c.expected) << c.area.x << "," << c.area.y;
  }
}

TEST(TuiRect, EdgesAndIntersection) {
  // x + width would be 65550, past the largest 16-bit coordinate, so right() is expected to stop
  // at 65535, while bottom is simply y + height, 15.
  const Rect rect{65530, 10, 20, 5};
  EXPECT_EQ(rect.right(), 65535);
  EXPECT_EQ(rect.bottom(), 15);
  EXPECT_TRUE(rect.contains(65534, 14));
  // Row 15 equals bottom(), so the far edges are exclusive: contains accepts only coordinates
  // below right() and bottom().
  EXPECT_FALSE(rect.contains(65534, 15));
  // Two 10 by 10 squares offset by 5 overlap in the 5 by 5 square at (5, 5), and disjoint
  // rectangles give an empty one.
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersection(Rect{5, 5, 10, 10})), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE((Rect{0, 0, 3, 3}.intersection(Rect{5, 5, 2, 2})).is_empty());
}

TEST(TuiLayout, SizesFollowThePriorities) {
  struct Case {
    const char* name;
    std::vector<Constraint> constraints;
    std::uint16_t total;
    std::vector<std::uint16_t> expected;
  };
  const auto L = Constraint::length;
  const auto Min = Constraint::min;
  const auto Max = Constraint::max;
  const auto P = Constraint::percentage;
  const auto F = Constraint::fill;
  // Traced priorities. At 12 rows Min(10) keeps its 10 and the two rows left are shared as 1 and
  // 1. In {L(100), L(1), Min(20)} over 100 the minimum takes 20 first, and the 80 left are cut
  // from the largest length, giving 79 and 1. {F(1), L(10), F(2)} shares the 40 left as 13.33 and
  // 26.67, rounded to 13 and 27.
  const Case cases[] = {
      {"frame at 24 rows", {L(3), Min(10), L(3)}, 24, {3, 18, 3}},
      {"frame at 16 rows", {L(3), Min(10), L(3)}, 16, {3, 10, 3}},
      {"frame at 12 rows: the minimum first, lengths levelled", {L(3), Min(10), L(3)}, 12,
       {1, 10, 1}},
      {"frame at 5 rows", {L(3), Min(10), L(3)}, 5, {0, 5, 0}},
      {"frame at 0 rows", {L(3), Min(10), L(3)}, 0, {0, 0, 0}},
      {"sidebar and content", {L(20), Min(40)}, 76, {20, 56}},
      {"content narrower than its minimum", {L(20), Min(40)}, 50, {10, 40}},
      {"largest length is cut first", {L(100), L(1), Min(20)}, 100, {79, 1, 20}},
      {"minimum before lengths", {Min(20), L(1), L(100)}, 100, {20, 1, 79}},
      {"minimums in order when they do not fit", {L(3), Min(4), L(1), Min(4)}, 7, {0, 4, 0, 3}},
      {"one cell", {Min(1), L(0), Min(1)}, 1, {1, 0, 0}},
      {"min grows, max stays", {Min(25), L(25), Max(25)}, 100, {50, 25, 25}},
      {"max stays, min grows", {Max(25), L(25), Min(25)}, 100, {25, 25, 50}},
      {"lengths leave the rest empty", {L(25), L(25), L(25)}, 100, {25, 25, 25}},
      {"percentage and ratio of the whole", {P(25), L(25), Constraint::ratio(1, 4)}, 100,
       {25, 25, 25}},
      {"fills by weight", {F(1), F(2), F(1), F(1)}, 100, {20, 40, 20, 20}},
      {"fills around a length, rounded at the edges", {F(1), L(10), F(2)}, 50, {13, 10, 27}},
      {"content layout", {L(4), Min(8), L(4)}, 20, {4, 12, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tui::solve_sizes(c.constraints, c.total, 0), c.expected) << c.name;
  }
}

TEST(TuiLayout, SplitPacksFromTheStartInsideTheArea) {
  const Rect area{5, 2, 30, 12};
  const auto rows = Layout::vertical({Constraint::length(3), Constraint::min(10),
                                      Constraint::length(3)})
                        .split(area);
  // Height 12 gives sizes 1, 10 and 1, as in the 12-row case, stacked from y 2 at offsets 2, 3 and
  // 13.
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], (Rect{5, 2, 30, 1}));
  EXPECT_EQ(rows[1], (Rect{5, 3, 30, 10}));
  EXPECT_EQ(rows[2], (Rect{5, 13, 30, 1}));

  const auto columns =
      Layout::horizontal({Constraint::length(20), Constraint::min(40)}).split(Rect{0, 3, 76, 18});
  EXPECT_EQ(columns[0], (Rect{0, 3, 20, 18}));
  EXPECT_EQ(columns[1], (Rect{20, 3, 56, 18}));
  EXPECT_EQ(columns[1].shrink(1), (Rect{21, 4, 54, 16}));
}

TEST(TuiLayout, SpacingIsReservedBetweenPieces) {
  struct Case {
    std::uint16_t width;
    Rect first;
    Rect second;
  };
  // Two Length(4) pieces with one spacing column. At width 7 each gets 3 and x 3 stays blank. At
  // width 1 the spacing takes the only column, so both pieces are empty and the second starts past
  // it at x 1.
  const Case cases[] = {
      {7, {0, 0, 3, 1}, {4, 0, 3, 1}},
      {4, {0, 0, 2, 1}, {3, 0, 1, 1}},
      {1, {0, 0, 0, 1}, {1, 0, 0, 1}},
      {0, {0, 0, 0, 1}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const auto pieces = Layout::horizontal({Constraint::length(4), Constraint::length(4)})
                            .spacing(1)
                            .split(Rect{0, 0, c.width, 1});
    EXPECT_EQ(pieces[0], c.first) << c.width;
    EXPECT_EQ(pieces[1], c.second) << c.width;
  }
}

TEST(TuiLayout, PiecesNeverLeaveTheArea) {
  for (std::uint16_t size : {0, 1, 2, 7, 15, 16, 17, 40}) {
    // The area starts at x 65520, so for sizes above 15 its right edge is cut at 65535. Every
    // piece must still lie inside, which makes its intersection with the area the piece itself.
    const Rect area{65520, 100, size, size};
    for (const auto& layout :
         {Layout::vertical({Constraint::length(3), Constraint::min(10), Constraint::length(3)}),
          Layout::horizontal({Constraint::percentage(70), Constraint::fill(1),
                              Constraint::max(9)})}) {
      for (const Rect& piece : layout.split(area)) {
        EXPECT_EQ(piece.intersection(area), piece) << size;
      }
    }
  }
}

}  // namespace
