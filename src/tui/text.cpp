#include "tui/text.h"

#include <utf8proc.h>

#include <array>

#include "support/utf8.h"

namespace tui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

/// Decodes one code point at `pos`; an ill-formed byte counts as U+FFFD.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const support::utf8::Decoded d = support::utf8::decode(text.substr(pos));
  length = d.valid ? d.length : 1;
  return d.valid ? d.code : kReplacement;
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

void append_utf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, support::utf8::encode(code, bytes));
}

std::uint16_t char_width(char32_t code) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(code));
  return static_cast<std::uint16_t>(width < 0 ? 0 : width);
}

// What the grapheme rules need of each character of the Basic
// Multilingual Plane, one byte per character.
constexpr std::uint8_t kWidthBits = 0x03;    // display width, 0 to 2
constexpr std::uint8_t kStartsAlone = 0x04;  // an ordinary character: a grapheme
                                             // ends after it unless a joiner follows
constexpr std::uint8_t kJoins = 0x08;        // a mark or joiner that stays with
                                             // the character before it

const std::array<std::uint8_t, 0x10000>& bmp_classes() {
  static const std::array<std::uint8_t, 0x10000> table = [] {
    std::array<std::uint8_t, 0x10000> classes{};
    for (std::uint32_t code = 0; code < classes.size(); ++code) {
      const auto c = static_cast<utf8proc_int32_t>(code);
      const int bound = utf8proc_get_property(c)->boundclass;
      std::uint8_t bits = char_width(static_cast<char32_t>(code)) & kWidthBits;
      // A zero-width space keeps its own handling: it stays although it
      // takes no column.
      if (bound == UTF8PROC_BOUNDCLASS_OTHER && code != 0x200B && !is_control(code)) {
        bits |= kStartsAlone;
      }
      if (bound == UTF8PROC_BOUNDCLASS_EXTEND || bound == UTF8PROC_BOUNDCLASS_ZWJ ||
          bound == UTF8PROC_BOUNDCLASS_SPACINGMARK) {
        bits |= kJoins;
      }
      classes[code] = bits;
    }
    return classes;
  }();
  return table;
}

/// Decodes a well-formed character of one to three bytes at `pos` (never a
/// surrogate); returns its length, or 0 for anything else.
std::size_t decode_bmp(std::string_view text, std::size_t pos, char32_t& code) {
  const support::utf8::Decoded d = support::utf8::decode(text.substr(pos));
  if (!d.valid || d.length > 3) {
    return 0;
  }
  code = d.code;
  return d.length;
}

/// The common grapheme: an ordinary character of the Basic Multilingual
/// Plane not followed by a mark or joiner. Its symbol is its own bytes.
bool lone_character(std::string_view text, std::size_t pos, std::string_view& view,
                    std::uint16_t& width, std::size_t& after) {
  char32_t code = 0;
  const std::size_t length = decode_bmp(text, pos, code);
  if (length == 0) {
    return false;
  }
  const std::array<std::uint8_t, 0x10000>& classes = bmp_classes();
  const std::uint8_t bits = classes[code];
  if ((bits & kStartsAlone) == 0) {
    return false;
  }
  after = pos + length;
  if (after < text.size()) {
    char32_t next = 0;
    if (decode_bmp(text, after, next) == 0 || (classes[next] & kJoins) != 0) {
      return false;
    }
  }
  view = text.substr(pos, length);
  width = bits & kWidthBits;
  return true;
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
  std::size_t after = 0;
  if (lone_character(text, pos, view, width, after)) {
    printable = width > 0;
    return after;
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

std::size_t display_width_up_to(std::string_view text, std::size_t limit) {
  std::size_t width = 0;
  std::string scratch;
  for_each_grapheme(text, scratch, [&](const Grapheme& grapheme) {
    width += grapheme.width;
    return width <= limit;
  });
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

std::size_t Line::width_up_to(std::size_t limit) const {
  std::size_t width = 0;
  for (const Span& span : spans) {
    if (width > limit) {
      break;
    }
    width += display_width_up_to(span.content, limit - width);
  }
  return width;
}

Text::Text(std::string text, Style span_style) {
  for (std::string_view line : support::utf8::split_lines(text)) {
    lines.emplace_back(std::string(line), span_style);
  }
}

}  // namespace tui
