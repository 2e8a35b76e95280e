#include "tui/text.h"

#include <utf8proc.h>

#include "discovery/text.h"

namespace tui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one code point at `pos`; an ill-formed byte counts as U+FFFD.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  utf8proc_int32_t code = 0;
  const utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
  if (used <= 0 || code < 0) {
    length = 1;
    return kReplacement;
  }
  length = static_cast<std::size_t>(used);
  return static_cast<char32_t>(code);
}

bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

void append_utf8(std::string& out, char32_t code) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

std::uint16_t char_width(char32_t code) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(code));
  return static_cast<std::uint16_t>(width < 0 ? 0 : width);
}

}  // namespace

namespace detail {

std::size_t next_grapheme(std::string_view text, std::size_t pos, std::string& out,
                          std::string_view& view, std::uint16_t& width, bool& printable) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  // Printable ASCII followed by ASCII (or nothing) is a grapheme of its own.
  if (lead >= 0x20 && lead < 0x7F &&
      (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
    view = text.substr(pos, 1);
    width = 1;
    printable = true;
    return pos + 1;
  }
  out.clear();
  std::uint32_t total = 0;
  std::size_t length = 0;
  char32_t previous = decode_at(text, pos, length);
  pos += length;
  if (!is_control(previous)) {
    append_utf8(out, previous);
    total += char_width(previous);
  }
  utf8proc_int32_t state = 0;
  while (pos < text.size()) {
    const char32_t next = decode_at(text, pos, length);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next), &state)) {
      break;
    }
    pos += length;
    if (!is_control(next)) {
      append_utf8(out, next);
      total += char_width(next);
    }
    previous = next;
  }
  view = out;
  width = static_cast<std::uint16_t>(total > 2 ? 2 : total);
  // A zero-width space draws nothing but stays: it is where a word may break.
  printable = !out.empty() && (width > 0 || out == "\u200B");
  return pos;
}

}  // namespace detail

std::size_t display_width(std::string_view text) {
  // One character: no grapheme rules needed.
  if (!text.empty()) {
    std::size_t length = 0;
    const char32_t code = decode_at(text, 0, length);
    if (length == text.size()) {
      return is_control(code) ? 0 : char_width(code);
    }
  }
  std::size_t width = 0;
  std::string scratch;
  for_each_grapheme(text, scratch, [&](const Grapheme& grapheme) { width += grapheme.width; });
  return width;
}

std::string sanitize(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t code = decode_at(text, pos, length);
    pos += length;
    if (!is_control(code)) {
      append_utf8(clean, code);
    }
  }
  return clean;
}

std::size_t Line::width() const {
  std::size_t width = 0;
  for (const Span& span : spans) {
    width += span.width();
  }
  return width;
}

Text::Text(std::string text, Style span_style) {
  for (std::string_view line : discovery::text::split_lines(text)) {
    lines.emplace_back(std::string(line), span_style);
  }
}

}  // namespace tui
