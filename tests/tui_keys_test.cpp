// Key decoding from terminal bytes, and reading keys from a descriptor.

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/error.h"
#include "tui/keys.h"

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
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D",
       {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD",
       {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left)}},
      {"home and end CSI", "\x1b[H\x1b[F", {k(KeyCode::Home), k(KeyCode::End)}},
      {"home and end SS3", "\x1bOH\x1bOF", {k(KeyCode::Home), k(KeyCode::End)}},
      {"home and end with tilde", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {k(KeyCode::Home), k(KeyCode::End), k(KeyCode::Home), k(KeyCode::End)}},
      {"insert, delete, pages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {k(KeyCode::Insert), k(KeyCode::Delete), k(KeyCode::PageUp), k(KeyCode::PageDown)}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~\x1b[1;2S", {f(1), f(5), f(12), f(4, shift)}},
      {"utf-8 characters", "é漢😀", {c(U'é'), c(U'漢'), c(U'😀')}},
      {"upper case carries shift", "A", {c(U'A', shift)}},
      {"ctrl-c", "\x03", {c(U'c', ctrl)}},
      {"ctrl letters", "\x01\x1a", {c(U'a', ctrl), c(U'z', ctrl)}},
      {"ctrl 4 to 7", "\x1c\x1f", {c(U'4', ctrl), c(U'7', ctrl)}},
      {"NUL is ctrl-space", std::string(1, '\0'), {c(U' ', ctrl)}},
      {"alt with a letter", "\x1b" "a", {c(U'a', alt)}},
      {"alt with enter", "\x1b\r", {k(KeyCode::Enter, alt)}},
      {"alt with a multi-byte character", "\x1b\xc3\xa9", {c(U'é', alt)}},
      {"esc esc", "\x1b\x1b", {k(KeyCode::Esc), k(KeyCode::Esc)}},
      {"modifiers in parameters", "\x1b[1;2A\x1b[1;3B\x1b[1;5C\x1b[1;8D\x1b[3;5~",
       {k(KeyCode::Up, shift), k(KeyCode::Down, alt), k(KeyCode::Right, ctrl),
        k(KeyCode::Left, shift | alt | ctrl), k(KeyCode::Delete, ctrl)}},
      {"event kinds", "\x1b[1;1:2A\x1b[1;5:3B",
       {with_kind(k(KeyCode::Up), KeyKind::Repeat),
        with_kind(k(KeyCode::Down, ctrl), KeyKind::Release)}},
      {"burst of keys", "ab\r\x1b[Aq", {c(U'a'), c(U'b'), k(KeyCode::Enter), k(KeyCode::Up), c(U'q')}},
      {"unknown CSI dropped whole", "\x1b[99~x\x1b[?1;2cy\x1b[<0;3;4Mz", {c(U'x'), c(U'y'), c(U'z')}},
      {"CSI with intermediates dropped", "\x1b[1 qx", {c(U'x')}},
      {"unknown SS3 dropped", "\x1bOzx", {c(U'x')}},
      {"focus and paste markers dropped", "\x1b[I\x1b[O\x1b[200~", {}},
      {"CSI broken by a control byte", "\x1b[1\r", {k(KeyCode::Enter)}},
      {"ill-formed UTF-8 dropped", "\xff" "a\xc3(", {c(U'a'), c(U'(')}},
      {"surrogate dropped", "\xed\xa0\x80" "b", {c(U'b')}},
      {"cut character after the time-out", "x\xe6\xbc", {c(U'x')}},
      {"incomplete CSI after the time-out", "\x1b[1;", {}},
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
      {"\x1b", 0, 0},
      {"a\x1b", 1, 1},
      {"\x1b[", 0, 0},
      {"\x1b[1;5", 0, 0},
      {"\x1bO", 0, 0},
      {"\xe6\xbc", 0, 0},
      {"q\x1b\xe6", 1, 1},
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
