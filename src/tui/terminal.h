#pragma once
// The terminal: raw mode, size, the byte sinks the surface writes to, and
// the full-screen drawing surface that writes only what changed.

#include <signal.h>
#include <termios.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/signals.h"
#include "tui/buffer.h"
#include "tui/frame.h"
#include "tui/layout.h"

namespace tui {

/// Escape sequences the program writes itself.
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kClearScreen = "\x1b[2J";

/// Where terminal output goes. Both calls throw std::system_error on failure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
};

/// A sink over a file descriptor (not owned): writes are buffered until
/// `flush`, which writes everything, retrying on EINTR and short writes.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;
  void flush() override;

 private:
  int fd_;
  std::string pending_;
};

/// A sink that keeps every flushed byte in memory (tests, benchmarks).
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { pending_.append(bytes); }
  void flush() override {
    written_.append(pending_);
    pending_.clear();
  }
  /// The bytes flushed so far.
  [[nodiscard]] const std::string& written() const { return written_; }
  /// Returns and forgets the bytes flushed so far.
  std::string take() {
    std::string bytes = std::move(written_);
    written_.clear();
    return bytes;
  }

 private:
  std::string pending_;
  std::string written_;
};

/// A terminal in raw mode: its descriptor, the settings it had before, to
/// give back, and the raw ones, to take it again.
struct RawMode {
  int fd = -1;
  termios cooked{};
  termios raw{};
};

/// The terminal the interface reads keys from and sets to raw mode:
/// standard input when it is a terminal, else the controlling terminal
/// (/dev/tty, opened on first use).
class Tty {
 public:
  Tty() = default;
  /// A terminal on `fd` (not owned), for callers that already hold one.
  explicit Tty(int fd) : fd_(fd) {}
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  ~Tty();

  /// Raw mode: no echo, no line buffering, no signals from keys (Ctrl-C
  /// arrives as a key), 8-bit input, no output processing. The settings in
  /// force before are kept for `disable_raw_mode`. Returns both, valid until
  /// raw mode goes off. Throws std::system_error.
  const RawMode& enable_raw_mode();
  /// Restores the settings kept by `enable_raw_mode`; does nothing when raw
  /// mode is not on. Throws std::system_error.
  void disable_raw_mode();
  [[nodiscard]] bool raw() const { return mode_.has_value(); }

  /// The descriptor keys are read from (opening /dev/tty when standard
  /// input is not a terminal). Throws std::system_error.
  int input_fd();
  /// The terminal's size by TIOCGWINSZ (the input terminal, else standard
  /// output). Throws std::system_error.
  Size size();

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::optional<RawMode> mode_;
};

/// Gives the terminal back when a signal takes the process away from it,
/// and takes it again when the process comes back. While a guard lives:
/// - SIGHUP, SIGINT, SIGQUIT and SIGTERM restore the settings from before
///   raw mode, leave the alternate screen and show the cursor on `out_fd`,
///   as the interface's teardown does, and then end the process by that
///   signal, so its parent learns why it ended;
/// - SIGTSTP gives the terminal back in the same way and stops the process,
///   unless a SIGCONT came meanwhile;
/// - once the process continues (SIGCONT), it takes the terminal again: raw
///   mode, the alternate screen, the cursor hidden. A process continued in
///   the background first waits, stopped by SIGTTOU, until it is brought to
///   the foreground; a request to end meanwhile ends it at once.
/// Giving the terminal back never stops on it: SIGTTOU is held meanwhile.
/// The handlers call only async-signal-safe functions and use nothing but
/// what the guard copied before installing them; they run on the thread
/// that does not block these signals (see `support::kTerminalSignals`). A
/// signal that was ignored when the guard was made stays ignored; when the
/// guard goes, each action from before comes back. One guard at a time: a
/// guard made while another lives installs nothing.
class SignalGuard {
 public:
  SignalGuard(const RawMode& mode, int out_fd) noexcept;
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  ~SignalGuard();

  /// False when another guard was alive at construction.
  [[nodiscard]] bool installed() const { return installed_; }
  /// True once after each time the terminal was taken again: the screen no
  /// longer shows the last frame.
  bool take_retaken() noexcept;
  /// The caller gives the terminal back from here on: a signal still gives
  /// it back, but a continued process no longer takes it again.
  void release() noexcept;

 private:
  struct sigaction previous_[std::size(support::kTerminalSignals)]{};
  bool handled_[std::size(support::kTerminalSignals)]{};
  bool installed_ = false;
};

/// Where the surface learns the terminal's size; may throw.
using SizeSource = std::function<Size()>;

/// The full-screen drawing surface. Each `draw` renders a whole frame into a
/// fresh buffer, writes only the cells that differ from the last frame, and
/// keeps the cursor hidden. A size change, or a screen that was lost,
/// clears the screen and redraws everything. An unchanged frame writes
/// nothing.
class Terminal {
 public:
  /// Takes the size at once (errors propagate). `errors` receives the
  /// message of a failed cursor restore on release; standard error when null.
  Terminal(ByteSink& out, SizeSource size, ByteSink* errors = nullptr);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  /// Shows the cursor again when the surface hid it and nobody restored it;
  /// a failure is reported on `errors`, never thrown.
  ~Terminal();

  /// Draws one frame through `render`. Throws std::system_error when the
  /// size cannot be read or the output cannot be written.
  void draw(const std::function<void(Frame&)>& render);

  /// True while the surface has hidden the cursor.
  [[nodiscard]] bool cursor_hidden() const { return cursor_hidden_; }
  /// Records that the cursor has been shown by someone else, so release
  /// writes nothing.
  void forget_hidden_cursor() { cursor_hidden_ = false; }
  /// Records that the screen no longer shows the last frame, so the next
  /// draw clears it and writes every cell.
  void forget_screen() { screen_lost_ = true; }
  /// The last frame drawn.
  [[nodiscard]] const Buffer& last_frame() const { return previous_; }

 private:
  void write_updates();

  ByteSink& out_;
  SizeSource size_;
  ByteSink* errors_;
  Buffer previous_;
  Buffer next_;
  std::vector<CellUpdate> updates_;
  std::string bytes_;
  bool cursor_hidden_ = false;
  bool screen_lost_ = false;
};

/// Appends the bytes that bring the screen from nothing in particular to
/// `updates`: cursor moves, 24-bit colours, attributes, symbols, and a final
/// reset of colours and attributes when anything was written.
void encode_updates(const std::vector<CellUpdate>& updates, std::string& bytes);

}  // namespace tui
