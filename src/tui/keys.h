#pragma once
// Key input: a pure decoder from terminal bytes to key events, and the
// reader that feeds it from the terminal with a time-out.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/event.h"

namespace tui {

/// What one decoding pass made of the bytes.
struct Decoded {
  std::vector<KeyEvent> keys;  ///< complete keys, in order
  std::size_t consumed = 0;    ///< bytes used (keys and dropped sequences)
};

/// Decodes `bytes` into key events, whatever TERM says: the key sequences of
/// xterm and the terminals that follow it, of the Linux console, rxvt, the
/// VT220, PuTTY and konsole. ESC before a key, or before a key's escape
/// sequence, is that key with Alt. An incomplete sequence at the end is left
/// unconsumed unless `escape_timeout_passed`, when a lone ESC becomes Esc,
/// ESC with an incomplete sequence is dropped, and a cut UTF-8 character is
/// dropped. Unknown and malformed sequences (an overlong parameter run, an
/// unknown final byte) are dropped whole, never typed as text.
Decoded decode_keys(std::string_view bytes, bool escape_timeout_passed);

/// Keeps the bytes read from the terminal and decodes them as they come. The
/// keys do not depend on how the bytes are cut into feeds.
class KeyDecoder {
 public:
  /// Adds `bytes` and decodes what is complete. True when bytes wait for the
  /// rest of a sequence that begins in `bytes`: a new sequence started
  /// waiting.
  bool feed(std::string_view bytes);
  /// Decodes what is left as if the escape time-out has passed.
  void timeout();
  /// True while bytes wait for the rest of a sequence.
  [[nodiscard]] bool pending() const { return !bytes_.empty(); }
  /// True when a decoded key is waiting.
  [[nodiscard]] bool has_key() const { return !keys_.empty(); }
  /// The next decoded key, if any.
  std::optional<KeyEvent> next();

 private:
  /// Decodes what it can; returns how many of the kept bytes it used.
  std::size_t decode(bool timeout_passed);

  std::string bytes_;
  std::deque<KeyEvent> keys_;
};

/// Reads keys from a terminal descriptor (not owned).
class Input {
 public:
  /// How long an incomplete escape sequence waits for its remaining bytes.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};

  explicit Input(int fd, std::chrono::milliseconds escape_timeout = kEscapeTimeout)
      : fd_(fd), escape_timeout_(escape_timeout) {}

  /// Waits up to `timeout` (negative: without limit) for a key; true when
  /// `read` has one ready. An incomplete sequence is decoded as it stands
  /// once the escape time-out has passed since its first byte came; the
  /// wait ends by the earlier of that and `timeout`.
  /// Throws std::system_error when polling or reading fails, and when the
  /// input has been closed.
  bool poll(std::chrono::milliseconds timeout);
  /// The next key, waiting as long as it takes. Throws like `poll`.
  KeyEvent read();

 private:
  /// Reads what is available and decodes it.
  void read_available();

  int fd_;
  std::chrono::milliseconds escape_timeout_;
  KeyDecoder decoder_;
  /// When the waiting sequence is decoded as it stands; set while
  /// `decoder_` has bytes pending.
  std::chrono::steady_clock::time_point sequence_deadline_;
};

}  // namespace tui
