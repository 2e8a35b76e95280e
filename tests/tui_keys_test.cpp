// Key decoding from terminal bytes, and reading keys from a descriptor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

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

// Short builders for expected keys. f sets the number of a function key, since every function key
// shares KeyCode::F.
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

// With timeout true, the input ends as if the escape time-out had passed, so a lone ESC becomes
// Esc and cut sequences are resolved. With false, those trailing bytes stay undecoded.
std::vector<KeyEvent> decode_all(std::string_view bytes, bool timeout = true) {
  return tui::decode_keys(bytes, timeout).keys;
}

// Two lowercase hex digits and a space per byte, so control bytes show up readably in traces. For
// example, ESC then "[" prints "1b 5b ".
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

/// What a decoder makes of bytes fed in pieces.
struct Fed {
  std::vector<KeyEvent> keys;           ///< before the time-out
  bool pending = false;                 ///< bytes still wait, before the time-out
  std::vector<KeyEvent> after_timeout;  ///< the keys the time-out adds
  // Defaulted equality lets a whole feeding result, pending flag included, be compared in one
  // EXPECT_EQ.
  bool operator==(const Fed&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print a Fed when a comparison
// fails.
void PrintTo(const Fed& fed, std::ostream* out) {
  *out << "keys " << testing::PrintToString(fed.keys) << (fed.pending ? ", pending" : "")
       << ", after the time-out " << testing::PrintToString(fed.after_timeout);
}

// Drains the decoder until next() has no key left.
std::vector<KeyEvent> take_keys(tui::KeyDecoder& decoder) {
  std::vector<KeyEvent> keys;
  while (const auto key = decoder.next()) {
    keys.push_back(*key);
  }
  return keys;
}

/// Feeds `bytes` cut before each offset of `cuts` (ascending), then lets the
/// escape time-out pass.
Fed feed_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  tui::KeyDecoder decoder;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    // Each piece runs from the previous cut to this one, so cuts must ascend; an equal cut feeds
    // an empty piece.
    decoder.feed(bytes.substr(from, cut - from));
    from = cut;
  }
  decoder.feed(bytes.substr(from));
  Fed fed;
  fed.keys = take_keys(decoder);
  // pending is read before timeout() resolves whatever bytes still wait, so the two phases can be
  // told apart.
  fed.pending = decoder.pending();
  decoder.timeout();
  fed.after_timeout = take_keys(decoder);
  return fed;
}

// Offsets 1 to size - 1, so each byte is fed alone; empty for a text of one byte or none.
std::vector<std::size_t> every_byte(std::string_view bytes) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    cuts.push_back(i);
  }
  return cuts;
}

/// The keys of `bytes` fed in pieces, the time-out included.
std::vector<KeyEvent> all_keys(const Fed& fed) {
  std::vector<KeyEvent> keys = fed.keys;
  // Keys decoded before the time-out come first, then those the time-out released.
  keys.insert(keys.end(), fed.after_timeout.begin(), fed.after_timeout.end());
  return keys;
}

TEST(TuiKeys, DecodingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  // Local copies, so the table can combine modifiers with | without naming the namespace each
  // time.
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
      {"BS is backspace", "\x08", {k(KeyCode::Backspace)}},
      {"BS and DEL",
       "ab\x08\x7f",
       {c(U'a'), c(U'b'), k(KeyCode::Backspace), k(KeyCode::Backspace)}},
      // Alt with a named key. rxvt and PuTTY send ESC and then the key's own
      // sequence; xterm puts Alt in the modifier parameter.
      {"rxvt and PuTTY Alt with cursor keys",
       "\x1b\x1b[A\x1b\x1b[B\x1b\x1b[C\x1b\x1b[D",
       {k(KeyCode::Up, alt), k(KeyCode::Down, alt), k(KeyCode::Right, alt), k(KeyCode::Left, alt)}},
      {"PuTTY Alt with application cursor keys",
       "\x1b\x1bOA\x1b\x1bOB\x1b\x1bOC\x1b\x1bOD",
       {k(KeyCode::Up, alt), k(KeyCode::Down, alt), k(KeyCode::Right, alt), k(KeyCode::Left, alt)}},
      {"rxvt Alt-End and Alt-Delete",
       "\x1b\x1b[8~\x1b\x1b[3~",
       {k(KeyCode::End, alt), k(KeyCode::Delete, alt)}},
      {"PuTTY Alt-End and Alt-Delete",
       "\x1b\x1b[4~\x1b\x1b[3~",
       {k(KeyCode::End, alt), k(KeyCode::Delete, alt)}},
      {"rxvt Alt with Shift-Up and Shift-Delete",
       "\x1b\x1b[a\x1b\x1b[3$",
       {k(KeyCode::Up, alt | shift), k(KeyCode::Delete, alt | shift)}},
      {"rxvt, PuTTY and xterm Alt with Enter and Backspace",
       "\x1b\r\x1b\x7f\x1b\x08",
       {k(KeyCode::Enter, alt), k(KeyCode::Backspace, alt), k(KeyCode::Backspace, alt)}},
      // The same bytes are the Linux console's Shift-Tab; that reading holds.
      {"rxvt, PuTTY and xterm Alt-Tab", "\x1b\t", {k(KeyCode::BackTab, shift)}},
      {"xterm Alt with cursor and editing keys",
       "\x1b[1;3A\x1b[1;3B\x1b[1;3C\x1b[1;3D\x1b[1;3F\x1b[3;3~",
       {k(KeyCode::Up, alt), k(KeyCode::Down, alt), k(KeyCode::Right, alt), k(KeyCode::Left, alt),
        k(KeyCode::End, alt), k(KeyCode::Delete, alt)}},
      {"Alt with a Linux console function key", "\x1b\x1b[[B", {f(2, alt)}},
      {"unknown sequence after ESC dropped with it",
       "\x1b\x1b[99~x\x1b\x1bOzy",
       {c(U'x'), c(U'y')}},
      {"esc esc and a letter", "\x1b\x1bx", {k(KeyCode::Esc), c(U'x', alt)}},
      {"esc esc esc and a sequence", "\x1b\x1b\x1b[A", {k(KeyCode::Esc), k(KeyCode::Up, alt)}},
      {"esc esc and a cut sequence after the time-out", "\x1b\x1b[1;", {k(KeyCode::Esc)}},
      {"esc esc O after the time-out", "\x1b\x1bO", {k(KeyCode::Esc), c(U'O', alt | shift)}},
  };
  // Each case must give the same keys three ways: decoded whole with the time-out, fed one byte at
  // a time, and split into two reads at every offset.
  for (const auto& test : cases) {
    EXPECT_EQ(decode_all(test.bytes), test.keys) << test.name;
    // The same keys however the bytes are cut into reads.
    EXPECT_EQ(all_keys(feed_in_pieces(test.bytes, every_byte(test.bytes))), test.keys)
        << test.name << ", fed byte by byte";
    for (std::size_t split = 1; split < test.bytes.size(); ++split) {
      EXPECT_EQ(all_keys(feed_in_pieces(test.bytes, {split})), test.keys)
          << test.name << ", split after " << split << " bytes";
    }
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
    // Without the time-out, decoding stops at an incomplete tail. consumed counts only the bytes
    // of finished keys: "a\x1b" consumes 1 and yields a, while the ESC waits. "q\x1b\xe6" likewise
    // keeps the ESC and the cut character waiting.
    const tui::Decoded decoded = tui::decode_keys(test.bytes, false);
    EXPECT_EQ(decoded.consumed, test.consumed) << test.bytes;
    EXPECT_EQ(decoded.keys.size(), test.keys) << test.bytes;
  }
}

TEST(TuiKeys, SequencesSplitAcrossReads) {
  tui::KeyDecoder decoder;
  // A CSI opener alone is pending and gives no key. The parameters "1;5" still give none, and the
  // final "A" completes Ctrl-Up, after which b follows at once.
  decoder.feed("\x1b[");
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.next());
  decoder.feed("1;5");
  EXPECT_FALSE(decoder.next());
  decoder.feed("Ab");
  EXPECT_EQ(decoder.next(), k(KeyCode::Up, tui::kCtrl));
  EXPECT_EQ(decoder.next(), c(U'b'));
  EXPECT_FALSE(decoder.pending());

  // The three bytes of 漢 arrive in two feeds and decode once the character is complete.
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
  // Forty digits, longer than the parameter run of any key.
  const std::string overlong_number = "\x1b[" + std::string(40, '1') + "~";
  const std::string overlong_with_dollars = "\x1b[" + std::string(36, '2') + "(00$0000$01";
  // Twenty-one parameters in all: one, then twenty more.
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
      // A run past the limit, then intermediates and "$": once the run has
      // an intermediate, "$" is one too, however the bytes arrive.
      {"overlong run with intermediates and dollars", overlong_with_dollars, true},
      {"overlong plain number ended by a dollar", "\x1b[" + std::string(40, '7') + "$", false},
      {"Alt with an overlong run", "\x1b\x1b[" + std::string(40, '1') + "(1$1A", false},
  };
  for (const auto& test : cases) {
    // Decoded alone, each malformed sequence yields no key at all.
    EXPECT_EQ(decode_all(test.bytes), std::vector<KeyEvent>{}) << test.name;
    // The next key after the time-out, or right after the final byte; the
    // bytes fed at once and one by one.
    for (const bool at_once : {true, false}) {
      SCOPED_TRACE(at_once ? "fed at once" : "fed byte by byte");
      tui::KeyDecoder decoder;
      if (at_once) {
        decoder.feed(test.bytes);
      } else {
        for (const char b : test.bytes) {
          decoder.feed(std::string_view(&b, 1));
        }
      }
      // No key may be ready after the malformed bytes; the cut cases must still be pending and
      // need the time-out to be resolved.
      EXPECT_FALSE(decoder.has_key()) << test.name;
      if (test.cut) {
        EXPECT_TRUE(decoder.pending()) << test.name;
        decoder.timeout();
      }
      // A plain a afterwards must decode as just a. This shows the malformed bytes were dropped
      // completely, leaving nothing that could join the next key.
      decoder.feed("a");
      EXPECT_EQ(decoder.next(), c(U'a')) << test.name;
      EXPECT_FALSE(decoder.next()) << test.name;
    }
  }

  // A run that never seems to end is kept short while it waits, and still
  // dropped whole at its final byte.
  tui::KeyDecoder decoder;
  decoder.feed("\x1b[");
  // Ten thousand parameter bytes in all, none of which may produce a key.
  for (int i = 0; i < 1000; ++i) {
    decoder.feed("1;2;3;4;5;");
    ASSERT_FALSE(decoder.has_key());
  }
  // A ends the long run, which is dropped, so b is the first key.
  decoder.feed("Ab");
  EXPECT_EQ(decoder.next(), c(U'b'));
  EXPECT_FALSE(decoder.next());
  EXPECT_FALSE(decoder.pending());
}

/// Random byte strings from the pieces key sequences, text and line noise
/// are made of; fixed seed, so every run checks the same inputs.
class RandomBytes {
 public:
  std::string next() {
    static const std::vector<std::string> kPieces = {"\x1b",
                                                     "\x1b",
                                                     "\x1b[",
                                                     "\x1bO",
                                                     "\x1b\x1b[",
                                                     "[",
                                                     "O",
                                                     "0",
                                                     "1",
                                                     "2",
                                                     "3",
                                                     "5",
                                                     "9",
                                                     ";",
                                                     ":",
                                                     "$",
                                                     " ",
                                                     "(",
                                                     "/",
                                                     "!",
                                                     "A",
                                                     "B",
                                                     "D",
                                                     "Z",
                                                     "a",
                                                     "M",
                                                     "P",
                                                     "q",
                                                     "~",
                                                     "^",
                                                     "@",
                                                     "\r",
                                                     "\t",
                                                     "\x7f",
                                                     "\x08",
                                                     "\x03",
                                                     std::string(1, '\0'),
                                                     "\xe2\x80\x8b" /* U+200B */,
                                                     "\xe6\xbc\xa2",
                                                     "\xcc\x81" /* combining acute */,
                                                     "\xff",
                                                     "\xc3",
                                                     "\xe6\xbc",
                                                     "\x80",
                                                     "\xed\xa0\x80"};
    std::string bytes;
    // Between 1 and 40 pieces.
    const std::size_t pieces = 1 + pick(40);
    for (std::size_t i = 0; i < pieces; ++i) {
      // About one piece in six is a run of 24 to 39 copies of a single digit or semicolon; the
      // string literal holds the 11 choices.
      if (pick(6) == 0) {
        // A parameter run near the longest a key has.
        bytes += std::string(24 + pick(16), "0123456789;"[pick(11)]);
      } else {
        bytes += kPieces[pick(kPieces.size())];
      }
    }
    return bytes;
  }

  /// Ascending cut offsets inside `bytes`.
  std::vector<std::size_t> cuts(std::string_view bytes) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      // Each interior offset becomes a cut with chance one in four.
      if (pick(4) == 0) {
        cuts.push_back(i);
      }
    }
    return cuts;
  }

 private:
  // A value in [0, n) for n > 0.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

  // The mt19937 algorithm is fixed by the C++ standard, so seed 17 yields the same inputs on every
  // standard library.
  std::mt19937 engine_{17};
};

TEST(TuiKeys, KeysDoNotDependOnHowTheBytesAreCut) {
  RandomBytes random;
  // Stops at the first failing round so that one bad input does not flood the output.
  for (int round = 0; round < 3000 && !HasFailure(); ++round) {
    const std::string bytes = random.next();
    SCOPED_TRACE("bytes " + hex(bytes));
    const Fed whole = feed_in_pieces(bytes, {});
    // Fed at once, the keys before the time-out must equal decode_keys without it, and all keys
    // together must equal decode_keys with it.
    EXPECT_EQ(whole.keys, decode_all(bytes, false));
    EXPECT_EQ(all_keys(whole), decode_all(bytes, true));
    // Byte-by-byte feeding and three random cut patterns must each reproduce the whole Fed
    // exactly, the pending flag included.
    EXPECT_EQ(feed_in_pieces(bytes, every_byte(bytes)), whole) << "fed byte by byte";
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::size_t> cuts = random.cuts(bytes);
      EXPECT_EQ(feed_in_pieces(bytes, cuts), whole) << "cut at " << testing::PrintToString(cuts);
    }
  }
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
    // Caret notation: ^X is the byte X & 0x1F and ^? is DEL, so ^[ gives 0x1B.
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
        // Fails the test but keeps going, dropping the unknown escape from the bytes.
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
  // A missing fixture fails the test and yields no capabilities, so the count check in the caller
  // also fails.
  EXPECT_TRUE(in) << "missing fixture " << path;
  std::vector<Capability> caps;
  // Each line is name=value, split at the first '='. Blank lines and lines starting with # are
  // skipped.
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
  // kfN gives FN directly for the VT220 layout. Otherwise numbers go in groups of 12 by modifier:
  // kf27 gives (26 % 12) + 1 = 3 and group 26 / 12 = 2, so Ctrl-F3.
  if (cap.starts_with("kf")) {
    const int number = std::stoi(cap.substr(2));
    if (vt220_function_keys) {
      return f(static_cast<std::uint8_t>(number));
    }
    static constexpr std::uint8_t kGroups[] = {tui::kNone,   shift, ctrl,
                                               ctrl | shift, alt,   alt | shift};
    return f(static_cast<std::uint8_t>((number - 1) % 12 + 1), kGroups[(number - 1) / 12]);
  }
  static const std::map<std::string, KeyEvent> kPlain = {
      {"kbs", k(KeyCode::Backspace)}, {"kcuu1", k(KeyCode::Up)},
      {"kcud1", k(KeyCode::Down)},    {"kcuf1", k(KeyCode::Right)},
      {"kcub1", k(KeyCode::Left)},    {"khome", k(KeyCode::Home)},
      {"kend", k(KeyCode::End)},      {"kich1", k(KeyCode::Insert)},
      {"kdch1", k(KeyCode::Delete)},  {"kpp", k(KeyCode::PageUp)},
      {"knp", k(KeyCode::PageDown)},  {"kcbt", k(KeyCode::BackTab, shift)},
      {"kent", k(KeyCode::Enter)},    {"kbeg", k(KeyCode::Begin)}};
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
  // The name without its leading k. A trailing digit found in kSuffixes picks the modifiers;
  // without one, the key is Shift. For example, kDC5 gives Ctrl-Delete and kUP gives Shift-Up.
  std::string base = cap.substr(1);
  std::uint8_t mods = shift;
  if (kSuffixes.count(base.back()) != 0) {
    mods = kSuffixes.at(base.back());
    base.pop_back();
  }
  const auto code = kModified.find(base);
  // An unknown name fails the test and yields a default KeyEvent, which then also fails to match.
  EXPECT_NE(code, kModified.end()) << "no key named " << cap;
  return code == kModified.end() ? KeyEvent{} : k(code->second, mods);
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
    // Each fixture must list kf1, kcuu1 and kbs, so an empty or cut fixture cannot pass unnoticed.
    EXPECT_EQ(names.count("kf1") + names.count("kcuu1") + names.count("kbs"), 3U) << terminal.name;
    for (const auto& cap : caps) {
      SCOPED_TRACE(std::string(terminal.name) + " " + cap.name + " = " + hex(cap.bytes));
      const std::vector<KeyEvent> expected = {named_key(cap.name, terminal.vt220_function_keys)};
      // Each capability alone must give exactly its key whether or not the time-out passes, so
      // none of its bytes may be left waiting. A following a must decode as a separate key.
      EXPECT_EQ(decode_all(cap.bytes, false), expected);
      EXPECT_EQ(decode_all(cap.bytes, true), expected);
      EXPECT_EQ(decode_all(cap.bytes + "a", false), (std::vector<KeyEvent>{expected[0], c(U'a')}));
      // Every two-read split must give the same single key and leave nothing pending.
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

// Holds both ends of a pipe(2). On failure both are -1, which tests check before use. The
// destructor closes only the ends still at or above 0, so a test that closes one itself sets it to
// -1.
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
    // A short write fails the test; an ASSERT in this helper returns only from send.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST(TuiInput, ReadsKeysFromADescriptor) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  tui::Input input(pipe.fds[0]);
  // Nothing written yet, so a zero-time poll reports no key.
  EXPECT_FALSE(input.poll(std::chrono::milliseconds(0)));
  pipe.send("q\x1b[B");
  // Both keys come from one write and are read one after the other; poll stays true until the
  // second has been read.
  ASSERT_TRUE(input.poll(std::chrono::milliseconds(0)));
  EXPECT_EQ(input.read(), c(U'q'));
  EXPECT_TRUE(input.poll(std::chrono::milliseconds(0)));
  EXPECT_EQ(input.read(), k(KeyCode::Down));
  EXPECT_FALSE(input.poll(std::chrono::milliseconds(0)));

  // A lone ESC becomes Esc once the escape time-out has passed.
  pipe.send("\x1b");
  // The ESC waits for the time-out, so a zero-time poll sees no key. A poll allowed up to 10
  // seconds must see the time-out pass and return Esc.
  EXPECT_FALSE(input.poll(std::chrono::milliseconds(0)));
  ASSERT_TRUE(input.poll(std::chrono::seconds(10)));
  EXPECT_EQ(input.read(), k(KeyCode::Esc));
}

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(TuiInput, PollReturnsInTheCallersTimeWhileASequenceWaits) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  // A long time-out, so that waiting for it cannot pass for returning at once.
  const milliseconds escape(3000);
  tui::Input input(pipe.fds[0], escape);
  // An incomplete CSI is left waiting.
  pipe.send("\x1b[1;");
  const auto started = Clock::now();
  EXPECT_FALSE(input.poll(milliseconds(0)));
  EXPECT_FALSE(input.poll(milliseconds(10)));
  // Two polls together must return in well under half the time-out. Without the time-out passing,
  // the waiting sequence must not keep poll beyond the time its caller gave.
  EXPECT_LT(Clock::now() - started, escape / 2);
  // The rest of the sequence, in a later read, completes it.
  pipe.send("5A");
  ASSERT_TRUE(input.poll(milliseconds(0)));
  EXPECT_EQ(input.read(), k(KeyCode::Up, tui::kCtrl));
  EXPECT_FALSE(input.poll(milliseconds(0)));
}

TEST(TuiInput, ATricklingSequenceHoldsPollNoLongerThanTheCallersTimeAndOneTimeOut) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  const milliseconds escape(300);
  // The escape time-out is 300 ms and the gap between bytes 100 ms.
  const milliseconds gap(100);  // each byte well within the time-out of the one before
  tui::Input input(pipe.fds[0], escape);
  // Forty-two bytes at 100 ms apart, about 4.2 seconds in all.
  const std::string trickle = "\x1b[" + std::string(40, ';');
  std::thread writer([&] {
    for (const char b : trickle) {
      pipe.send(std::string_view(&b, 1));
      std::this_thread::sleep_for(gap);
    }
  });
  // Room for a loaded machine or a sanitizer build; the whole trickle takes
  // four seconds.
  const milliseconds slack(1000);
  const auto trickle_end = Clock::now() + gap * trickle.size();
  std::vector<KeyEvent> keys;
  // Polls repeatedly for as long as the writer keeps sending.
  while (Clock::now() < trickle_end) {
    const milliseconds timeout(200);
    const auto started = Clock::now();
    if (input.poll(timeout)) {
      keys.push_back(input.read());
    }
    // However the bytes trickle in, each poll must end within its own 200 ms plus one escape
    // time-out, with slack for slow machines.
    EXPECT_LT(Clock::now() - started, timeout + escape + slack);
  }
  writer.join();
  // The sequence waited one time-out and was dropped; what came after it is
  // text.
  EXPECT_FALSE(keys.empty());
  // At least one key arrives, and every key is a plain semicolon, so no part of the sequence
  // decodes as anything else.
  EXPECT_TRUE(
      std::all_of(keys.begin(), keys.end(), [](const KeyEvent& key) { return key == c(U';'); }));
}

TEST(TuiInput, ClosedInputIsAnError) {
  Pipe pipe;
  ASSERT_GE(pipe.fds[0], 0);
  tui::Input input(pipe.fds[0]);
  // Closing the write end makes the read end see end of file, which poll reports by throwing
  // support::Error. Setting the slot to -1 keeps Pipe from closing it a second time.
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  EXPECT_THROW(input.poll(std::chrono::milliseconds(0)), support::Error);
  // A descriptor that is not open.
  const int stale = pipe.fds[0];
  // The read end is closed before bad is built, so bad polls a descriptor that is not open and
  // must throw std::system_error.
  close(stale);
  pipe.fds[0] = -1;
  tui::Input bad(stale);
  EXPECT_THROW(bad.poll(std::chrono::milliseconds(0)), std::system_error);
}

}  // namespace
