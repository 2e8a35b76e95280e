#pragma once
// Styled text: spans, lines and multi-line text, and display widths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/style.h"

namespace tui {

enum class Alignment : std::uint8_t { Left, Center, Right };

/// One grapheme cluster of a text as it will occupy cells: the symbol
/// (control characters removed, ill-formed UTF-8 replaced by U+FFFD) and its
/// display width (0, 1 or 2).
struct Grapheme {
  std::string_view symbol;
  std::uint16_t width = 0;
};

/// Calls `visit(Grapheme)` for each printable grapheme of `text`, in order.
/// Control characters (C0, DEL, C1) never reach the callback; a cluster that
/// is left with no character, or that takes no column, is skipped, except a
/// zero-width space (width 0), which marks where a word may be broken.
/// `scratch` holds symbols that had to be rewritten (it may be reused by the
/// caller between calls). A `visit` that returns a bool ends the walk by
/// returning false, so that the rest of a long text is never decoded.
template <typename Visit>
void for_each_grapheme(std::string_view text, std::string& scratch, Visit&& visit);

/// Display width of `text` in cells: the sum of its graphemes' widths (wide
/// East Asian characters 2, combining marks 0, control characters 0).
std::size_t display_width(std::string_view text);

/// The display width of `text` when it is at most `limit`; otherwise some
/// width above `limit`, found without reading the text to its end.
std::size_t display_width_up_to(std::string_view text, std::size_t limit);

/// `text` without control characters, ill-formed UTF-8 replaced by U+FFFD.
std::string sanitize(std::string_view text);

/// A run of text in one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style span_style = {})  // NOLINT: implicit from text
      : content(std::move(text)), style(span_style) {}
  Span(const char* text, Style span_style = {})  // NOLINT: implicit from text
      : content(text), style(span_style) {}
  Span(std::string_view text, Style span_style = {})  // NOLINT: implicit from text
      : content(text), style(span_style) {}

  [[nodiscard]] std::size_t width() const { return display_width(content); }
  bool operator==(const Span&) const = default;
};

/// One line of spans. The line's style lies under its spans' styles; its
/// alignment, when set, overrides the paragraph's.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::vector<Span> line_spans, Style line_style = {})  // NOLINT: implicit
      : spans(std::move(line_spans)), style(line_style) {}
  Line(std::string text, Style span_style = {})  // NOLINT: one span
      : spans{Span(std::move(text), span_style)} {}
  Line(const char* text, Style span_style = {})  // NOLINT: one span
      : spans{Span(text, span_style)} {}
  Line(Span span)  // NOLINT: one span
      : spans{std::move(span)} {}

  Line& align(Alignment value) {
    alignment = value;
    return *this;
  }
  [[nodiscard]] std::size_t width() const;
  /// The width when it is at most `limit`; otherwise some width above
  /// `limit`, found without reading the spans to their end.
  [[nodiscard]] std::size_t width_up_to(std::size_t limit) const;
  bool operator==(const Line&) const = default;
};

/// Several lines; the text's style lies under every line's style.
struct Text {
  std::vector<Line> lines;
  Style style;
  std::optional<Alignment> alignment;

  Text() = default;
  Text(std::vector<Line> text_lines, Style text_style = {})  // NOLINT: implicit
      : lines(std::move(text_lines)), style(text_style) {}
  Text(Line line)  // NOLINT: one line
      : lines{std::move(line)} {}
  Text(std::string text, Style span_style = {});  // NOLINT: split at "\n"
  Text(const char* text, Style span_style = {})   // NOLINT: split at "\n"
      : Text(std::string(text), span_style) {}

  [[nodiscard]] std::size_t height() const { return lines.size(); }
  bool operator==(const Text&) const = default;
};

// ---------------------------------------------------------------------------

namespace detail {
/// Decodes the next grapheme of `text` from `pos`; writes the sanitized
/// symbol into `out` (or points `view` into `text` when it needed no change),
/// returns the position after it.
std::size_t next_grapheme(std::string_view text, std::size_t pos, std::string& out,
                          std::string_view& view, std::uint16_t& width, bool& printable);

/// Calls `visit`; true when the walk goes on (always for a `visit` that
/// returns nothing).
template <typename Visit>
bool visit_goes_on(Visit& visit, const Grapheme& grapheme) {
  if constexpr (std::is_void_v<std::invoke_result_t<Visit&, const Grapheme&>>) {
    visit(grapheme);
    return true;
  } else {
    return static_cast<bool>(visit(grapheme));
  }
}
}  // namespace detail

template <typename Visit>
void for_each_grapheme(std::string_view text, std::string& scratch, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII followed by ASCII (or nothing) is a grapheme of its own.
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead >= 0x20 && lead < 0x7F &&
        (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      if (!detail::visit_goes_on(visit, Grapheme{text.substr(pos, 1), 1})) {
        return;
      }
      ++pos;
      continue;
    }
    std::string_view view;
    std::uint16_t width = 0;
    bool printable = false;
    pos = detail::next_grapheme(text, pos, scratch, view, width, printable);
    if (printable && !detail::visit_goes_on(visit, Grapheme{view, width})) {
      return;
    }
  }
}

}  // namespace tui
