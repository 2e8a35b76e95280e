// Key decoding from terminal bytes, and reading keys from a descriptor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/error.h"
#include "tui/keys.h"

namespace tui {

/// Readable keys in failure messages.
void PrintTo(const KeyEvent& key, std::ostream* out) {
  *out << "{code " << static_cast<int>(key.code) << ", ch U+" << std::hex
       << static_cast<std::uint32_t>(key.ch) << std::dec << ", mods "
       << static_cast<int>(key.modifiers) << ", kind " << static_cast<int>(key.kind) << ", number "
       << static_cast<int>(key.number) << "}";
}

}  // namespace tui

namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;

KeyEvent k(KeyCode code, std::uint8_t mods = tui::kNone) { return KeyEvent::key(code, mods); }
KeyEvent c(char32_t ch, std::uint8_t mods = tui::kNone) { return KeyEvent::character(ch, mods); }
KeyEvent f(std::uint8_t number, std::uint8_t mods = tui::kNone) {
  KeyEvent event = KeyEvent::key(KeyCode::F, mods);
  event.number = number;
  return event;
}
KeyEvent with_kind(KeyEvent event, KeyKind kind) {
  event.kind = kind;
  return event;
}

std::vector<KeyEvent> decode_all(std::string_view bytes, bool timeout = true) {
  return tui::decode_keys(bytes, timeout).keys;
}

TEST(TuiKeys, DecodingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  const std::uint8_t shift = tui::kShift;
  const std::uint8_t alt = tui::kAlt;
  const std::uint8_t ctrl = tui::kCtrl;
  const Case cases[] = {
      {"enter", "\r", {k(KeyCode::Enter)}},
      {"line feed is Ctrl-J in raw mode", "\n", {c(U'j', ctrl)}},
      {"esc after the time-out", "\x1b", {k(KeyCode::Esc)}},
      {"backspace", "\x7f", {k(KeyCode::Backspace)}},
      {"tab", "\t", {k(KeyCode::Tab)}},
      {"backtab", "\x1b[Z", {k(KeyCode::BackTab, shift)}},
      {"space", " ", {c(U' ')}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
      {"arrows SS3",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
      {"home and end CSI", "\x1b[H\x1b[F", {k(KeyCode::Home), k(KeyCode::End)}},
      {"home and end SS3", "\x1bOH\x1bOF", {k(KeyCode::Home), k(KeyCode::End)}},
      {"home and end with tilde",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {k(KeyCode::Home), k(KeyCode::End), k(KeyCode::Home), k(KeyCode::End)}},
      {"insert, delete, pages",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {k(KeyCode::Insert), k(KeyCode::Delete), k(KeyCode::PageUp), k(KeyCode::PageDown)}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~\x1b[1;2S", {f(1), f(5), f(12), f(4, shift)}},
      {"utf-8 characters", "é漢😀", {c(U'é'), c(U'漢'), c(U'😀')}},
      {"upper case carries shift", "A", {c(U'A', shift)}},
      {"ctrl-c", "\x03", {c(U'c', ctrl)}},
      {"ctrl letters", "\x01\x1a", {c(U'a', ctrl), c(U'z', ctrl)}},
      {"ctrl 4 to 7", "\x1c\x1f", {c(U'4', ctrl), c(U'7', ctrl)}},
      {"NUL is ctrl-space", std::string(1, '\0'), {c(U' ', ctrl)}},
      {"alt with a letter",
       "\x1b"
       "a",
       {c(U'a', alt)}},
      {"alt with enter", "\x1b\r", {k(KeyCode::Enter, alt)}},
      {"alt with a multi-byte character", "\x1b\xc3\xa9", {c(U'é', alt)}},
      {"esc esc", "\x1b\x1b", {k(KeyCode::Esc), k(KeyCode::Esc)}},
      {"modifiers in parameters",
       "\x1b[1;2A\x1b[1;3B\x1b[1;5C\x1b[1;8D\x1b[3;5~",
       {k(KeyCode::Up, shift), k(KeyCode::Down, alt), k(KeyCode::Right, ctrl),
        k(KeyCode::Left, shift | alt | ctrl), k(KeyCode::Delete, ctrl)}},
      {"event kinds",
       "\x1b[1;1:2A\x1b[1;5:3B",
       {with_kind(k(KeyCode::Up), KeyKind::Repeat),
        with_kind(k(KeyCode::Down, ctrl), KeyKind::Release)}},
      {"burst of keys",
       "ab\r\x1b[Aq",
       {c(U'a'), c(U'b'), k(KeyCode::Enter), k(KeyCode::Up), c(U'q')}},
      {"unknown CSI dropped whole",
       "\x1b[99~x\x1b[?1;2cy\x1b[<0;3;4Mz",
       {c(U'x'), c(U'y'), c(U'z')}},
      {"CSI with intermediates dropped", "\x1b[1 qx", {c(U'x')}},
      {"unknown SS3 dropped", "\x1bOzx", {c(U'x')}},
      {"focus and paste markers dropped", "\x1b[I\x1b[O\x1b[200~", {}},
      {"CSI broken by a control byte", "\x1b[1\r", {k(KeyCode::Enter)}},
      {"ill-formed UTF-8 dropped",
       "\xff"
       "a\xc3(",
       {c(U'a'), c(U'(')}},
      {"surrogate dropped",
       "\xed\xa0\x80"
       "b",
       {c(U'b')}},
      {"cut character after the time-out", "x\xe6\xbc", {c(U'x')}},
      {"incomplete CSI after the time-out", "\x1b[1;", {}},
      {"Linux console F1 and F5", "\x1b[[Ax\x1b[[E", {f(1), c(U'x'), f(5)}},
      {"Linux console Shift-Tab", "\x1b\t", {k(KeyCode::BackTab, shift)}},
      {"Linux console keypad 5", "\x1b[G", {k(KeyCode::Begin)}},
      {"VT220 F13 to F20", "\x1b[25~\x1b[29~\x1b[34~", {f(13), f(16), f(20)}},
      {"rxvt modifiers in the final byte",
       "\x1b[3$\x1b[11^\x1b[24@",
       {k(KeyCode::Delete, shift), f(1, ctrl), f(12, ctrl | shift)}},
      {"SS3 with a modifier", "\x1bO2P\x1bO5A", {f(1, shift), k(KeyCode::Up, ctrl)}},
      {"keypad enter", "\x1bOM", {k(KeyCode::Enter)}},
      {"SS3 broken by a control byte", "\x1bO\r", {k(KeyCode::Enter)}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(decode_all(test.bytes), test.keys) << test.name;
  }
}

TEST(TuiKeys, IncompleteSequencesWaitForMoreBytes) {
  struct Case {
    std::string bytes;
    std::size_t consumed;
    std::size_t keys;
  };
  const Case cases[] = {
      {"\x1b", 0, 0},   {"a\x1b", 1, 1},    {"\x1b[", 0, 0},     {"\x1b[1;5", 0, 0},
      {"\x1bO", 0, 0},  {"\xe6\xbc", 0, 0}, {"q\x1b\xe6", 1, 1}, {"\x1b[[", 0, 0},
      {"\x1b[3", 0, 0}, {"\x1bO5", 0, 0},
  };
  for (const auto& test : cases) {
    const tui::Decoded decoded = tui::decode_keys(test.bytes, false);
    EXPECT_EQ(decoded.consumed, test.consumed) << test.bytes;
    EXPECT_EQ(decoded.keys.size(), test.keys) << test.bytes;
  }
}

TEST(TuiKeys, SequencesSplitAcrossReads) {
  tui::KeyDecoder decoder;
  decoder.feed("\x1b[");
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.next());
  decoder.feed("1;5");
  EXPECT_FALSE(decoder.next());
  decoder.feed("Ab");
  EXPECT_EQ(decoder.next(), k(KeyCode::Up, tui::kCtrl));
  EXPECT_EQ(decoder.next(), c(U'b'));
  EXPECT_FALSE(decoder.pending());

  decoder.feed("\xe6\xbc");
  decoder.feed("\xa2");
  EXPECT_EQ(decoder.next(), c(U'漢'));

  // A lone ESC is Esc only once the time-out has passed.
  decoder.feed("\x1b");
  EXPECT_FALSE(decoder.next());
  decoder.timeout();
  EXPECT_EQ(decoder.next(), k(KeyCode::Esc));
  EXPECT_FALSE(decoder.pending());

  // ESC then a letter in the next read: Alt with the letter.
  decoder.feed("\x1b");
  decoder.feed("x");
  EXPECT_EQ(decoder.next(), c(U'x', tui::kAlt));
  EXPECT_FALSE(decoder.next());
}

TEST(TuiKeys, MalformedSequencesAreDroppedWhole) {
  const std::string overlong_number = "\x1b[" + std::string(40, '1') + "~";
  std::string many_params = "\x1b[1";
  for (int i = 0; i < 20; ++i) {
    many_params += ";1";
  }
  struct Case {
    const char* name;
    std::string bytes;
    bool cut;  ///< incomplete: ended by the time-out
  };
  const Case cases[] = {
      {"Linux form cut short", "\x1b[[", true},
      {"CSI cut short", "\x1b[1;5", true},
      {"SS3 cut short", "\x1bO5", true},
      {"overlong number", overlong_number, false},
      {"overlong parameter run", many_params + "A", false},
      {"number too large", "\x1b[99999999999~", false},
      {"unknown CSI final", "\x1b[5z", false},
      {"unknown modified CSI final", "\x1b[1;5y", false},
      {"unknown SS3 final", "\x1bO5z", false},
      {"unknown Linux form letter", "\x1b[[Z", false},
      {"unknown number with rxvt final", "\x1b[99$", false},
      // Short numbers padded past the longest run a key has.
      {"zero-padded run", "\x1b[" + std::string(40, '0') + "1A", false},
      // "$" ends only rxvt's plain numbers; elsewhere it is an intermediate.
      {"dollar as an intermediate", "\x1b[?1;2$y", false},
      {"dollar after two numbers", "\x1b[5;1$p", false},
      {"Linux form with parameters", "\x1b[[1A", false},
      {"Linux form with an intermediate", "\x1b[[ A", false},
      {"Linux form cut short in its run", "\x1b[[12", true},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(decode_all(test.bytes), std::vector<KeyEvent>{}) << test.name;
    // The next key after the time-out, or right after the final byte.
    tui::KeyDecoder decoder;
    decoder.feed(test.bytes);
    if (test.cut) {
      EXPECT_TRUE(decoder.pending()) << test.name;
      decoder.timeout();
    }
    decoder.feed("a");
    EXPECT_EQ(decoder.next(), c(U'a')) << test.name;
    EXPECT_FALSE(decoder.next()) << test.name;
  }

  // A run that never seems to end is kept short while it waits, and still
  // dropped whole at its final byte.
  tui::KeyDecoder decoder;
  decoder.feed("\x1b[");
  for (int i = 0; i < 1000; ++i) {
    decoder.feed("1;2;3;4;5;");
    ASSERT_FALSE(decoder.has_key());
  }
  decoder.feed("Ab");
  EXPECT_EQ(decoder.next(), c(U'b'));
  EXPECT_FALSE(decoder.next());
  EXPECT_FALSE(decoder.pending());
}

// --- the key sequences of real terminals -------------------------------------

/// One key capability of a terminfo entry: its name and the bytes it sends.
struct Capability {
  std::string name;
  std::string bytes;
};

/// The bytes of a terminfo string value as infocmp prints it.
std::string terminfo_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '^' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
    } else if (ch == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      static const std::map<char, char> kEscapes = {
          {'E', '\x1b'}, {'e', '\x1b'}, {'n', '\n'}, {'l', '\n'}, {'r', '\r'},
          {'t', '\t'},   {'b', '\b'},   {'f', '\f'}, {'s', ' '},  {'^', '^'},
          {'\\', '\\'},  {',', ','},    {':', ':'}};
      if (const auto found = kEscapes.find(next); found != kEscapes.end()) {
        out += found->second;
      } else if (next >= '0' && next <= '7') {
        unsigned value = 0;
        std::size_t digits = 0;
        for (--i; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
             ++digits) {
          value = value * 8 + static_cast<unsigned>(text[++i] - '0');
        }
        out += static_cast<char>(value == 0 ? 0x80 : value);
      } else {
        ADD_FAILURE() << "unknown terminfo escape in " << text;
      }
    } else {
      out += ch;
    }
  }
  return out;
}

/// The key capabilities of `terminal` from the fixture that
/// tests/fixtures/terminal_keys/generate.sh wrote.
std::vector<Capability> fixture_keys(const std::string& terminal) {
  const std::filesystem::path path =
      std::filesystem::path(ONDRIX_TEST_DIR) / "fixtures/terminal_keys" / (terminal + ".keys");
  std::ifstream in(path);
  EXPECT_TRUE(in) << "missing fixture " << path;
  std::vector<Capability> caps;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto equals = line.find('=');
    caps.push_back({line.substr(0, equals), terminfo_bytes(line.substr(equals + 1))});
  }
  return caps;
}

/// The key a capability names. Terminals in the VT220's line have keys
/// F13 to F20 of their own; xterm and its followers send F1 to F12 with
/// Shift (kf13-kf24), Ctrl (kf25-), Ctrl-Shift (kf37-), Alt (kf49-) and
/// Alt-Shift (kf61-).
KeyEvent named_key(const std::string& cap, bool vt220_function_keys) {
  const std::uint8_t shift = tui::kShift;
  const std::uint8_t alt = tui::kAlt;
  const std::uint8_t ctrl = tui::kCtrl;
  if (cap.starts_with("kf")) {
    const int number = std::stoi(cap.substr(2));
    if (vt220_function_keys) {
      return f(static_cast<std::uint8_t>(number));
    }
    static constexpr std::uint8_t kGroups[] = {tui::kNone,   shift, ctrl,
                                               ctrl | shift, alt,   alt | shift};
    return f(static_cast<std::uint8_t>((number - 1) % 12 + 1), kGroups[(number - 1) / 12]);
  }
  static const std::map<std::string, KeyEvent> kPlain = {{"kcuu1", k(KeyCode::Up)},
                                                         {"kcud1", k(KeyCode::Down)},
                                                         {"kcuf1", k(KeyCode::Right)},
                                                         {"kcub1", k(KeyCode::Left)},
                                                         {"khome", k(KeyCode::Home)},
                                                         {"kend", k(KeyCode::End)},
                                                         {"kich1", k(KeyCode::Insert)},
                                                         {"kdch1", k(KeyCode::Delete)},
                                                         {"kpp", k(KeyCode::PageUp)},
                                                         {"knp", k(KeyCode::PageDown)},
                                                         {"kcbt", k(KeyCode::BackTab, shift)},
                                                         {"kent", k(KeyCode::Enter)},
                                                         {"kbeg", k(KeyCode::Begin)}};
  if (const auto found = kPlain.find(cap); found != kPlain.end()) {
    return found->second;
  }
  // kUP, kDC3, …: the key, then the modifiers as a terminfo suffix.
  static const std::map<std::string, KeyCode> kModified = {
      {"UP", KeyCode::Up},      {"DN", KeyCode::Down},   {"LFT", KeyCode::Left},
      {"RIT", KeyCode::Right},  {"HOM", KeyCode::Home},  {"END", KeyCode::End},
      {"IC", KeyCode::Insert},  {"DC", KeyCode::Delete}, {"NXT", KeyCode::PageDown},
      {"PRV", KeyCode::PageUp}, {"BEG", KeyCode::Begin}};
  static const std::map<char, std::uint8_t> kSuffixes = {
      {'3', alt}, {'4', shift | alt}, {'5', ctrl}, {'6', ctrl | shift}, {'7', ctrl | alt}};
  std::string base = cap.substr(1);
  std::uint8_t mods = shift;
  if (kSuffixes.count(base.back()) != 0) {
    mods = kSuffixes.at(base.back());
    base.pop_back();
  }
  const auto code = kModified.find(base);
  EXPECT_NE(code, kModified.end()) << "no key named " << cap;
  return code == kModified.end() ? KeyEvent{} : k(code->second, mods);
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[(static_cast<unsigned char>(b) >> 4) & 0xF];
    out += kDigits[static_cast<unsigned char>(b) & 0xF];
    out += ' ';
  }
  return out;
}

TEST(TuiKeys, EveryKeyOfRealTerminalsDecodesToThatKey) {
  struct Terminal {
    const char* name;
    bool vt220_function_keys;
  };
  const Terminal terminals[] = {
      {"linux", true},
      {"xterm", false},
      {"xterm-256color", false},
      {"screen", false},
      {"screen-256color", false},
      {"tmux-256color", false},
      {"rxvt-unicode-256color", true},
      {"vt220", true},
      {"putty", true},
      {"konsole", false},
      {"st-256color", false},
      {"alacritty", false},
      {"foot", false},
      {"xterm-kitty", false},
  };
  for (const auto& terminal : terminals) {
    const std::vector<Capability> caps = fixture_keys(terminal.name);
    std::set<std::string> names;
    for (const auto& cap : caps) {
      names.insert(cap.name);
    }
    EXPECT_EQ(names.count("kf1") + names.count("kcuu1"), 2U) << terminal.name;
    for (const auto& cap : caps) {
      SCOPED_TRACE(std::string(terminal.name) + " " + cap.name + " = " + hex(cap.bytes));
      const std::vector<KeyEvent> expected = {named_key(cap.name, terminal.vt220_function_keys)};
      EXPECT_EQ(decode_all(cap.bytes, false), expected);
      EXPECT_EQ(decode_all(cap.bytes, true), expected);
      EXPECT_EQ(decode_all(cap.bytes + "a", false), (std::vector<KeyEvent>{expected[0], c(U'a')}));
      for (std::size_t split = 1; split < cap.bytes.size(); ++split) {
        tui::KeyDecoder decoder;
        decoder.feed(std::string_view(cap.bytes).substr(0, split));
        decoder.feed(std::string_view(cap.bytes).substr(split));
        std::vector<KeyEvent> keys;
        while (const auto key = decoder.next()) {
          keys.push_back(*key);
        }
        EXPECT_EQ(keys, expected) << "split after " << split << " bytes";
        EXPECT_FALSE(decoder.pending());
      }
    }
  }
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe(fds) != 0) {
      fds[0] = fds[1] = -1;
    }
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST(TuiInput, ReadsKeysFromADescriptor) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  tui::Input input(pipe.fds[0]);
  EXPECT_FALSE(input.poll(std::chrono::milliseconds(0)));
  pipe.send("q\x1b[B");
  ASSERT_TRUE(input.poll(std::chrono::milliseconds(0)));
  EXPECT_EQ(input.read(), c(U'q'));
  EXPECT_TRUE(input.poll(std::chrono::milliseconds(0)));
  EXPECT_EQ(input.read(), k(KeyCode::Down));
  EXPECT_FALSE(input.poll(std::chrono::milliseconds(0)));

  // A lone ESC becomes Esc after the escape time-out.
  pipe.send("\x1b");
  ASSERT_TRUE(input.poll(std::chrono::milliseconds(0)));
  EXPECT_EQ(input.read(), k(KeyCode::Esc));
}

TEST(TuiInput, ClosedInputIsAnError) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  tui::Input input(pipe.fds[0]);
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  EXPECT_THROW(input.poll(std::chrono::milliseconds(0)), support::Error);
  // A descriptor that is not open.
  const int stale = pipe.fds[0];
  close(stale);
  pipe.fds[0] = -1;
  tui::Input bad(stale);
  EXPECT_THROW(bad.poll(std::chrono::milliseconds(0)), std::system_error);
}

}  // namespace
