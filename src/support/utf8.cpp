/*
 * Decodes, checks, repairs and encodes UTF-8, and trims or splits text on Unicode white space.
 * decode reads one character; the other scans call it on the rest of the text and advance by its
 * length, which is at least 1, so every loop ends. is_cut_short reuses decode to tell a truncated
 * character from a bad one. split_lines looks only at the bytes '\n' and '\r'.
 */
#include "support/utf8.h"

namespace support::utf8 {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Decoded decode(std::string_view bytes) noexcept {
  // bytes must not be empty: its first byte is read unchecked.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t need = 0;
  // low and high bound only the first continuation byte. After 0xE0 it must be at least 0xA0 (no
  // overlong form), after 0xED at most 0x9F (no surrogate), after 0xF0 at least 0x90, and after
  // 0xF4 at most 0x8F (nothing above U+10FFFF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 1;
    code = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (in_range(lead, 0xF0, 0xF4)) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {};
  }
  std::size_t used = 1;
  for (std::size_t i = 0; i < need; ++i) {
    // On failure the ill-formed part is the bytes accepted so far. For E2 28 that is 1, so the
    // caller resumes at 0x28 and keeps it.
    if (used >= bytes.size()) {
      return {0, used, false};
    }
    const auto next = static_cast<unsigned char>(bytes[used]);
    if (!in_range(next, low, high)) {
      return {0, used, false};
    }
    // Each continuation adds six bits. For E2 82 AC, code goes 0x02, then 0x82, then 0x20AC; later
    // bytes take the full 0x80 to 0xBF range again.
    code = (code << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++used;
  }
  return {code, used, true};
}

bool is_cut_short(std::string_view bytes) noexcept {
  const Decoded d = decode(bytes);
  // A truncated character fails exactly at the end, so its length equals the size. The lead check
  // rules out a one-byte input holding a stray continuation or a bad lead, which also fails with
  // length 1.
  return !d.valid && d.length == bytes.size() &&
         in_range(static_cast<unsigned char>(bytes[0]), 0xC2, 0xF4);
}

bool is_valid(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(bytes.substr(pos));
    if (!d.valid) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

std::string to_text_lossy(std::string_view bytes) {
  // Valid input is copied whole, without the rebuild.
  if (is_valid(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode(bytes.substr(pos));
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out.append(kReplacement);
    }
    pos += d.length;
  }
  return out;
}

// The thresholds pick the shortest form. For 0x20AC, which is at least 0x800 and below 0x10000,
// this gives E2 82 AC.
std::size_t encode(char32_t code, char (&out)[4]) noexcept {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t chars = 0;
  for (const char byte : text) {
    if (!is_continuation(byte)) {
      ++chars;
    }
  }
  return chars;
}

std::size_t last_char_start(std::string_view text) noexcept {
  // text must not be empty, or size() - 1 wraps around.
  std::size_t start = text.size() - 1;
  while (start > 0 && is_continuation(text[start])) {
    --start;
  }
  return start;
}

bool is_white_space(char32_t c) noexcept {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
    return true;
  }
  if (c < 0x85) {
    return false;
  }
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty()) {
    const Decoded d = decode(text);
    // An ill-formed character stops trimming like any non-space, so the result stays a view into
    // text.
    if (!d.valid || !is_white_space(d.code)) {
      break;
    }
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // The end is found by walking back over continuation bytes, since decode only reads forwards.
    const std::size_t start = last_char_start(text);
    const Decoded d = decode(text.substr(start));
    if (!d.valid || !is_white_space(d.code)) {
      break;
    }
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    const Decoded d = decode(text.substr(pos));
    // An ill-formed byte counts as no white space, so it joins a piece.
    if (d.valid && is_white_space(d.code)) {
      if (piece_start != std::string_view::npos) {
        pieces.push_back(text.substr(piece_start, pos - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = pos;
    }
    pos += d.length;
  }
  if (piece_start != std::string_view::npos) {
    pieces.push_back(text.substr(piece_start));
  }
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    // A '\r' is dropped only just before '\n'; one ending a last line without '\n' stays.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace support::utf8
