#include "tui/buffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace tui {

namespace {

/// Cells hold printable graphemes only, so one byte means one column.
std::size_t symbol_width(const std::string& symbol) {
  return symbol.size() == 1 ? 1 : display_width(symbol);
}

/// A symbol of three bytes (box drawing, bullets and most other characters
/// of the Basic Multilingual Plane) with the NUL that ends every string, as
/// one word.
std::uint32_t word_of(const std::string& symbol) {
  std::uint32_t word = 0;
  std::memcpy(&word, symbol.data(), sizeof word);  // size() is 3: the bytes and the NUL
  return word;
}

/// Symbols are a few bytes long: compared in place, without a call.
bool same_symbol(const std::string& a, const std::string& b) {
  const std::size_t size = a.size();
  if (size != b.size()) {
    return false;
  }
  if (size == 3) {
    return word_of(a) == word_of(b);
  }
  const char* first = a.data();
  const char* second = b.data();
  for (std::size_t i = 0; i < size; ++i) {
    if (first[i] != second[i]) {
      return false;
    }
  }
  return true;
}

/// Remembers the width of the last multi-byte symbol: borders are long runs
/// of one symbol.
class WidthCache {
 public:
  std::size_t width(const std::string& symbol) {
    if (symbol.size() == 1) {
      return 1;
    }
    if (symbol.size() == 3) {
      const std::uint32_t word = word_of(symbol);
      if (word != last_word_) {
        last_word_ = word;
        word_width_ = display_width(symbol);
      }
      return word_width_;
    }
    if (!same_symbol(symbol, last_)) {
      last_ = symbol;
      width_ = display_width(symbol);
    }
    return width_;
  }

 private:
  std::uint32_t last_word_ = 0;  // no three-byte symbol starts with a NUL
  std::size_t word_width_ = 1;
  std::string last_;
  std::size_t width_ = 1;
};

/// A colour as one word, compared at once.
std::uint32_t packed(const Color& color) { return std::bit_cast<std::uint32_t>(color); }

/// Same colours and attributes.
bool same_look(const Cell& a, const Cell& b) {
  return packed(a.fg) == packed(b.fg) && packed(a.bg) == packed(b.bg) && a.attrs == b.attrs;
}

}  // namespace

// Kept out of line: inlined into the callers, GCC 12 warns falsely about
// overlapping copies. Emptied and refilled: cheaper than `assign`, which
// guards against overlapping copies that cannot happen here.
[[gnu::noipa]] void Cell::assign_symbol(std::string_view grapheme) {
  if (grapheme.empty()) {
    grapheme = " ";
  }
  symbol.clear();
  symbol.append(grapheme.data(), grapheme.size());
}

Style Cell::style() const {
  Style style;
  style.foreground = fg;
  style.background = bg;
  style.add_attrs = attrs;
  return style;
}

void Cell::reset() {
  // Whatever the symbol holds, an empty one included.
  if (symbol.size() == 1) {
    symbol[0] = ' ';
  } else {
    assign_symbol(" ");
  }
  fg = Color::reset();
  bg = Color::reset();
  attrs = 0;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) { return cells_.at(index(x, y)); }

const Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) const { return cells_.at(index(x, y)); }

Cell* Buffer::cell_at(std::uint16_t x, std::uint16_t y) {
  return area_.contains(x, y) ? &cells_[index(x, y)] : nullptr;
}

void Buffer::set_style(const Rect& area, const Style& style) {
  if (style == Style{}) {
    return;
  }
  const Rect clipped = area.intersection(area_);
  const std::uint16_t bottom = clipped.bottom();
  for (std::uint16_t y = clipped.y; y < bottom; ++y) {
    Cell* row = &cells_[index(clipped.x, y)];
    for (std::uint16_t i = 0; i < clipped.width; ++i) {
      row[i].set_style(style);
    }
  }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t max_width) {
  if (!area_.contains(x, y)) {
    return x;
  }
  std::uint32_t remaining = std::min<std::uint32_t>(max_width, area_.right() - x);
  std::uint16_t column = x;
  for_each_grapheme(text, scratch_, [&](const Grapheme& grapheme) {
    if (grapheme.width == 0) {
      return true;  // draws nothing
    }
    if (grapheme.width > remaining) {
      return false;  // the rest of the text lies beyond the edge
    }
    Cell& first = cells_[index(column, y)];
    first.set_symbol(grapheme.symbol);
    first.set_style(style);
    // The cells a wide grapheme covers hold a blank, so that whatever was
    // there cannot show through when the grapheme is replaced later.
    for (std::uint16_t i = 1; i < grapheme.width; ++i) {
      Cell& covered = cells_[index(static_cast<std::uint16_t>(column + i), y)];
      covered.set_symbol(" ");
      covered.set_style(style);
    }
    column = static_cast<std::uint16_t>(column + grapheme.width);
    remaining -= grapheme.width;
    return true;
  });
  return column;
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  return set_spans(x, y, line.spans, line.style, max_width);
}

std::uint16_t Buffer::set_spans(std::uint16_t x, std::uint16_t y, const std::vector<Span>& spans,
                                const Style& base, std::uint16_t max_width) {
  std::uint16_t column = x;
  for (const Span& span : spans) {
    const std::uint16_t used = static_cast<std::uint16_t>(column - x);
    if (used >= max_width) {
      break;
    }
    column = set_string(column, y, span.content, base.patch(span.style),
                        static_cast<std::uint16_t>(max_width - used));
  }
  return column;
}

void Buffer::reset() {
  for (Cell& cell : cells_) {
    cell.reset();
  }
}

void Buffer::resize(const Rect& area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string text;
  if (y < area_.y || y >= area_.bottom()) {
    return text;
  }
  std::size_t skip = 0;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) {
    const Cell& current = cells_[index(x, y)];
    if (skip > 0) {
      --skip;
      continue;
    }
    text += current.symbol;
    const std::size_t width = symbol_width(current.symbol);
    skip = width > 0 ? width - 1 : 0;
  }
  return text;
}

std::vector<std::string> Buffer::rows() const {
  std::vector<std::string> all;
  all.reserve(area_.height);
  for (std::uint16_t y = area_.y; y < area_.bottom(); ++y) {
    all.push_back(row_text(y));
  }
  return all;
}

Style Buffer::style_at(std::uint16_t x, std::uint16_t y) const { return cell(x, y).style(); }

void diff(const Buffer& previous, const Buffer& next, std::vector<CellUpdate>& updates) {
  updates.clear();
  const Rect& area = next.area();
  if (previous.area() != area) {
    return;
  }
  // `invalidated`: cells the previous frame's wide graphemes (or the
  // current ones) may have disturbed; `skip`: cells the current frame's wide
  // grapheme covers.
  std::size_t invalidated = 0;
  std::size_t skip = 0;
  const Cell* next_cells = next.cells_.data();
  const Cell* previous_cells = previous.cells_.data();
  WidthCache widths;
  std::size_t index = 0;
  const std::uint16_t bottom = area.bottom();
  const std::uint16_t right = area.right();
  for (std::uint16_t y = area.y; y < bottom; ++y) {
    for (std::uint16_t x = area.x; x < right; ++x, ++index) {
      const Cell& current = next_cells[index];
      const Cell& before = previous_cells[index];
      if (current.symbol.size() == 1 && before.symbol.size() == 1) {
        // Both one column wide: the common case.
        if (skip == 0 && (invalidated > 0 || current.symbol[0] != before.symbol[0] ||
                          !same_look(current, before))) {
          updates.push_back(CellUpdate{x, y, &current});
        }
        skip = 0;
        invalidated = invalidated > 0 ? invalidated - 1 : 0;
        continue;
      }
      const bool same = same_symbol(current.symbol, before.symbol);
      if (skip == 0 && (invalidated > 0 || !same || !same_look(current, before))) {
        updates.push_back(CellUpdate{x, y, &current});
      }
      const std::size_t current_width = widths.width(current.symbol);
      skip = current_width > 0 ? current_width - 1 : 0;
      const std::size_t affected =
          same ? current_width : std::max(current_width, widths.width(before.symbol));
      invalidated = std::max(affected, invalidated);
      invalidated = invalidated > 0 ? invalidated - 1 : 0;
    }
  }
}

}  // namespace tui
