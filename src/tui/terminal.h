#pragma once
// The terminal: raw mode, size, the byte sinks the surface writes to, and
// the full-screen drawing surface that writes only what changed.

#include <signal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  /// force before are kept for `disable_raw_mode`. Throws std::system_error.
  void enable_raw_mode();
  /// Restores the settings kept by `enable_raw_mode`; does nothing when raw
  /// mode is not on. Throws std::system_error.
  void disable_raw_mode();
  [[nodiscard]] bool raw() const { return saved_ != nullptr; }

  /// The descriptor keys are read from (opening /dev/tty when standard
  /// input is not a terminal). Throws std::system_error.
  int input_fd();
  /// The terminal's size by TIOCGWINSZ (the input terminal, else standard
  /// output). Throws std::system_error.
  Size size();

 private:
  friend class TerminationGuard;
  struct Saved;
  int fd_ = -1;
  bool owned_ = false;
  Saved* saved_ = nullptr;
};

/// Gives the terminal back when the process is told to terminate. While a
/// guard lives, SIGTERM restores the settings that `tty` kept when raw mode
/// went on, leaves the alternate screen and shows the cursor on `out_fd`,
/// as the interface's teardown does, and then ends the process by SIGTERM,
/// so its parent learns why it ended. Everything the handler uses is copied
/// before it is installed, and it calls only async-signal-safe functions.
/// A SIGTERM that was ignored when the guard was made stays ignored; when
/// the guard goes, the action from before comes back. One guard at a time.
class TerminationGuard {
 public:
  /// `tty` must be in raw mode.
  TerminationGuard(const Tty& tty, int out_fd) noexcept;
  TerminationGuard(const TerminationGuard&) = delete;
  TerminationGuard& operator=(const TerminationGuard&) = delete;
  ~TerminationGuard();

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

/// Where the surface learns the terminal's size; may throw.
using SizeSource = std::function<Size()>;

/// The full-screen drawing surface. Each `draw` renders a whole frame into a
/// fresh buffer, writes only the cells that differ from the last frame, and
/// keeps the cursor hidden. A size change clears the screen and redraws
/// everything. An unchanged frame writes nothing.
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
};

/// Appends the bytes that bring the screen from nothing in particular to
/// `updates`: cursor moves, 24-bit colours, attributes, symbols, and a final
/// reset of colours and attributes when anything was written.
void encode_updates(const std::vector<CellUpdate>& updates, std::string& bytes);

}  // namespace tui
