#pragma once
// Widgets: block, paragraph, list and table. Each draws into a rectangle of
// a buffer and never outside it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tui/buffer.h"
#include "tui/layout.h"
#include "tui/style.h"
#include "tui/text.h"

namespace tui {

/// Sides of a block that carry a border, as bits.
enum class Borders : std::uint8_t {
  None = 0,
  Top = 1,
  Right = 2,
  Bottom = 4,
  Left = 8,
  All = 15,
};
constexpr Borders operator|(Borders a, Borders b) {
  return static_cast<Borders>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_side(Borders set, Borders side) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(side)) != 0;
}

/// Line sets for borders.
enum class BorderType : std::uint8_t {
  Plain,    ///< ┌ ┐ └ ┘ │ ─
  Rounded,  ///< ╭ ╮ ╰ ╯ │ ─
  Double,   ///< ╔ ╗ ╚ ╝ ║ ═
  Thick,    ///< ┏ ┓ ┗ ┛ ┃ ━
};

/// Blank cells between a block's borders and its content.
struct Padding {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;

  static constexpr Padding horizontal(std::uint16_t n) { return {n, n, 0, 0}; }
  static constexpr Padding vertical(std::uint16_t n) { return {0, 0, n, n}; }
  static constexpr Padding uniform(std::uint16_t n) { return {n, n, n, n}; }
  bool operator==(const Padding&) const = default;
};

/// A frame around an area: borders on chosen sides, a title on the top edge
/// at the left, padding, and a style that fills the whole area.
class Block {
 public:
  Block() = default;
  /// A block with borders on all four sides.
  static Block bordered() { return Block().borders(Borders::All); }

  Block& borders(Borders sides) {
    borders_ = sides;
    return *this;
  }
  Block& border_type(BorderType type) {
    border_type_ = type;
    return *this;
  }
  /// Style of the border cells, applied over the block's style.
  Block& border_style(const Style& style) {
    border_style_ = style;
    return *this;
  }
  /// The title, drawn over the top border (or the top row) at the left,
  /// patched over what is beneath it.
  Block& title(Line line) {
    title_ = std::move(line);
    return *this;
  }
  /// A style applied under the title's own styles.
  Block& title_style(const Style& style) {
    title_style_ = style;
    return *this;
  }
  /// A style applied to every cell of the block's area, borders included.
  Block& style(const Style& style) {
    style_ = style;
    return *this;
  }
  Block& padding(const Padding& padding) {
    padding_ = padding;
    return *this;
  }

  /// The area left for content: inside the borders and the padding.
  [[nodiscard]] Rect inner(const Rect& area) const;
  void render(const Rect& area, Buffer& buffer) const;

 private:
  Borders borders_ = Borders::None;
  BorderType border_type_ = BorderType::Plain;
  Style border_style_;
  std::optional<Line> title_;
  Style title_style_;
  Style style_;
  Padding padding_;
};

/// Word wrapping of a paragraph; `trim` drops the blanks that would start a
/// continuation row.
struct Wrap {
  bool trim = false;
};

/// Lines of styled text, optionally in a block, cut at the right edge or
/// wrapped at word boundaries, aligned left, centred or right.
class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}

  Paragraph& block(Block block) {
    block_ = std::move(block);
    return *this;
  }
  /// A style applied to the whole area (under the text's own styles).
  Paragraph& style(const Style& style) {
    style_ = style;
    return *this;
  }
  Paragraph& wrap(Wrap wrap) {
    wrap_ = wrap;
    return *this;
  }
  Paragraph& alignment(Alignment alignment) {
    alignment_ = alignment;
    return *this;
  }
  /// Skips the first `rows` rows of the laid-out text.
  Paragraph& scroll(std::uint16_t rows) {
    scroll_ = rows;
    return *this;
  }

  void render(const Rect& area, Buffer& buffer) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Style style_;
  std::optional<Wrap> wrap_;
  Alignment alignment_ = Alignment::Left;
  std::uint16_t scroll_ = 0;
};

/// Draws `text` in `style` on the first row of `area`, as a paragraph of
/// that one line without wrapping would: cut at the right edge, so that
/// nothing after the first grapheme that does not fit is drawn. The text is
/// read only as far as it shows, and never copied: for long texts that a
/// caller keeps, such as a typed field.
void render_cut_text(std::string_view text, const Style& style, const Rect& area, Buffer& buffer);

/// One line per item, top to bottom, cut at the right edge; no selection.
class List {
 public:
  explicit List(std::vector<Line> items) : items_(std::move(items)) {}

  List& block(Block block) {
    block_ = std::move(block);
    return *this;
  }
  List& style(const Style& style) {
    style_ = style;
    return *this;
  }

  void render(const Rect& area, Buffer& buffer) const;

 private:
  std::vector<Line> items_;
  std::optional<Block> block_;
  Style style_;
};

/// One table row: a line per cell and a style for the whole row.
struct Row {
  std::vector<Line> cells;
  Style style;
  std::uint16_t height = 1;
  std::uint16_t bottom_margin = 0;

  Row() = default;
  Row(std::vector<Line> row_cells, Style row_style = {})  // NOLINT: implicit
      : cells(std::move(row_cells)), style(row_style) {}
};

/// Rows of cells in columns sized by constraints, with an optional header
/// row; each cell is cut at its column's width. No selection, no scrolling.
class Table {
 public:
  Table(std::vector<Row> rows, std::vector<Constraint> widths)
      : rows_(std::move(rows)), widths_(std::move(widths)) {}

  Table& header(Row row) {
    header_ = std::move(row);
    return *this;
  }
  Table& block(Block block) {
    block_ = std::move(block);
    return *this;
  }
  Table& style(const Style& style) {
    style_ = style;
    return *this;
  }
  /// Blank columns between two columns (1 by default).
  Table& column_spacing(std::uint16_t cells) {
    column_spacing_ = cells;
    return *this;
  }

  void render(const Rect& area, Buffer& buffer) const;

 private:
  std::vector<Row> rows_;
  std::vector<Constraint> widths_;
  std::optional<Row> header_;
  std::optional<Block> block_;
  Style style_;
  std::uint16_t column_spacing_ = 1;
};

}  // namespace tui
