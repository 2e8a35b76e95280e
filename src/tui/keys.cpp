#include "tui/keys.h"

#include <poll.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <iterator>

#include "support/error.h"

namespace tui {

namespace {

constexpr unsigned char kEsc = 0x1B;

/// What one decoding step found at the front of the bytes.
enum class Step : std::uint8_t {
  Key,         ///< a key, `length` bytes
  Drop,        ///< `length` bytes that make no key
  Incomplete,  ///< more bytes are needed
};

struct Result {
  Step step = Step::Drop;
  std::size_t length = 1;
  KeyEvent key;
};

Result key(std::size_t length, KeyEvent event) { return {Step::Key, length, event}; }
Result drop(std::size_t length) { return {Step::Drop, length, {}}; }
Result incomplete() { return {Step::Incomplete, 0, {}}; }

KeyEvent character(char32_t c, std::uint8_t modifiers = kNone) {
  if (utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) != 0) {
    modifiers |= kShift;
  }
  return KeyEvent::character(c, modifiers);
}

/// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that
/// cannot start one.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

/// One byte or character that is not an escape sequence.
Result plain(std::string_view bytes) {
  const auto b = static_cast<unsigned char>(bytes[0]);
  switch (b) {
    case '\r':
      return key(1, KeyEvent::key(KeyCode::Enter));
    case '\t':
      return key(1, KeyEvent::key(KeyCode::Tab));
    case 0x7F:
      return key(1, KeyEvent::key(KeyCode::Backspace));
    case 0x00:
      return key(1, KeyEvent::character(U' ', kCtrl));
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl with a letter (LF is Ctrl-J in raw mode)
    return key(1, KeyEvent::character(static_cast<char32_t>(b - 0x01 + 'a'), kCtrl));
  }
  if (b >= 0x1C && b <= 0x1F) {
    return key(1, KeyEvent::character(static_cast<char32_t>(b - 0x1C + '4'), kCtrl));
  }
  if (b < 0x80) {
    return key(1, character(b));
  }
  const std::size_t length = utf8_length(b);
  if (length == 0) {
    return drop(1);
  }
  if (bytes.size() < length) {
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
        return drop(i);
      }
    }
    return incomplete();
  }
  utf8proc_int32_t code = 0;
  const utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                       static_cast<utf8proc_ssize_t>(length), &code);
  if (used != static_cast<utf8proc_ssize_t>(length) || code < 0) {
    // Drop the lead and the continuation bytes that follow it.
    std::size_t bad = 1;
    while (bad < length && (static_cast<unsigned char>(bytes[bad]) & 0xC0) == 0x80) {
      ++bad;
    }
    return drop(bad);
  }
  return key(length, character(static_cast<char32_t>(code)));
}

/// Modifier bits from the xterm parameter (1 + bit set).
std::uint8_t modifiers_from(unsigned parameter) {
  const unsigned bits = parameter > 0 ? parameter - 1 : 0;
  std::uint8_t mods = kNone;
  if ((bits & 1U) != 0) {
    mods |= kShift;
  }
  if ((bits & 2U) != 0) {
    mods |= kAlt;
  }
  if ((bits & 4U) != 0) {
    mods |= kCtrl;
  }
  if ((bits & 8U) != 0) {
    mods |= kSuper;
  }
  return mods;
}

/// Parameters of a CSI sequence: numbers separated by ";", each with an
/// optional ":sub" part (the event kind of the modifier parameter).
struct Params {
  unsigned values[4] = {0, 0, 0, 0};
  unsigned subs[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  bool valid = true;
};

Params parse_params(std::string_view text) {
  Params params;
  if (text.empty()) {
    return params;
  }
  std::size_t index = 0;
  bool in_sub = false;
  params.count = 1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      unsigned& slot = in_sub ? params.subs[index] : params.values[index];
      if (slot > 100000) {
        params.valid = false;
        return params;
      }
      slot = slot * 10 + static_cast<unsigned>(c - '0');
    } else if (c == ';') {
      if (++index >= 4) {
        params.valid = false;
        return params;
      }
      in_sub = false;
      params.count = index + 1;
    } else if (c == ':' && !in_sub) {
      in_sub = true;
    } else {
      params.valid = false;
      return params;
    }
  }
  return params;
}

KeyKind kind_from(unsigned sub) {
  switch (sub) {
    case 2:
      return KeyKind::Repeat;
    case 3:
      return KeyKind::Release;
    default:
      return KeyKind::Press;
  }
}

KeyEvent function_key(unsigned number, std::uint8_t modifiers = kNone) {
  KeyEvent event = KeyEvent::key(KeyCode::F, modifiers);
  event.number = static_cast<std::uint8_t>(number);
  return event;
}

/// The keys that CSI and SS3 sequences share as final bytes: cursor keys,
/// Home, End, the keypad's middle key and F1 to F4.
std::optional<KeyEvent> letter_key(char final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyEvent::key(KeyCode::Up);
    case 'B':
      return KeyEvent::key(KeyCode::Down);
    case 'C':
      return KeyEvent::key(KeyCode::Right);
    case 'D':
      return KeyEvent::key(KeyCode::Left);
    case 'H':
      return KeyEvent::key(KeyCode::Home);
    case 'F':
      return KeyEvent::key(KeyCode::End);
    case 'E':
      return KeyEvent::key(KeyCode::Begin);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(static_cast<unsigned>(final_byte - 'P' + 1));
    default:
      return std::nullopt;
  }
}

/// rxvt's cursor keys with a lower-case final byte: Shift after CSI, Ctrl
/// after SS3.
std::optional<KeyEvent> lower_case_cursor_key(char final_byte, std::uint8_t modifiers) {
  if (final_byte < 'a' || final_byte > 'd') {
    return std::nullopt;
  }
  std::optional<KeyEvent> event = letter_key(static_cast<char>(final_byte - 'a' + 'A'));
  event->modifiers |= modifiers;
  return event;
}

/// The key of a "CSI number ~" sequence (the VT220 editing and function
/// keys), or nothing for a number no terminal sends.
std::optional<KeyEvent> numbered_key(unsigned number) {
  switch (number) {
    case 1:
    case 7:
      return KeyEvent::key(KeyCode::Home);
    case 2:
      return KeyEvent::key(KeyCode::Insert);
    case 3:
      return KeyEvent::key(KeyCode::Delete);
    case 4:
    case 8:
      return KeyEvent::key(KeyCode::End);
    case 5:
      return KeyEvent::key(KeyCode::PageUp);
    case 6:
      return KeyEvent::key(KeyCode::PageDown);
    default:
      break;
  }
  // F1 to F20: the numbers skip 16, 22, 27 and 30.
  static constexpr unsigned kFunctionNumbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                  23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (unsigned i = 0; i < std::size(kFunctionNumbers); ++i) {
    if (kFunctionNumbers[i] == number) {
      return function_key(i + 1);
    }
  }
  return std::nullopt;
}

/// The modifiers rxvt puts in the final byte of a numbered key.
std::optional<std::uint8_t> numbered_final_modifiers(char final_byte) {
  switch (final_byte) {
    case '~':
      return kNone;
    case '$':
      return kShift;
    case '^':
      return kCtrl;
    case '@':
      return kCtrl | kShift;
    default:
      return std::nullopt;
  }
}

/// The key of a complete CSI sequence, or nothing for one no key sends.
std::optional<KeyEvent> csi_key(std::string_view params_text, char final_byte) {
  const Params params = parse_params(params_text);
  if (!params.valid) {
    return std::nullopt;
  }
  std::optional<KeyEvent> event;
  if (const auto final_mods = numbered_final_modifiers(final_byte)) {
    if (params.count == 0) {
      return std::nullopt;
    }
    event = numbered_key(params.values[0]);
    if (event) {
      event->modifiers |= *final_mods;
    }
  } else if (final_byte == 'Z') {
    event = KeyEvent::key(KeyCode::BackTab, kShift);
  } else if (final_byte == 'G') {
    event = KeyEvent::key(KeyCode::Begin);  // the Linux console's keypad 5
  } else {
    event = letter_key(final_byte);
    if (!event) {
      event = lower_case_cursor_key(final_byte, kShift);
    }
  }
  if (!event) {
    return std::nullopt;
  }
  if (params.count >= 2) {
    event->modifiers |= modifiers_from(params.values[1]);
    event->kind = kind_from(params.subs[1]);
  }
  return event;
}

/// The key of a complete SS3 sequence; a parameter, when present, holds the
/// modifiers (konsole's "ESC O 2 P" is Shift-F1).
std::optional<KeyEvent> ss3_key(std::string_view params_text, char final_byte) {
  const Params params = parse_params(params_text);
  if (!params.valid || params.count > 1) {
    return std::nullopt;
  }
  std::optional<KeyEvent> event =
      final_byte == 'M' ? KeyEvent::key(KeyCode::Enter) : letter_key(final_byte);
  if (!event) {
    event = lower_case_cursor_key(final_byte, kCtrl);
  }
  if (event && params.count == 1) {
    event->modifiers |= modifiers_from(params.values[0]);
  }
  return event;
}

/// Most parameter and intermediate bytes a key sequence has; a longer run
/// is malformed and dropped whole.
constexpr std::size_t kMaxRun = 32;
/// Most bytes an incomplete sequence needs to be told apart: ESC, "[" and
/// one byte more than the longest run.
constexpr std::size_t kMaxPending = kMaxRun + 3;

bool is_parameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool is_run_byte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

/// A control sequence (CSI or SS3) whose parameters start at `start`:
/// parameter bytes, intermediate bytes, one final byte. rxvt ends its
/// shifted editing and function keys with "$" after a plain number, so
/// there a "$" is taken as the final byte; anywhere else it is an
/// intermediate byte. Every byte up to the final one is part of the
/// sequence; a control byte or a non-ASCII byte breaks it off. `decode`
/// turns the parameters and the final byte into a key.
template <typename Decode>
Result control_sequence(std::string_view bytes, std::size_t start, bool timeout_passed,
                        Decode&& decode) {
  std::size_t i = start;
  bool plain_number = true;
  while (i < bytes.size() && is_parameter(static_cast<unsigned char>(bytes[i]))) {
    plain_number = plain_number && bytes[i] >= '0' && bytes[i] <= '9';
    ++i;
  }
  const std::size_t params_end = i;
  plain_number = plain_number && params_end > start;
  if (i == bytes.size() || bytes[i] != '$' || !plain_number) {
    while (i < bytes.size() && is_run_byte(static_cast<unsigned char>(bytes[i]))) {
      ++i;
    }
  }
  if (i == bytes.size()) {
    return timeout_passed ? drop(i) : incomplete();
  }
  const auto final_byte = static_cast<unsigned char>(bytes[i]);
  if (final_byte != '$' && !is_final(final_byte)) {
    return drop(i);  // broken off: drop what came so far
  }
  if (params_end != i || i - start > kMaxRun) {
    return drop(i + 1);  // intermediates, or an overlong run: no key
  }
  const std::optional<KeyEvent> event =
      decode(bytes.substr(start, params_end - start), static_cast<char>(final_byte));
  return event ? key(i + 1, *event) : drop(i + 1);
}

/// The Linux console's F1 to F5: ESC "[[" and a letter from A to E. Any
/// other sequence of that start is dropped whole, up to its final byte.
Result linux_function_key(std::string_view bytes, bool timeout_passed) {
  if (bytes.size() > 3 && bytes[3] >= 'A' && bytes[3] <= 'E') {
    return key(4, function_key(static_cast<unsigned>(bytes[3] - 'A') + 1U));
  }
  return control_sequence(bytes, 3, timeout_passed,
                          [](std::string_view, char) { return std::optional<KeyEvent>(); });
}

/// A sequence starting with ESC at the front of `bytes`.
Result escape(std::string_view bytes, bool timeout_passed) {
  if (bytes.size() == 1) {
    return timeout_passed ? key(1, KeyEvent::key(KeyCode::Esc)) : incomplete();
  }
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    if (bytes.size() > 2 && bytes[2] == '[') {
      return linux_function_key(bytes, timeout_passed);
    }
    return control_sequence(bytes, 2, timeout_passed, csi_key);
  }
  if (second == 'O') {
    if (bytes.size() == 2) {
      return timeout_passed ? key(2, character(U'O', kAlt)) : incomplete();
    }
    return control_sequence(bytes, 2, timeout_passed, ss3_key);
  }
  if (second == kEsc) {
    // ESC ESC: the first is a key of its own.
    return key(1, KeyEvent::key(KeyCode::Esc));
  }
  if (second == '\t') {
    // The Linux console's Shift-Tab.
    return key(2, KeyEvent::key(KeyCode::BackTab, kShift));
  }
  // ESC and a key: that key with Alt.
  const Result inner = plain(bytes.substr(1));
  if (inner.step == Step::Incomplete) {
    return timeout_passed ? drop(bytes.size()) : incomplete();
  }
  if (inner.step == Step::Drop) {
    return drop(1 + inner.length);
  }
  KeyEvent event = inner.key;
  event.modifiers |= kAlt;
  return key(1 + inner.length, event);
}

}  // namespace

Decoded decode_keys(std::string_view bytes, bool escape_timeout_passed) {
  Decoded decoded;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::string_view rest = bytes.substr(pos);
    Result result = static_cast<unsigned char>(rest[0]) == kEsc
                        ? escape(rest, escape_timeout_passed)
                        : plain(rest);
    if (result.step == Step::Incomplete) {
      if (!escape_timeout_passed) {
        break;
      }
      result = drop(rest.size());  // a cut character after the time-out
    }
    if (result.step == Step::Key) {
      decoded.keys.push_back(result.key);
    }
    pos += result.length;
  }
  decoded.consumed = pos;
  return decoded;
}

void KeyDecoder::decode(bool timeout_passed) {
  const Decoded decoded = decode_keys(bytes_, timeout_passed);
  keys_.insert(keys_.end(), decoded.keys.begin(), decoded.keys.end());
  bytes_.erase(0, decoded.consumed);
  // What waits is one incomplete sequence. Past this length it can only be
  // an overlong run, dropped whole once its final byte comes; the bytes
  // beyond the limit change nothing in that, so they need not be kept.
  if (bytes_.size() > kMaxPending) {
    bytes_.resize(kMaxPending);
  }
}

void KeyDecoder::feed(std::string_view bytes) {
  bytes_.append(bytes);
  decode(false);
}

void KeyDecoder::timeout() { decode(true); }

std::optional<KeyEvent> KeyDecoder::next() {
  if (keys_.empty()) {
    return std::nullopt;
  }
  KeyEvent event = keys_.front();
  keys_.pop_front();
  return event;
}

// --- reading from the terminal ---------------------------------------------

namespace {

/// Waits up to `timeout` (negative: forever) for input; true when there is.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = ::poll(&entry, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      support::throw_os_error(errno);
    }
    if (ready == 0) {
      return false;
    }
    if ((entry.revents & POLLNVAL) != 0) {
      support::throw_os_error(EBADF);
    }
    return true;
  }
}

}  // namespace

void Input::read_available() {
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      support::throw_os_error(errno);
    }
    if (n == 0) {
      throw support::Error("the terminal input was closed");
    }
    decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    return;
  }
}

bool Input::poll(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (decoder_.has_key()) {
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (timeout.count() < 0) {
      left = std::chrono::milliseconds(-1);
    } else if (left.count() < 0) {
      left = std::chrono::milliseconds(0);
    }
    if (decoder_.pending()) {
      // The rest of a sequence is due within the escape time-out.
      if (wait_readable(fd_, kEscapeTimeout)) {
        read_available();
      } else {
        decoder_.timeout();
      }
      continue;
    }
    if (!wait_readable(fd_, left)) {
      return decoder_.has_key();
    }
    read_available();
  }
}

KeyEvent Input::read() {
  for (;;) {
    if (auto event = decoder_.next()) {
      return *event;
    }
    poll(std::chrono::milliseconds(-1));
  }
}

}  // namespace tui
