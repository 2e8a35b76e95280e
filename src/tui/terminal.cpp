#include "tui/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>

#include "support/error.h"

namespace tui {

// --- sinks -------------------------------------------------------------------

void FdSink::write(std::string_view bytes) { pending_.append(bytes); }

void FdSink::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      pending_.clear();
      support::throw_os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

// --- the terminal device -----------------------------------------------------

struct Tty::Saved {
  termios settings;
};

Tty::~Tty() {
  delete saved_;
  if (owned_ && fd_ >= 0) {
    ::close(fd_);
  }
}

int Tty::input_fd() {
  if (fd_ >= 0) {
    return fd_;
  }
  if (::isatty(STDIN_FILENO) == 1) {
    fd_ = STDIN_FILENO;
    return fd_;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    support::throw_os_error(errno);
  }
  fd_ = fd;
  owned_ = true;
  return fd_;
}

void Tty::enable_raw_mode() {
  if (saved_ != nullptr) {
    return;
  }
  const int fd = input_fd();
  termios original{};
  if (::tcgetattr(fd, &original) != 0) {
    support::throw_os_error(errno);
  }
  termios raw = original;
  ::cfmakeraw(&raw);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    support::throw_os_error(errno);
  }
  saved_ = new Saved{original};
}

void Tty::disable_raw_mode() {
  if (saved_ == nullptr) {
    return;
  }
  if (::tcsetattr(fd_, TCSANOW, &saved_->settings) != 0) {
    support::throw_os_error(errno);
  }
  delete saved_;
  saved_ = nullptr;
}

Size Tty::size() {
  winsize ws{};
  int fd = -1;
  try {
    fd = input_fd();
  } catch (const std::system_error&) {
    fd = -1;
  }
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) {
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
      support::throw_os_error(errno);
    }
  }
  return Size{ws.ws_col, ws.ws_row};
}

// --- giving the terminal back on SIGTERM --------------------------------------

namespace {

/// The teardown's bytes after raw mode: leave the alternate screen, show the
/// cursor.
constexpr auto kGiveBackBytes = [] {
  std::array<char, kLeaveAlternateScreen.size() + kShowCursor.size()> bytes{};
  std::copy(kShowCursor.begin(), kShowCursor.end(),
            std::copy(kLeaveAlternateScreen.begin(), kLeaveAlternateScreen.end(), bytes.begin()));
  return bytes;
}();

/// What the SIGTERM handler restores; filled in before the handler is
/// installed and left alone while it is.
struct GiveBack {
  int tty_fd = -1;
  termios settings{};
  int out_fd = -1;
};
GiveBack give_back;

void give_back_and_terminate(int signal) {
  (void)::tcsetattr(give_back.tty_fd, TCSANOW, &give_back.settings);
  std::size_t done = 0;
  while (done < kGiveBackBytes.size()) {
    const ssize_t n =
        ::write(give_back.out_fd, kGiveBackBytes.data() + done, kGiveBackBytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // The signal stays blocked until the handler returns; then its default
  // action ends the process.
  (void)::signal(signal, SIG_DFL);
  (void)::raise(signal);
}

}  // namespace

TerminationGuard::TerminationGuard(const Tty& tty, int out_fd) noexcept {
  struct sigaction current {};
  (void)::sigaction(SIGTERM, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
    return;
  }
  give_back.tty_fd = tty.fd_;
  give_back.settings = tty.saved_->settings;
  give_back.out_fd = out_fd;
  struct sigaction action {};
  action.sa_handler = give_back_and_terminate;
  sigemptyset(&action.sa_mask);
  // Cannot fail: the signal exists and may be caught.
  installed_ = ::sigaction(SIGTERM, &action, &previous_) == 0;
}

TerminationGuard::~TerminationGuard() {
  if (installed_) {
    (void)::sigaction(SIGTERM, &previous_, nullptr);
  }
}

// --- encoding ----------------------------------------------------------------

namespace {

void append_number(std::string& bytes, unsigned value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  bytes.append(digits, result.ptr);
}

void append_color(std::string& bytes, const Color& color, bool foreground) {
  if (color.kind == Color::Kind::Reset) {
    bytes.append(foreground ? "\x1b[39m" : "\x1b[49m");
    return;
  }
  bytes.append(foreground ? "\x1b[38;2;" : "\x1b[48;2;");
  append_number(bytes, color.r);
  bytes.push_back(';');
  append_number(bytes, color.g);
  bytes.push_back(';');
  append_number(bytes, color.b);
  bytes.push_back('m');
}

/// SGR codes of the attributes, in bit order.
constexpr unsigned kAttrCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

void append_attrs(std::string& bytes, Attrs attrs) {
  for (unsigned bit = 0; bit < 9; ++bit) {
    if ((attrs & (1U << bit)) != 0) {
      bytes.append("\x1b[");
      append_number(bytes, kAttrCodes[bit]);
      bytes.push_back('m');
    }
  }
}

/// Writes a cell's symbol and returns the columns it takes. Control
/// characters (C0, DEL, C1) never reach the terminal, even when a caller put
/// them into a cell directly; a symbol left empty is written as a blank.
std::size_t append_symbol(std::string& bytes, const std::string& symbol) {
  if (symbol.size() == 1 && symbol[0] >= 0x20 && symbol[0] != 0x7F) {
    bytes.push_back(symbol[0]);  // printable ASCII: the common case
    return 1;
  }
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const auto b = static_cast<unsigned char>(symbol[i]);
    const bool c1 = b == 0xC2 && i + 1 < symbol.size() &&
                    static_cast<unsigned char>(symbol[i + 1]) < 0xA0;
    if (b < 0x20 || b == 0x7F || c1) {
      std::string clean = sanitize(symbol);
      if (clean.empty()) {
        clean.push_back(' ');
      }
      bytes.append(clean);
      return display_width(clean);
    }
  }
  bytes.append(symbol);
  return symbol.size() == 1 ? 1 : display_width(symbol);
}

}  // namespace

void encode_updates(const std::vector<CellUpdate>& updates, std::string& bytes) {
  if (updates.empty()) {
    return;
  }
  Color fg;
  Color bg;
  Attrs attrs = 0;
  std::uint32_t cursor_x = 0;
  std::uint32_t cursor_y = 0;
  bool cursor_known = false;
  for (const CellUpdate& update : updates) {
    const Cell& cell = *update.cell;
    if (!cursor_known || cursor_x != update.x || cursor_y != update.y) {
      bytes.append("\x1b[");
      append_number(bytes, update.y + 1U);
      bytes.push_back(';');
      append_number(bytes, update.x + 1U);
      bytes.push_back('H');
    }
    if (cell.attrs != attrs) {
      if ((attrs & ~cell.attrs) != 0) {
        // Something is switched off: start from nothing.
        bytes.append("\x1b[0m");
        fg = Color::reset();
        bg = Color::reset();
        append_attrs(bytes, cell.attrs);
      } else {
        append_attrs(bytes, static_cast<Attrs>(cell.attrs & ~attrs));
      }
      attrs = cell.attrs;
    }
    if (std::bit_cast<std::uint32_t>(cell.fg) != std::bit_cast<std::uint32_t>(fg)) {
      append_color(bytes, cell.fg, true);
      fg = cell.fg;
    }
    if (std::bit_cast<std::uint32_t>(cell.bg) != std::bit_cast<std::uint32_t>(bg)) {
      append_color(bytes, cell.bg, false);
      bg = cell.bg;
    }
    const std::size_t width = append_symbol(bytes, cell.symbol);
    cursor_x = update.x + static_cast<std::uint32_t>(width);
    cursor_y = update.y;
    cursor_known = true;
  }
  bytes.append("\x1b[0m");
}

// --- the drawing surface -----------------------------------------------------

Terminal::Terminal(ByteSink& out, SizeSource size, ByteSink* errors)
    : out_(out), size_(std::move(size)), errors_(errors) {
  const Size initial = size_();
  const Rect area{0, 0, initial.width, initial.height};
  previous_ = Buffer(area);
  next_ = Buffer(area);
}

Terminal::~Terminal() {
  if (!cursor_hidden_) {
    return;
  }
  try {
    out_.write(kShowCursor);
    out_.flush();
  } catch (const std::exception& error) {
    const std::string message =
        "Failed to show the cursor: " + support::error_chain(error) + "\n";
    try {
      if (errors_ != nullptr) {
        errors_->write(message);
        errors_->flush();
      } else {
        FdSink standard_error(STDERR_FILENO);
        standard_error.write(message);
        standard_error.flush();
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): nowhere left to report to
    }
  }
}

void Terminal::draw(const std::function<void(Frame&)>& render) {
  const Size size = size_();
  const Rect area{0, 0, size.width, size.height};
  bytes_.clear();
  if (area != previous_.area()) {
    // A new size: clear the screen and draw every cell anew.
    previous_.resize(area);
    next_.resize(area);
    bytes_.append(kClearScreen);
  } else {
    next_.reset();
  }
  Frame frame(next_);
  render(frame);
  diff(previous_, next_, updates_);
  encode_updates(updates_, bytes_);
  const bool hide = !cursor_hidden_;
  if (hide) {
    bytes_.append(kHideCursor);
  }
  if (!bytes_.empty()) {
    out_.write(bytes_);
    out_.flush();
  }
  if (hide) {
    cursor_hidden_ = true;
  }
  std::swap(previous_, next_);
}

}  // namespace tui
