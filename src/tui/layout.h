#pragma once
// Rectangles and the splitting of an area by constraints.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tui {

/// A terminal size in cells.
struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Size&) const = default;
};

/// A rectangle of cells; coordinates never pass 65535.
struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  [[nodiscard]] std::uint32_t area() const { return std::uint32_t{width} * height; }
  [[nodiscard]] bool is_empty() const { return width == 0 || height == 0; }
  [[nodiscard]] std::uint16_t left() const { return x; }
  [[nodiscard]] std::uint16_t top() const { return y; }
  /// One past the last column, saturated at 65535.
  [[nodiscard]] std::uint16_t right() const;
  /// One past the last row, saturated at 65535.
  [[nodiscard]] std::uint16_t bottom() const;
  [[nodiscard]] bool contains(std::uint16_t column, std::uint16_t row) const;
  /// The cells both rectangles cover (empty, at the clamped corner, when
  /// they do not meet).
  [[nodiscard]] Rect intersection(const Rect& other) const;
  /// `n` cells taken from every side: the position moves right and down by
  /// `n` (saturating at 65535) and the width and height lose 2n (never below
  /// 0). `shrink(1)` is the inset of the content areas.
  [[nodiscard]] Rect shrink(std::uint16_t n = 1) const;

  bool operator==(const Rect&) const = default;
};

/// One constraint of a split.
struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Max, Percentage, Ratio, Fill };
  Kind kind = Kind::Length;
  std::uint32_t value = 0;        ///< cells, percent, numerator or fill weight
  std::uint32_t denominator = 1;  ///< for Ratio

  static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n, 1}; }
  static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n, 1}; }
  static constexpr Constraint max(std::uint16_t n) { return {Kind::Max, n, 1}; }
  static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p, 1}; }
  static constexpr Constraint ratio(std::uint32_t num, std::uint32_t den) {
    return {Kind::Ratio, num, den};
  }
  static constexpr Constraint fill(std::uint16_t weight) { return {Kind::Fill, weight, 1}; }
  bool operator==(const Constraint&) const = default;
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

/// Splits an area along one direction by a list of constraints; the pieces
/// are packed from the start of the area, with `spacing` cells between them.
///
/// The sizes follow the priorities of ratatui's constraint solver, computed
/// directly instead of by a general solver:
///  1. The spacing between pieces is reserved first.
///  2. Every Min gets its minimum, in order; when even the minimums do not
///     fit, the earlier ones are served first and the later ones get what is
///     left (possibly nothing).
///  3. Then the Lengths, then the Percentages (of the whole span), then the
///     Ratios (of the whole span), then the Maxes get their wanted size. When
///     one of these groups does not fit in what is left, its pieces are
///     levelled: the largest are cut first, so that the sizes stay as even as
///     the wanted sizes allow (Length 100, Length 1 and Min 20 in 100 cells
///     give 79, 1 and 20; Length 3, Min 10 and Length 3 in 12 give 1, 10, 1).
///  4. Space still left grows the Fill and Min pieces, so that their final
///     sizes follow their weights (Min counts as weight 1) without any of
///     them shrinking below what it already has. A Max never grows past its
///     value. Without Fill or Min pieces the rest stays empty at the end.
///  5. Piece edges are rounded to whole cells (halves away from zero), and
///     every piece lies inside the area.
class Layout {
 public:
  Layout(Direction direction, std::vector<Constraint> constraints)
      : direction_(direction), constraints_(std::move(constraints)) {}

  static Layout vertical(std::initializer_list<Constraint> constraints) {
    return {Direction::Vertical, constraints};
  }
  static Layout horizontal(std::initializer_list<Constraint> constraints) {
    return {Direction::Horizontal, constraints};
  }
  static Layout vertical(std::vector<Constraint> constraints) {
    return {Direction::Vertical, std::move(constraints)};
  }
  static Layout horizontal(std::vector<Constraint> constraints) {
    return {Direction::Horizontal, std::move(constraints)};
  }

  Layout& spacing(std::uint16_t cells) {
    spacing_ = cells;
    return *this;
  }

  /// One rectangle per constraint, in order, all inside `area`.
  [[nodiscard]] std::vector<Rect> split(const Rect& area) const;

 private:
  Direction direction_;
  std::vector<Constraint> constraints_;
  std::uint16_t spacing_ = 0;
};

/// Sizes of the pieces of a span of `total` cells under `constraints` with
/// `spacing` between them (the one-dimensional core of `Layout::split`).
std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints,
                                       std::uint16_t total, std::uint16_t spacing);

}  // namespace tui
