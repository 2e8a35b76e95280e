#pragma once
// Colours, text attributes and styles that patch what lies beneath them.

#include <cstdint>
#include <optional>

namespace tui {

/// A terminal colour: the terminal's default (`reset`) or a 24-bit RGB colour.
struct Color {
  enum class Kind : std::uint8_t { Reset, Rgb };
  Kind kind = Kind::Reset;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color reset() { return {}; }
  static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {Kind::Rgb, red, green, blue};
  }
  constexpr bool operator==(const Color&) const = default;
};

/// Text attributes of a cell, as bits. (Named `Attr` because `Modifier`
/// already names the key modifiers in this namespace.)
enum class Attr : std::uint16_t {
  Bold = 1 << 0,
  Dim = 1 << 1,
  Italic = 1 << 2,
  Underlined = 1 << 3,
  SlowBlink = 1 << 4,
  RapidBlink = 1 << 5,
  Reversed = 1 << 6,
  Hidden = 1 << 7,
  CrossedOut = 1 << 8,
};

/// A set of `Attr` bits.
using Attrs = std::uint16_t;

constexpr Attrs bits(Attr attr) { return static_cast<Attrs>(attr); }

/// A style names only what it changes: an unset colour and an attribute that
/// is neither added nor removed keep what the cell already has.
struct Style {
  std::optional<Color> foreground;
  std::optional<Color> background;
  Attrs add_attrs = 0;     ///< attributes switched on
  Attrs remove_attrs = 0;  ///< attributes switched off

  constexpr Style fg(Color color) const {
    Style style = *this;
    style.foreground = color;
    return style;
  }
  constexpr Style bg(Color color) const {
    Style style = *this;
    style.background = color;
    return style;
  }
  constexpr Style add(Attr attr) const {
    Style style = *this;
    style.add_attrs = static_cast<Attrs>(style.add_attrs | bits(attr));
    style.remove_attrs = static_cast<Attrs>(style.remove_attrs & ~bits(attr));
    return style;
  }
  constexpr Style remove(Attr attr) const {
    Style style = *this;
    style.remove_attrs = static_cast<Attrs>(style.remove_attrs | bits(attr));
    style.add_attrs = static_cast<Attrs>(style.add_attrs & ~bits(attr));
    return style;
  }
  constexpr Style bold() const { return add(Attr::Bold); }
  constexpr Style not_bold() const { return remove(Attr::Bold); }

  /// This style with `other` applied on top: what `other` names wins.
  constexpr Style patch(const Style& other) const {
    Style style = *this;
    if (other.foreground) {
      style.foreground = other.foreground;
    }
    if (other.background) {
      style.background = other.background;
    }
    style.add_attrs = static_cast<Attrs>((style.add_attrs & ~other.remove_attrs) | other.add_attrs);
    style.remove_attrs =
        static_cast<Attrs>((style.remove_attrs & ~other.add_attrs) | other.remove_attrs);
    return style;
  }

  constexpr bool operator==(const Style&) const = default;
};

}  // namespace tui
