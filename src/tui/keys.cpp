#include "tui/keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <utf8proc.h>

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
  const utf8proc_ssize_t used = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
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

/// The cursor and Home/End keys that CSI and SS3 sequences share as final
/// bytes.
std::optional<KeyCode> cursor_key(char final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyCode::Up;
    case 'B':
      return KeyCode::Down;
    case 'C':
      return KeyCode::Right;
    case 'D':
      return KeyCode::Left;
    case 'H':
      return KeyCode::Home;
    case 'F':
      return KeyCode::End;
    default:
      return std::nullopt;
  }
}

/// The key of a complete CSI sequence, or nothing for one the table does not
/// know.
std::optional<KeyEvent> csi_key(std::string_view params_text, char final_byte) {
  const Params params = parse_params(params_text);
  if (!params.valid) {
    return std::nullopt;
  }
  const unsigned modifier_param = params.count >= 2 ? params.values[1] : 1;
  const std::uint8_t mods = modifiers_from(modifier_param);
  const KeyKind kind = params.count >= 2 ? kind_from(params.subs[1]) : KeyKind::Press;
  KeyEvent event;
  if (const auto code = cursor_key(final_byte)) {
    event = KeyEvent::key(*code);
  } else {
    switch (final_byte) {
      case 'Z':
        event = KeyEvent::key(KeyCode::BackTab, kShift);
        break;
      case 'P':
      case 'Q':
      case 'S':
        event = KeyEvent::key(KeyCode::F);
        event.number = static_cast<std::uint8_t>(final_byte == 'S' ? 4 : final_byte - 'P' + 1);
        break;
      case '~': {
        if (params.count == 0) {
          return std::nullopt;
        }
        switch (params.values[0]) {
          case 1:
          case 7:
            event = KeyEvent::key(KeyCode::Home);
            break;
          case 2:
            event = KeyEvent::key(KeyCode::Insert);
            break;
          case 3:
            event = KeyEvent::key(KeyCode::Delete);
            break;
          case 4:
          case 8:
            event = KeyEvent::key(KeyCode::End);
            break;
          case 5:
            event = KeyEvent::key(KeyCode::PageUp);
            break;
          case 6:
            event = KeyEvent::key(KeyCode::PageDown);
            break;
          default: {
            // Function keys 5 to 12.
            static constexpr unsigned kCodes[] = {15, 17, 18, 19, 20, 21, 23, 24};
            for (unsigned i = 0; i < 8; ++i) {
              if (params.values[0] == kCodes[i]) {
                event = KeyEvent::key(KeyCode::F);
                event.number = static_cast<std::uint8_t>(5 + i);
              }
            }
            if (event.code != KeyCode::F) {
              // 11 to 14 are F1 to F4 on some terminals.
              if (params.values[0] >= 11 && params.values[0] <= 14) {
                event = KeyEvent::key(KeyCode::F);
                event.number = static_cast<std::uint8_t>(params.values[0] - 10);
              } else {
                return std::nullopt;
              }
            }
            break;
          }
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  event.modifiers |= mods;
  event.kind = kind;
  return event;
}

/// A sequence starting with ESC at the front of `bytes`.
Result escape(std::string_view bytes, bool timeout_passed) {
  if (bytes.size() == 1) {
    return timeout_passed ? key(1, KeyEvent::key(KeyCode::Esc)) : incomplete();
  }
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    // CSI: parameter bytes, intermediate bytes, one final byte.
    std::size_t i = 2;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x30 &&
           static_cast<unsigned char>(bytes[i]) <= 0x3F) {
      ++i;
    }
    const std::size_t params_end = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
           static_cast<unsigned char>(bytes[i]) <= 0x2F) {
      ++i;
    }
    if (i == bytes.size()) {
      return timeout_passed ? drop(i) : incomplete();
    }
    const auto final_byte = static_cast<unsigned char>(bytes[i]);
    if (final_byte < 0x40 || final_byte > 0x7E) {
      return drop(i);  // broken off: drop what came so far
    }
    if (params_end != i) {
      return drop(i + 1);  // intermediates: nothing this table knows
    }
    const auto event =
        csi_key(bytes.substr(2, params_end - 2), static_cast<char>(final_byte));
    return event ? key(i + 1, *event) : drop(i + 1);
  }
  if (second == 'O') {
    // SS3: one final byte.
    if (bytes.size() == 2) {
      return timeout_passed ? key(2, character(U'O', kAlt)) : incomplete();
    }
    if (const auto code = cursor_key(static_cast<char>(bytes[2]))) {
      return key(3, KeyEvent::key(*code));
    }
    KeyEvent event;
    switch (bytes[2]) {
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        event = KeyEvent::key(KeyCode::F);
        event.number = static_cast<std::uint8_t>(bytes[2] - 'P' + 1);
        break;
      default:
        return drop(3);
    }
    return key(3, event);
  }
  if (second == kEsc) {
    // ESC ESC: the first is a key of its own.
    return key(1, KeyEvent::key(KeyCode::Esc));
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
