#include "tui/buffer.h"

#include <algorithm>

namespace tui {

namespace {

/// Cells hold printable graphemes only, so one byte means one column.
std::size_t symbol_width(const std::string& symbol) {
  return symbol.size() == 1 ? 1 : display_width(symbol);
}

}  // namespace

void Cell::set_style(const Style& style) {
  if (style.foreground) {
    fg = *style.foreground;
  }
  if (style.background) {
    bg = *style.background;
  }
  attrs = static_cast<Attrs>((attrs | style.add_attrs) & ~style.remove_attrs);
}

Style Cell::style() const {
  Style style;
  style.foreground = fg;
  style.background = bg;
  style.add_attrs = attrs;
  return style;
}

void Cell::reset() {
  symbol.assign(1, ' ');
  fg = Color::reset();
  bg = Color::reset();
  attrs = 0;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) { return cells_.at(index(x, y)); }

const Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) const {
  return cells_.at(index(x, y));
}

Cell* Buffer::cell_at(std::uint16_t x, std::uint16_t y) {
  return area_.contains(x, y) ? &cells_[index(x, y)] : nullptr;
}

void Buffer::set_style(const Rect& area, const Style& style) {
  const Rect clipped = area.intersection(area_);
  for (std::uint16_t y = clipped.y; y < clipped.bottom(); ++y) {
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
  bool stopped = false;
  for_each_grapheme(text, scratch_, [&](const Grapheme& grapheme) {
    if (stopped || grapheme.width > remaining) {
      stopped = true;
      return;
    }
    Cell& first = cells_[index(column, y)];
    first.symbol.assign(grapheme.symbol);
    first.set_style(style);
    // The cells a wide grapheme covers hold a blank, so that whatever was
    // there cannot show through when the grapheme is replaced later.
    for (std::uint16_t i = 1; i < grapheme.width; ++i) {
      Cell& covered = cells_[index(static_cast<std::uint16_t>(column + i), y)];
      covered.symbol.assign(1, ' ');
      covered.set_style(style);
    }
    column = static_cast<std::uint16_t>(column + grapheme.width);
    remaining -= grapheme.width;
  });
  return column;
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  std::uint16_t column = x;
  for (const Span& span : line.spans) {
    const std::uint16_t used = static_cast<std::uint16_t>(column - x);
    if (used >= max_width) {
      break;
    }
    column = set_string(column, y, span.content, line.style.patch(span.style),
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
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const Cell& current = next.cell(x, y);
      const Cell& before = previous.cell(x, y);
      if (skip == 0 && (invalidated > 0 || !(current == before))) {
        updates.push_back(CellUpdate{x, y, &current});
      }
      const std::size_t current_width = symbol_width(current.symbol);
      skip = current_width > 0 ? current_width - 1 : 0;
      const std::size_t affected = std::max(current_width, symbol_width(before.symbol));
      invalidated = std::max(affected, invalidated);
      invalidated = invalidated > 0 ? invalidated - 1 : 0;
    }
  }
}

}  // namespace tui
