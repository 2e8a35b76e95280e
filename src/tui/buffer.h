#pragma once
// The cell buffer a frame is drawn into, and its comparison with the last
// frame.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/layout.h"
#include "tui/style.h"
#include "tui/text.h"

namespace tui {

/// One terminal cell: a grapheme (one blank by default) with its colours and
/// attributes. A cell right of a wide grapheme holds a blank that the wide
/// grapheme covers.
struct Cell {
  std::string symbol = " ";
  Color fg;
  Color bg;
  Attrs attrs = 0;

  /// Applies `style` over the cell's colours and attributes.
  void set_style(const Style& style) {
    if (style.foreground) {
      fg = *style.foreground;
    }
    if (style.background) {
      bg = *style.background;
    }
    attrs = static_cast<Attrs>((attrs | style.add_attrs) & ~style.remove_attrs);
  }
  /// Sets the symbol (a printable grapheme); an empty one leaves a blank,
  /// so that the cell always holds a grapheme.
  void set_symbol(std::string_view grapheme) {
    if (grapheme.size() == 1 && symbol.size() == 1) {
      symbol[0] = grapheme[0];  // the common case, without a call
    } else {
      assign_symbol(grapheme);
    }
  }
  /// The cell's look as a style with every colour named.
  [[nodiscard]] Style style() const;
  [[nodiscard]] bool has(Attr attr) const { return (attrs & bits(attr)) != 0; }
  /// Back to a blank in the terminal's default colours.
  void reset();
  bool operator==(const Cell&) const = default;

 private:
  void assign_symbol(std::string_view grapheme);
};

/// A rectangle of cells. Every write is clipped to the buffer's area.
class Buffer {
 public:
  Buffer() = default;
  /// A buffer of blank cells covering `area`.
  explicit Buffer(Rect area);

  [[nodiscard]] const Rect& area() const { return area_; }

  /// The cell at absolute position (`x`, `y`), which must lie in the area.
  [[nodiscard]] Cell& cell(std::uint16_t x, std::uint16_t y);
  [[nodiscard]] const Cell& cell(std::uint16_t x, std::uint16_t y) const;
  /// The cell at (`x`, `y`), or nullptr outside the area.
  [[nodiscard]] Cell* cell_at(std::uint16_t x, std::uint16_t y);

  /// Applies `style` to every cell of `area` inside the buffer.
  void set_style(const Rect& area, const Style& style);

  /// Writes the graphemes of `text` from (`x`, `y`) rightwards in `style`,
  /// using at most `max_width` columns and never passing the buffer's right
  /// edge; a grapheme that would not fit whole ends the write. Returns the
  /// column after the last grapheme written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style, std::uint16_t max_width = 0xFFFF);
  /// Writes the spans of `line` like `set_string`, each span in the line's
  /// style patched with its own. Returns the column after the last grapheme.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width = 0xFFFF);
  /// Writes `spans` like `set_line`, each span in `base` patched with its
  /// own style.
  std::uint16_t set_spans(std::uint16_t x, std::uint16_t y, const std::vector<Span>& spans,
                          const Style& base, std::uint16_t max_width = 0xFFFF);

  /// Every cell back to a blank in default colours.
  void reset();
  /// A blank buffer over `area`.
  void resize(const Rect& area);

  /// The text of row `y` (absolute): every cell's symbol, the blanks covered
  /// by a wide grapheme left out, so a row reads as it shows.
  [[nodiscard]] std::string row_text(std::uint16_t y) const;
  /// The text of every row, top to bottom.
  [[nodiscard]] std::vector<std::string> rows() const;
  /// The look of the cell at (`x`, `y`) as a style with every colour named.
  [[nodiscard]] Style style_at(std::uint16_t x, std::uint16_t y) const;

 private:
  friend void diff(const Buffer& previous, const Buffer& next,
                   std::vector<struct CellUpdate>& updates);

  [[nodiscard]] std::size_t index(std::uint16_t x, std::uint16_t y) const {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }

  Rect area_;
  std::vector<Cell> cells_;
  std::string scratch_;
};

/// One cell to write to the terminal.
struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  const Cell* cell = nullptr;
};

/// The cells of `next` that differ from `previous` (same area), in reading
/// order. The blanks covered by a wide grapheme are never listed; a cell
/// that a wide grapheme of `previous` covered is listed again.
void diff(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& updates);

}  // namespace tui
