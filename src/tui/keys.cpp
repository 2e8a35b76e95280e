#include "tui/keys.h"

#include <poll.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <optional>

#include "support/error.h"
#include "support/utf8.h"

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

constexpr KeyEvent named(KeyCode code, std::uint8_t modifiers = kNone) {
  KeyEvent event;
  event.code = code;
  event.modifiers = modifiers;
  return event;
}

constexpr KeyEvent function_key(unsigned number) {
  KeyEvent event = named(KeyCode::F);
  event.number = static_cast<std::uint8_t>(number);
  return event;
}

constexpr KeyEvent ctrl_char(char32_t c) {
  KeyEvent event;
  event.ch = c;
  event.modifiers = kCtrl;
  return event;
}

KeyEvent character(char32_t c, std::uint8_t modifiers = kNone) {
  if (utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) != 0) {
    modifiers |= kShift;
  }
  return KeyEvent::character(c, modifiers);
}

// --- what terminals send ---------------------------------------------------

/// Bytes that are one key of their own, whatever follows them. None is a
/// prefix of another, and those that begin with ESC have one byte more.
struct FixedKey {
  std::string_view bytes;
  KeyEvent key;
};

constexpr FixedKey kFixedKeys[] = {
    {"\r", named(KeyCode::Enter)},
    {"\t", named(KeyCode::Tab)},
    {"\x7f", named(KeyCode::Backspace)},
    // Terminals and serial consoles set to send Ctrl-H for Backspace (the
    // VT220's kbs).
    {"\x08", named(KeyCode::Backspace)},
    {std::string_view("\0", 1), ctrl_char(U' ')},
    // The Linux console's Shift-Tab (its kcbt); rxvt and PuTTY send the same
    // bytes for Alt-Tab.
    {"\x1b\t", named(KeyCode::BackTab, kShift)},
};

/// The kinds of control sequence, as bits, for the rows of `kFinalKeys`.
enum Sequence : std::uint8_t {
  kCsi = 1,    ///< ESC "["
  kSs3 = 2,    ///< ESC "O"
  kLinux = 4,  ///< ESC "[[", the Linux console's F1 to F5
};

/// How a control sequence begins, and how it holds its parameters.
struct Introducer {
  std::string_view bytes;
  Sequence kind;
  std::size_t max_params;      ///< most parameters it takes
  std::size_t modifier_param;  ///< the parameter that holds the modifiers
  bool numbered;               ///< takes the keys of `kNumberedKeys`
  /// With nothing after it once the escape time-out has passed, it is its
  /// last character with Alt (Alt-Shift-O).
  bool alone_is_alt;
};

/// Longer introducers first: "ESC [[" is not CSI.
constexpr Introducer kIntroducers[] = {
    {"\x1b[[", kLinux, 0, 0, false, false},
    {"\x1b[", kCsi, 4, 1, true, false},
    // konsole's "ESC O 2 P" is Shift-F1.
    {"\x1bO", kSs3, 1, 0, false, true},
};

/// The key a final byte names, in the sequences of `kinds`.
struct FinalKey {
  char final_byte;
  std::uint8_t kinds;
  KeyEvent key;
};

constexpr FinalKey kFinalKeys[] = {
    {'A', kCsi | kSs3, named(KeyCode::Up)},
    {'B', kCsi | kSs3, named(KeyCode::Down)},
    {'C', kCsi | kSs3, named(KeyCode::Right)},
    {'D', kCsi | kSs3, named(KeyCode::Left)},
    {'H', kCsi | kSs3, named(KeyCode::Home)},
    {'F', kCsi | kSs3, named(KeyCode::End)},
    {'E', kCsi | kSs3, named(KeyCode::Begin)},
    {'P', kCsi | kSs3, function_key(1)},
    {'Q', kCsi | kSs3, function_key(2)},
    {'R', kCsi | kSs3, function_key(3)},
    {'S', kCsi | kSs3, function_key(4)},
    {'Z', kCsi, named(KeyCode::BackTab, kShift)},
    {'G', kCsi, named(KeyCode::Begin)},  // the Linux console's keypad 5
    {'M', kSs3, named(KeyCode::Enter)},  // the keypad's Enter
    // rxvt's cursor keys: Shift after CSI, Ctrl after SS3.
    {'a', kCsi, named(KeyCode::Up, kShift)},
    {'b', kCsi, named(KeyCode::Down, kShift)},
    {'c', kCsi, named(KeyCode::Right, kShift)},
    {'d', kCsi, named(KeyCode::Left, kShift)},
    {'a', kSs3, named(KeyCode::Up, kCtrl)},
    {'b', kSs3, named(KeyCode::Down, kCtrl)},
    {'c', kSs3, named(KeyCode::Right, kCtrl)},
    {'d', kSs3, named(KeyCode::Left, kCtrl)},
    {'A', kLinux, function_key(1)},
    {'B', kLinux, function_key(2)},
    {'C', kLinux, function_key(3)},
    {'D', kLinux, function_key(4)},
    {'E', kLinux, function_key(5)},
};

/// The key of a "CSI number ~" sequence: the VT220's editing and function
/// keys (F1 to F20; the numbers skip 16, 22, 27 and 30).
struct NumberedKey {
  unsigned number;
  KeyEvent key;
};

constexpr NumberedKey kNumberedKeys[] = {
    {1, named(KeyCode::Home)}, {2, named(KeyCode::Insert)}, {3, named(KeyCode::Delete)},
    {4, named(KeyCode::End)},  {5, named(KeyCode::PageUp)}, {6, named(KeyCode::PageDown)},
    {7, named(KeyCode::Home)}, {8, named(KeyCode::End)},    {11, function_key(1)},
    {12, function_key(2)},     {13, function_key(3)},       {14, function_key(4)},
    {15, function_key(5)},     {17, function_key(6)},       {18, function_key(7)},
    {19, function_key(8)},     {20, function_key(9)},       {21, function_key(10)},
    {23, function_key(11)},    {24, function_key(12)},      {25, function_key(13)},
    {26, function_key(14)},    {28, function_key(15)},      {29, function_key(16)},
    {31, function_key(17)},    {32, function_key(18)},      {33, function_key(19)},
    {34, function_key(20)},
};

/// The final bytes of numbered keys, with the modifiers rxvt puts in them.
/// "$" ends a sequence only right after a plain number; anywhere else it is
/// an intermediate byte.
struct NumberedFinal {
  char final_byte;
  std::uint8_t modifiers;
};

constexpr NumberedFinal kNumberedFinals[] = {
    {'~', kNone}, {'$', kShift}, {'^', kCtrl}, {'@', kCtrl | kShift}};

/// The modifiers of xterm's modifier parameter (1 + bits), lowest bit first.
constexpr std::uint8_t kParameterModifiers[] = {kShift, kAlt, kCtrl, kSuper};

/// The event kinds of a modifier parameter's ":sub" part.
constexpr KeyKind kSubKinds[] = {KeyKind::Press, KeyKind::Press, KeyKind::Repeat, KeyKind::Release};

// --- one UTF-8 character -----------------------------------------------------

struct Utf8Char {
  Step step = Step::Drop;  ///< Key: `code` is a character; Drop: ill-formed
  std::size_t length = 1;  ///< bytes of the character, or bytes to drop
  char32_t code = 0;
};

/// The UTF-8 character at the front of `bytes`. An ill-formed one is
/// dropped (its maximal subpart: each byte that cannot go on is dropped in
/// turn); one cut short is incomplete.
Utf8Char utf8_char(std::string_view bytes) {
  const support::utf8::Decoded d = support::utf8::decode(bytes);
  if (d.valid) {
    return {Step::Key, d.length, d.code};
  }
  if (support::utf8::is_cut_short(bytes)) {
    return {Step::Incomplete, 0, 0};
  }
  return {Step::Drop, d.length, 0};
}

// --- decoding ----------------------------------------------------------------

const FixedKey* fixed_key(std::string_view bytes) {
  for (const auto& fixed : kFixedKeys) {
    if (bytes.starts_with(fixed.bytes)) {
      return &fixed;
    }
  }
  return nullptr;
}

const Introducer* introducer(std::string_view bytes) {
  for (const auto& intro : kIntroducers) {
    if (bytes.starts_with(intro.bytes)) {
      return &intro;
    }
  }
  return nullptr;
}

const NumberedFinal* numbered_final(unsigned char final_byte) {
  for (const auto& final : kNumberedFinals) {
    if (static_cast<unsigned char>(final.final_byte) == final_byte) {
      return &final;
    }
  }
  return nullptr;
}

/// One byte or character that is not an escape sequence.
Result plain(std::string_view bytes) {
  if (const FixedKey* fixed = fixed_key(bytes)) {
    return key(fixed->bytes.size(), fixed->key);
  }
  const auto b = static_cast<unsigned char>(bytes[0]);
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl with a letter (LF is Ctrl-J in raw mode)
    return key(1, KeyEvent::character(static_cast<char32_t>(b - 0x01 + 'a'), kCtrl));
  }
  if (b >= 0x1C && b <= 0x1F) {
    return key(1, KeyEvent::character(static_cast<char32_t>(b - 0x1C + '4'), kCtrl));
  }
  const Utf8Char utf8 = utf8_char(bytes);
  switch (utf8.step) {
    case Step::Key:
      return key(utf8.length, character(utf8.code));
    case Step::Drop:
      return drop(utf8.length);
    case Step::Incomplete:
      break;
  }
  return incomplete();
}

/// Modifier bits from the xterm parameter (1 + bit set).
std::uint8_t modifiers_from(unsigned parameter) {
  const unsigned bits = parameter > 0 ? parameter - 1 : 0;
  std::uint8_t mods = kNone;
  for (std::size_t bit = 0; bit < std::size(kParameterModifiers); ++bit) {
    if ((bits & (1U << bit)) != 0) {
      mods |= kParameterModifiers[bit];
    }
  }
  return mods;
}

/// Parameters of a control sequence: numbers separated by ";", each with an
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

/// The key of a complete control sequence, or nothing for one no key sends.
std::optional<KeyEvent> sequence_key(const Introducer& intro, std::string_view params_text,
                                     unsigned char final_byte) {
  const Params params = parse_params(params_text);
  if (!params.valid || params.count > intro.max_params) {
    return std::nullopt;
  }
  std::optional<KeyEvent> event;
  if (const NumberedFinal* numbered = intro.numbered ? numbered_final(final_byte) : nullptr) {
    for (const auto& row : kNumberedKeys) {
      if (params.count > 0 && row.number == params.values[0]) {
        event = row.key;
        event->modifiers |= numbered->modifiers;
      }
    }
  } else {
    for (const auto& row : kFinalKeys) {
      if (static_cast<unsigned char>(row.final_byte) == final_byte &&
          (row.kinds & intro.kind) != 0) {
        event = row.key;
      }
    }
  }
  if (event && params.count > intro.modifier_param) {
    event->modifiers |= modifiers_from(params.values[intro.modifier_param]);
    const unsigned sub = params.subs[intro.modifier_param];
    event->kind = sub < std::size(kSubKinds) ? kSubKinds[sub] : KeyKind::Press;
  }
  return event;
}

/// Most parameter and intermediate bytes a key sequence has; a longer run
/// is malformed and dropped whole.
constexpr std::size_t kMaxRun = 32;

bool is_parameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool is_run_byte(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// A control sequence that `intro` begins at the front of `bytes`:
/// parameter bytes, intermediate bytes, one final byte (after a plain
/// number, also a numbered key's final byte). Every byte up to the final one
/// is part of the sequence; a control byte or a non-ASCII byte breaks it
/// off.
Result control_sequence(std::string_view bytes, const Introducer& intro, bool timeout_passed) {
  const std::size_t start = intro.bytes.size();
  if (bytes.size() == start && intro.alone_is_alt) {
    return timeout_passed ? key(start, character(static_cast<char32_t>(intro.bytes.back()), kAlt))
                          : incomplete();
  }
  std::size_t i = start;
  while (i < bytes.size() && is_parameter(static_cast<unsigned char>(bytes[i]))) {
    ++i;
  }
  const std::size_t params_end = i;
  const bool plain_number = params_end > start && is_digits(bytes.substr(start, i - start));
  if (!(plain_number && i < bytes.size() &&
        numbered_final(static_cast<unsigned char>(bytes[i])) != nullptr)) {
    while (i < bytes.size() && is_run_byte(static_cast<unsigned char>(bytes[i]))) {
      ++i;
    }
  }
  if (i == bytes.size()) {
    return timeout_passed ? drop(i) : incomplete();
  }
  const auto final_byte = static_cast<unsigned char>(bytes[i]);
  if (!is_final(final_byte) && numbered_final(final_byte) == nullptr) {
    return drop(i);  // broken off: drop what came so far
  }
  if (params_end != i || i - start > kMaxRun) {
    return drop(i + 1);  // intermediates, or an overlong run: no key
  }
  const std::optional<KeyEvent> event =
      sequence_key(intro, bytes.substr(start, params_end - start), final_byte);
  return event ? key(i + 1, *event) : drop(i + 1);
}

/// ESC and then a control sequence: that sequence's key with Alt, as rxvt
/// and PuTTY send Alt with the cursor and editing keys; an unknown sequence
/// is dropped with the ESC. ESC ESC followed by anything else, or left
/// incomplete past the time-out, is Esc and then what the second ESC begins.
Result alt_sequence(std::string_view bytes, bool timeout_passed) {
  const std::string_view inner_bytes = bytes.substr(1);
  const Introducer* intro = introducer(inner_bytes);
  if (intro == nullptr && bytes.size() > 2) {
    return key(1, named(KeyCode::Esc));
  }
  const Result inner =
      intro != nullptr ? control_sequence(inner_bytes, *intro, false) : incomplete();
  switch (inner.step) {
    case Step::Key: {
      KeyEvent event = inner.key;
      event.modifiers |= kAlt;
      return key(1 + inner.length, event);
    }
    case Step::Drop:
      return drop(1 + inner.length);
    case Step::Incomplete:
      break;
  }
  return timeout_passed ? key(1, named(KeyCode::Esc)) : incomplete();
}

/// A sequence starting with ESC at the front of `bytes`.
Result escape(std::string_view bytes, bool timeout_passed) {
  if (bytes.size() == 1) {
    return timeout_passed ? key(1, named(KeyCode::Esc)) : incomplete();
  }
  if (const FixedKey* fixed = fixed_key(bytes)) {
    return key(fixed->bytes.size(), fixed->key);
  }
  if (static_cast<unsigned char>(bytes[1]) == kEsc) {
    return alt_sequence(bytes, timeout_passed);
  }
  if (const Introducer* intro = introducer(bytes)) {
    return control_sequence(bytes, *intro, timeout_passed);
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

/// Keeps a waiting control sequence short. Once its run is longer than any
/// key's, the sequence can only be dropped whole, at its final byte or at
/// the time-out; which later byte ends it depends only on whether the run
/// is still one plain number. So the run is replaced by a stand-in of the
/// same kind one byte past the limit, and a sequence that never ends holds
/// no more memory than that.
void shorten_overlong_run(std::string& bytes) {
  std::size_t start = bytes.size() > 1 && static_cast<unsigned char>(bytes[1]) == kEsc ? 1 : 0;
  const Introducer* intro = introducer(std::string_view(bytes).substr(start));
  if (intro == nullptr) {
    return;
  }
  start += intro->bytes.size();
  const std::string_view run = std::string_view(bytes).substr(start);
  if (run.size() <= kMaxRun + 1) {
    return;
  }
  const bool plain_number = is_digits(run);
  bytes.resize(start);
  bytes.append(kMaxRun, '0');
  bytes.push_back(plain_number ? '0' : ';');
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

std::size_t KeyDecoder::decode(bool timeout_passed) {
  const Decoded decoded = decode_keys(bytes_, timeout_passed);
  keys_.insert(keys_.end(), decoded.keys.begin(), decoded.keys.end());
  bytes_.erase(0, decoded.consumed);
  shorten_overlong_run(bytes_);
  return decoded.consumed;
}

bool KeyDecoder::feed(std::string_view bytes) {
  const std::size_t kept = bytes_.size();
  bytes_.append(bytes);
  // Every byte kept from before was used: what waits now began in `bytes`.
  return decode(false) >= kept && pending();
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

using Clock = std::chrono::steady_clock;

/// Waits until `fd` has input or `deadline` (none: no limit) has passed;
/// true when there is input.
bool wait_readable(int fd, std::optional<Clock::time_point> deadline) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int wait = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      wait = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
          left.count(), 0, std::numeric_limits<int>::max()));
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
    if (decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      sequence_deadline_ = Clock::now() + escape_timeout_;
    }
    return;
  }
}

bool Input::poll(std::chrono::milliseconds timeout) {
  std::optional<Clock::time_point> caller_deadline;
  if (timeout.count() >= 0) {
    caller_deadline = Clock::now() + timeout;
  }
  // One look at the input even when the caller's time is up already.
  bool looked = false;
  for (;;) {
    if (decoder_.has_key()) {
      return true;
    }
    const auto now = Clock::now();
    if (decoder_.pending() && now >= sequence_deadline_) {
      decoder_.timeout();
      continue;
    }
    if (looked && caller_deadline && now >= *caller_deadline) {
      return false;
    }
    looked = true;
    std::optional<Clock::time_point> deadline = caller_deadline;
    if (decoder_.pending() && (!deadline || sequence_deadline_ < *deadline)) {
      deadline = sequence_deadline_;
    }
    if (wait_readable(fd_, deadline)) {
      read_available();
    }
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
