#pragma once
// Key events as the interface sees them.

#include <cstdint>

namespace tui {

/// Named keys; `Char` carries a character (the space bar is Char U+0020).
enum class KeyCode : std::uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Begin,  ///< the middle key of the keypad, with Num Lock off
  F,      ///< function key; `number` says which
};

/// Modifier bits of a key event.
enum Modifier : std::uint8_t {
  kNone = 0,
  kShift = 1,
  kCtrl = 2,
  kAlt = 4,
  kSuper = 8,
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;  ///< the character when `code` is Char
  std::uint8_t modifiers = kNone;
  KeyKind kind = KeyKind::Press;
  std::uint8_t number = 0;  ///< function key number when `code` is F

  [[nodiscard]] bool ctrl() const { return (modifiers & kCtrl) != 0; }
  [[nodiscard]] bool alt() const { return (modifiers & kAlt) != 0; }
  [[nodiscard]] bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
  bool operator==(const KeyEvent&) const = default;

  static KeyEvent key(KeyCode code, std::uint8_t modifiers = kNone) {
    KeyEvent event;
    event.code = code;
    event.modifiers = modifiers;
    return event;
  }
  static KeyEvent character(char32_t c, std::uint8_t modifiers = kNone) {
    KeyEvent event;
    event.ch = c;
    event.modifiers = modifiers;
    return event;
  }
};

}  // namespace tui
