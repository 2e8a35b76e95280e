#include "tui/widgets.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/utf8.h"

namespace tui {

namespace {

struct LineSet {
  std::string_view top_left;
  std::string_view top_right;
  std::string_view bottom_left;
  std::string_view bottom_right;
  std::string_view vertical;
  std::string_view horizontal;
};

const LineSet& line_set(BorderType type) {
  static const LineSet plain{"┌", "┐", "└", "┘", "│", "─"};
  static const LineSet rounded{"╭", "╮", "╰", "╯", "│", "─"};
  static const LineSet double_lines{"╔", "╗", "╚", "╝", "║", "═"};
  static const LineSet thick{"┏", "┓", "┗", "┛", "┃", "━"};
  switch (type) {
    case BorderType::Rounded:
      return rounded;
    case BorderType::Double:
      return double_lines;
    case BorderType::Thick:
      return thick;
    case BorderType::Plain:
      break;
  }
  return plain;
}

std::uint16_t sub(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

void put(Cell& cell, std::string_view symbol, const Style& style) {
  cell.set_symbol(symbol);
  cell.set_style(style);
}

/// Draws `line` on the first row of `area`: the line's style over the whole
/// row, the spans aligned and cut at the right edge.
void render_line(const Line& line, const Rect& target, Buffer& buffer, Alignment fallback) {
  const Rect area = target.intersection(buffer.area());
  if (area.is_empty()) {
    return;
  }
  const Rect row{area.x, area.y, area.width, 1};
  buffer.set_style(row, line.style);
  const std::size_t width = line.width_up_to(area.width);
  std::uint16_t offset = 0;
  if (width < area.width) {
    const auto spare = static_cast<std::uint16_t>(area.width - width);
    switch (line.alignment.value_or(fallback)) {
      case Alignment::Center:
        offset = static_cast<std::uint16_t>(spare / 2);
        break;
      case Alignment::Right:
        offset = spare;
        break;
      case Alignment::Left:
        break;
    }
  }
  // The line style is already on the row.
  buffer.set_spans(static_cast<std::uint16_t>(area.x + offset), area.y, line.spans, Style{},
                   static_cast<std::uint16_t>(area.width - offset));
}

// --- paragraph layout --------------------------------------------------------

/// One grapheme of a paragraph line; its symbol lives in the line's arena,
/// its style in the line's style table.
struct StyledGrapheme {
  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  std::uint16_t width = 0;
  std::uint16_t style = 0;
  bool blank = false;
};

/// A paragraph line broken into graphemes, and the rows it was laid out in:
/// each row is a run of `indices` (grapheme numbers).
struct LaidOutLine {
  std::string arena;
  std::vector<StyledGrapheme> items;
  std::vector<Style> styles;
  Alignment alignment = Alignment::Left;
  std::vector<std::uint32_t> indices;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // [begin, end) of indices

  [[nodiscard]] std::string_view symbol(const StyledGrapheme& g) const {
    return std::string_view(arena).substr(g.offset, g.length);
  }
  void clear() {
    arena.clear();
    items.clear();
    styles.clear();
    indices.clear();
    rows.clear();
  }
  /// Ends a row made of `row`'s graphemes.
  void push_row(const std::vector<std::uint32_t>& row) {
    const auto begin = static_cast<std::uint32_t>(indices.size());
    indices.insert(indices.end(), row.begin(), row.end());
    rows.emplace_back(begin, static_cast<std::uint32_t>(indices.size()));
  }
};

bool is_blank(std::string_view symbol) {
  if (symbol.size() == 1) {
    return symbol[0] == ' ';  // control characters never get here
  }
  if (symbol == "\u00A0") {
    return false;  // a no-break space joins words
  }
  if (symbol == "\u200B") {
    return true;  // a zero-width space is where a word may break
  }
  std::size_t pos = 0;
  while (pos < symbol.size()) {
    const support::utf8::Decoded d = support::utf8::decode(symbol.substr(pos));
    if (!d.valid || !support::utf8::is_white_space(d.code)) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

/// Breaks `line` into graphemes, for wrapping.
void collect(const Line& line, const Style& base, Alignment alignment, LaidOutLine& out,
             std::string& scratch) {
  out.clear();
  out.alignment = line.alignment.value_or(alignment);
  const Style line_style = base.patch(line.style);
  for (const Span& span : line.spans) {
    const auto style = static_cast<std::uint16_t>(out.styles.size());
    out.styles.push_back(line_style.patch(span.style));
    for_each_grapheme(span.content, scratch, [&](const Grapheme& grapheme) {
      StyledGrapheme item;
      item.offset = static_cast<std::uint32_t>(out.arena.size());
      item.length = static_cast<std::uint16_t>(grapheme.symbol.size());
      item.width = grapheme.width;
      item.style = style;
      item.blank =
          grapheme.symbol.size() == 1 ? grapheme.symbol[0] == ' ' : is_blank(grapheme.symbol);
      out.arena.append(grapheme.symbol);
      out.items.push_back(item);
    });
  }
}

/// Working lists of the word wrapper, kept between lines.
struct WrapScratch {
  std::vector<std::uint32_t> pending;
  std::vector<std::uint32_t> word;
  std::vector<std::uint32_t> blanks;  // a queue: live from `blanks_head`
  std::vector<std::uint32_t> row;
};

/// Word wrapping: words move whole to the next row when they do not fit,
/// words wider than a row are broken, and with `trim` the blanks that would
/// start a continuation row are dropped. No row is wider than `max`, and
/// every grapheme but those blanks and the ones wider than `max` lands on a
/// row, in order.
void word_wrap(LaidOutLine& line, std::uint16_t max, bool trim, WrapScratch& scratch) {
  // A line that fits is one row: whole, or without its leading blanks.
  std::uint32_t total = 0;
  for (const StyledGrapheme& g : line.items) {
    total += g.width;
  }
  if (total <= max) {
    std::vector<std::uint32_t>& row = scratch.row;
    row.clear();
    std::uint32_t first = 0;
    if (trim) {
      while (first < line.items.size() && line.items[first].blank) {
        ++first;
      }
    }
    for (std::uint32_t i = first; i < line.items.size(); ++i) {
      row.push_back(i);
    }
    line.push_row(row);
    return;
  }
  std::vector<std::uint32_t>& pending = scratch.pending;
  std::vector<std::uint32_t>& word = scratch.word;
  std::vector<std::uint32_t>& blanks = scratch.blanks;
  pending.clear();
  word.clear();
  blanks.clear();
  std::size_t blanks_head = 0;
  std::uint32_t line_width = 0;
  std::uint32_t word_width = 0;
  std::uint32_t blank_width = 0;
  bool after_word = false;
  auto take_blanks = [&] {
    pending.insert(pending.end(), blanks.begin() + static_cast<std::ptrdiff_t>(blanks_head),
                   blanks.end());
  };
  auto clear_blanks = [&] {
    blanks.clear();
    blanks_head = 0;
  };

  for (std::uint32_t i = 0; i < line.items.size(); ++i) {
    const StyledGrapheme& g = line.items[i];
    const std::uint16_t w = g.width;
    if (w > max) {
      continue;
    }
    bool word_ended = after_word && g.blank;
    bool skip = false;
    // A row that this grapheme ends leaves the unfinished word alone on the
    // next row, where the word may no longer fit with the grapheme: then it
    // is broken there too, so that no row is ever wider than `max`.
    for (bool row_ended = false;;) {
      const bool alone = pending.empty();
      const bool overflow = alone && (trim ? (word_width + w > max || blank_width + w > max)
                                           : (word_width + blank_width + w > max));
      if (row_ended && !overflow) {
        break;
      }
      if (word_ended || overflow) {
        if (!pending.empty() || !trim) {
          take_blanks();
          line_width += blank_width;
        }
        pending.insert(pending.end(), word.begin(), word.end());
        line_width += word_width;
        clear_blanks();
        blank_width = 0;
        word.clear();
        word_width = 0;
      }
      const bool full = line_width >= max;
      // The row is finished when this grapheme would not fit on it any more
      // (counting its own width, so that a wide character never overhangs).
      const bool word_overflows = w > 0 && line_width + blank_width + word_width + w > max;
      if (!full && !word_overflows) {
        break;
      }
      std::uint32_t room = max > line_width ? max - line_width : 0;
      line.push_row(pending);
      pending.clear();
      line_width = 0;
      // Blanks that still fitted on the finished row end with it.
      while (blanks_head < blanks.size() && line.items[blanks[blanks_head]].width <= room) {
        const std::uint16_t bw = line.items[blanks[blanks_head]].width;
        blank_width -= bw;
        room -= bw;
        ++blanks_head;
      }
      if (g.blank && blanks_head == blanks.size()) {
        skip = true;
        break;
      }
      row_ended = true;
      word_ended = false;
    }
    if (skip) {
      continue;
    }
    if (g.blank) {
      blank_width += w;
      blanks.push_back(i);
    } else {
      word_width += w;
      word.push_back(i);
    }
    after_word = !g.blank;
  }
  const bool blanks_left = blanks_head < blanks.size();
  if (pending.empty() && word.empty() && blanks_left && trim) {
    line.push_row({});
  }
  if (!pending.empty() || !trim) {
    take_blanks();
  }
  pending.insert(pending.end(), word.begin(), word.end());
  if (!pending.empty()) {
    line.push_row(pending);
  }
  if (line.rows.empty()) {
    line.push_row({});
  }
}

/// Column where a row of `width` starts in `area_width` columns.
std::uint32_t row_offset(Alignment alignment, std::uint32_t width, std::uint32_t area_width) {
  switch (alignment) {
    case Alignment::Center: {
      const std::uint32_t half_area = area_width / 2U;
      const std::uint32_t half_line = width / 2U;
      return half_area > half_line ? half_area - half_line : 0;
    }
    case Alignment::Right:
      return area_width > width ? area_width - width : 0;
    case Alignment::Left:
      break;
  }
  return 0;
}

/// Draws a line made only of printable ASCII that takes one row (it fits,
/// or it is cut) straight into row `row` of `area`, as the general layout
/// would; false, drawing nothing, for any other line. `trim` is absent
/// without wrapping.
bool draw_plain_line(const Line& input, const Style& base, Alignment alignment,
                     std::optional<bool> trim, const Rect& area, std::uint16_t row,
                     Buffer& buffer) {
  // Characters are read up to one past the right edge: when that one is
  // printable ASCII too, every character before it is a grapheme of its
  // own, and nothing from it onwards can show on the row.
  std::uint32_t total = 0;
  std::uint32_t leading = 0;  // blanks before the first other character
  bool seen_other = false;
  for (const Span& span : input.spans) {
    for (const char c : span.content) {
      if (c < 0x20 || c > 0x7E) {
        return false;
      }
      if (!seen_other) {
        if (c == ' ') {
          ++leading;
        } else {
          seen_other = true;
        }
      }
      if (++total > area.width) {
        break;
      }
    }
    if (total > area.width) {
      break;
    }
  }
  if (trim.has_value() && total > area.width) {
    return false;  // needs real wrapping
  }
  const std::uint32_t skip = trim.value_or(false) ? leading : 0;
  const std::uint32_t width = std::min<std::uint32_t>(total - skip, area.width);
  std::uint32_t x = row_offset(alignment, width, area.width);
  Cell* cells = &buffer.cell(area.x, static_cast<std::uint16_t>(area.y + row));
  const Style line_style = base.patch(input.style);
  std::uint32_t position = 0;  // characters of the line passed so far
  for (const Span& span : input.spans) {
    const Style style = line_style.patch(span.style);
    for (const char c : span.content) {
      if (position++ < skip) {
        continue;
      }
      if (x >= area.width || position - skip > width) {
        return true;
      }
      Cell& cell = cells[x++];
      cell.set_symbol(std::string_view(&c, 1));
      cell.set_style(style);
    }
  }
  return true;
}

/// Draws text on row `row` of `area`, cut at the right edge: graphemes are
/// taken in order, and the first that does not fit in the columns left ends
/// the row, even when it is wider than the whole row. The text is read only
/// up to there (twice when it is not aligned left: once to measure the row).
/// `for_each_span(visit)` calls `visit(text, style)` for each run of text
/// in order, until `visit` returns false.
template <typename ForEachSpan>
void draw_cut(ForEachSpan&& for_each_span, Alignment alignment, const Rect& area, std::uint16_t row,
              Buffer& buffer, std::string& scratch) {
  const std::uint32_t max = area.width;
  // Calls `take(grapheme, style)` for each grapheme of the row; returns the
  // row's width.
  auto walk = [&](auto&& take) {
    std::uint32_t used = 0;
    bool full = false;
    for_each_span([&](std::string_view text, const Style& style) {
      for_each_grapheme(text, scratch, [&](const Grapheme& grapheme) {
        if (used + grapheme.width > max) {
          full = true;
          return false;
        }
        used += grapheme.width;
        take(grapheme, style);
        return true;
      });
      return !full;
    });
    return used;
  };
  std::uint32_t x = 0;
  if (alignment != Alignment::Left) {
    x = row_offset(alignment, walk([](const Grapheme&, const Style&) {}), max);
  }
  Cell* cells = &buffer.cell(area.x, static_cast<std::uint16_t>(area.y + row));
  walk([&](const Grapheme& grapheme, const Style& style) {
    if (grapheme.width == 0) {
      return;  // a zero-width space draws nothing
    }
    Cell& cell = cells[x];
    cell.set_symbol(grapheme.symbol);
    cell.set_style(style);
    x += grapheme.width;
  });
}

/// `input` cut at the right edge of row `row` of `area` (see `draw_cut`).
void draw_cut_line(const Line& input, const Style& base, Alignment alignment, const Rect& area,
                   std::uint16_t row, Buffer& buffer, std::string& scratch) {
  const Style line_style = base.patch(input.style);
  auto spans = [&](auto&& visit) {
    for (const Span& span : input.spans) {
      if (!visit(std::string_view(span.content), line_style.patch(span.style))) {
        return;
      }
    }
  };
  draw_cut(spans, alignment, area, row, buffer, scratch);
}

/// The part every widget with an optional block shares: clips `target` to
/// the buffer, lays `style` over it and draws the block. Returns the area
/// left for the content, empty when nothing of it is visible.
Rect draw_frame(const Rect& target, Buffer& buffer, const Style& style,
                const std::optional<Block>& block) {
  const Rect area = target.intersection(buffer.area());
  if (area.is_empty()) {
    return area;
  }
  buffer.set_style(area, style);
  if (!block) {
    return area;
  }
  block->render(area, buffer);
  return block->inner(area).intersection(area);
}

}  // namespace

// --- Block -------------------------------------------------------------------

Rect Block::inner(const Rect& area) const {
  Rect inner = area;
  if (has_side(borders_, Borders::Left)) {
    inner.x = std::min<std::uint16_t>(static_cast<std::uint16_t>(std::min(inner.x + 1, 0xFFFF)),
                                      inner.right());
    inner.width = sub(inner.width, 1);
  }
  if (has_side(borders_, Borders::Top) || title_) {
    inner.y = std::min<std::uint16_t>(static_cast<std::uint16_t>(std::min(inner.y + 1, 0xFFFF)),
                                      inner.bottom());
    inner.height = sub(inner.height, 1);
  }
  if (has_side(borders_, Borders::Right)) {
    inner.width = sub(inner.width, 1);
  }
  if (has_side(borders_, Borders::Bottom)) {
    inner.height = sub(inner.height, 1);
  }
  inner.x = static_cast<std::uint16_t>(std::min(inner.x + padding_.left, 0xFFFF));
  inner.y = static_cast<std::uint16_t>(std::min(inner.y + padding_.top, 0xFFFF));
  inner.width = sub(inner.width, std::uint32_t{padding_.left} + padding_.right);
  inner.height = sub(inner.height, std::uint32_t{padding_.top} + padding_.bottom);
  return inner;
}

void Block::render(const Rect& target, Buffer& buffer) const {
  const Rect area = target.intersection(buffer.area());
  if (area.is_empty()) {
    return;
  }
  buffer.set_style(area, style_);
  const LineSet& lines = line_set(border_type_);
  const std::uint16_t left = area.x;
  const std::uint16_t top = area.y;
  const auto right = static_cast<std::uint16_t>(area.right() - 1);
  const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
  // The area lies inside the buffer: its rows are written through pointers.
  Cell* const first_row = &buffer.cell(left, top);
  const std::size_t stride = buffer.area().width;
  auto row = [&](std::uint16_t y) {
    return first_row + static_cast<std::size_t>(y - top) * stride;
  };
  const auto last = static_cast<std::uint16_t>(area.width - 1);
  if (has_side(borders_, Borders::Left)) {
    for (std::uint16_t y = top; y <= bottom; ++y) {
      put(row(y)[0], lines.vertical, border_style_);
    }
  }
  if (has_side(borders_, Borders::Top)) {
    Cell* cells = row(top);
    for (std::uint16_t x = 0; x <= last; ++x) {
      put(cells[x], lines.horizontal, border_style_);
    }
  }
  if (has_side(borders_, Borders::Right)) {
    for (std::uint16_t y = top; y <= bottom; ++y) {
      put(row(y)[last], lines.vertical, border_style_);
    }
  }
  if (has_side(borders_, Borders::Bottom)) {
    Cell* cells = row(bottom);
    for (std::uint16_t x = 0; x <= last; ++x) {
      put(cells[x], lines.horizontal, border_style_);
    }
  }
  auto corner = [&](Borders a, Borders b, std::uint16_t x, std::uint16_t y,
                    std::string_view symbol) {
    if (has_side(borders_, a) && has_side(borders_, b)) {
      put(buffer.cell(x, y), symbol, border_style_);
    }
  };
  corner(Borders::Right, Borders::Bottom, right, bottom, lines.bottom_right);
  corner(Borders::Right, Borders::Top, right, top, lines.top_right);
  corner(Borders::Left, Borders::Bottom, left, bottom, lines.bottom_left);
  corner(Borders::Left, Borders::Top, left, top, lines.top_left);

  if (title_) {
    const std::uint16_t left_border = has_side(borders_, Borders::Left) ? 1 : 0;
    const std::uint16_t right_border = has_side(borders_, Borders::Right) ? 1 : 0;
    const Rect titles{static_cast<std::uint16_t>(area.x + left_border), top,
                      sub(area.width, std::uint32_t{left_border} + right_border), 1};
    if (!titles.is_empty()) {
      const auto width = static_cast<std::uint16_t>(
          std::min<std::size_t>(title_->width_up_to(titles.width), titles.width));
      const Rect title_area{titles.x, titles.y, width, 1};
      buffer.set_style(title_area, title_style_);
      render_line(*title_, title_area, buffer, Alignment::Left);
    }
  }
}

// --- Paragraph ---------------------------------------------------------------

void Paragraph::render(const Rect& target, Buffer& buffer) const {
  const Rect text_area = draw_frame(target, buffer, style_, block_);
  if (text_area.is_empty()) {
    return;
  }
  if (block_) {
    buffer.set_style(text_area, style_);  // over the block's own style
  }
  const std::uint32_t wanted = std::uint32_t{scroll_} + text_area.height;
  // Lines are laid out one at a time and their rows drawn at once, up to
  // the last row that shows.
  LaidOutLine line;
  WrapScratch scratch;
  std::string symbols;
  std::uint32_t row_number = 0;
  for (const Line& input : text_.lines) {
    if (row_number >= wanted) {
      break;
    }
    const Alignment alignment = input.alignment.value_or(text_.alignment.value_or(alignment_));
    if (row_number >= scroll_ &&
        draw_plain_line(input, text_.style, alignment,
                        wrap_ ? std::optional<bool>(wrap_->trim) : std::nullopt, text_area,
                        static_cast<std::uint16_t>(row_number - scroll_), buffer)) {
      ++row_number;
      continue;
    }
    if (!wrap_) {
      // Without wrapping every line is one row.
      if (row_number++ >= scroll_) {
        draw_cut_line(input, text_.style, alignment, text_area,
                      static_cast<std::uint16_t>(row_number - 1 - scroll_), buffer, symbols);
      }
      continue;
    }
    collect(input, text_.style, text_.alignment.value_or(alignment_), line, symbols);
    word_wrap(line, text_area.width, wrap_->trim, scratch);
    for (const auto& [begin, end] : line.rows) {
      if (row_number >= wanted) {
        break;
      }
      if (row_number++ < scroll_) {
        continue;
      }
      std::uint32_t width = 0;
      for (std::uint32_t k = begin; k < end; ++k) {
        width += line.items[line.indices[k]].width;
      }
      std::uint32_t x = row_offset(line.alignment, width, text_area.width);
      const auto y = static_cast<std::uint16_t>(text_area.y + (row_number - 1 - scroll_));
      Cell* row = &buffer.cell(text_area.x, y);  // text_area lies inside the buffer
      for (std::uint32_t k = begin; k < end; ++k) {
        const StyledGrapheme& g = line.items[line.indices[k]];
        if (g.width == 0) {
          continue;  // a zero-width space draws nothing
        }
        if (x + g.width > text_area.width) {
          break;
        }
        Cell& cell = row[x];
        cell.set_symbol(line.symbol(g));
        cell.set_style(line.styles[g.style]);
        x += g.width;
      }
    }
  }
}

void render_cut_text(std::string_view text, const Style& style, const Rect& target,
                     Buffer& buffer) {
  const Rect area = target.intersection(buffer.area());
  if (area.is_empty()) {
    return;
  }
  std::string scratch;
  draw_cut([&](auto&& visit) { visit(text, style); }, Alignment::Left, area, 0, buffer, scratch);
}

// --- List --------------------------------------------------------------------

void List::render(const Rect& target, Buffer& buffer) const {
  const Rect inner = draw_frame(target, buffer, style_, block_);
  for (std::size_t i = 0; i < items_.size() && i < inner.height; ++i) {
    const Rect row{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1};
    render_line(items_[i], row, buffer, Alignment::Left);
  }
}

// --- Table -------------------------------------------------------------------

void Table::render(const Rect& target, Buffer& buffer) const {
  const Rect inner = draw_frame(target, buffer, style_, block_);
  if (inner.is_empty()) {
    return;
  }
  const std::vector<Rect> columns = Layout(Direction::Horizontal, widths_)
                                        .spacing(column_spacing_)
                                        .split(Rect{inner.x, inner.y, inner.width, 1});
  std::uint32_t y = inner.y;
  const std::uint32_t bottom = inner.bottom();
  auto draw_row = [&](const tui::Row& row) {
    if (y >= bottom) {
      return;
    }
    const auto height = static_cast<std::uint16_t>(std::min<std::uint32_t>(row.height, bottom - y));
    const Rect row_area{inner.x, static_cast<std::uint16_t>(y), inner.width, height};
    buffer.set_style(row_area, row.style);
    for (std::size_t c = 0; c < columns.size() && c < row.cells.size(); ++c) {
      const Rect cell_area{columns[c].x, row_area.y, columns[c].width, height};
      if (!cell_area.is_empty()) {
        render_line(row.cells[c], cell_area, buffer, Alignment::Left);
      }
    }
    y += std::uint32_t{row.height} + row.bottom_margin;
  };
  if (header_) {
    draw_row(*header_);
  }
  for (const tui::Row& row : rows_) {
    if (y >= bottom) {
      break;
    }
    draw_row(row);
  }
}

}  // namespace tui
