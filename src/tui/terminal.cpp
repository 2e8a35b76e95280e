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
#include "support/fd.h"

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

Tty::~Tty() {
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

const RawMode& Tty::enable_raw_mode() {
  if (mode_) {
    return *mode_;
  }
  RawMode mode;
  mode.fd = input_fd();
  if (::tcgetattr(mode.fd, &mode.cooked) != 0) {
    support::throw_os_error(errno);
  }
  mode.raw = mode.cooked;
  ::cfmakeraw(&mode.raw);
  if (::tcsetattr(mode.fd, TCSANOW, &mode.raw) != 0) {
    support::throw_os_error(errno);
  }
  return mode_.emplace(mode);
}

void Tty::disable_raw_mode() {
  if (!mode_) {
    return;
  }
  if (::tcsetattr(mode_->fd, TCSANOW, &mode_->cooked) != 0) {
    support::throw_os_error(errno);
  }
  mode_.reset();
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

// --- giving the terminal back on signals ------------------------------------

namespace {

/// Two escape sequences as one array, written with one call.
template <std::size_t N, std::size_t M>
constexpr std::array<char, N + M> joined(std::string_view first, std::string_view second) {
  std::array<char, N + M> bytes{};
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), bytes.begin()));
  return bytes;
}

/// The teardown's bytes after raw mode: leave the alternate screen, show the
/// cursor.
constexpr auto kGiveBackBytes =
    joined<kLeaveAlternateScreen.size(), kShowCursor.size()>(kLeaveAlternateScreen, kShowCursor);
/// The set-up's bytes after raw mode, and the surface's hidden cursor.
constexpr auto kTakeBytes =
    joined<kEnterAlternateScreen.size(), kHideCursor.size()>(kEnterAlternateScreen, kHideCursor);

/// Who has the terminal.
enum Holder : sig_atomic_t {
  /// The program: raw mode, alternate screen, cursor hidden.
  kProgram,
  /// Given back by a signal, to be taken again on continuing.
  kGivenBack,
  /// Being given back by the teardown: never taken again.
  kReleased,
};

/// What the handlers use: filled in before they are installed; afterwards
/// changed only by them and by the thread they run on.
struct Shared {
  RawMode mode;
  int out_fd = -1;
  volatile sig_atomic_t holder = kProgram;
  volatile sig_atomic_t retaken = 0;
};
Shared shared;
bool guard_alive = false;

sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) {
    sigaddset(&set, signal);
  }
  return set;
}

/// The signals that end the process and SIGTTOU: held while the terminal
/// changes hands, so that neither a stop nor an end comes halfway.
sigset_t ending_and_ttou() { return signal_set({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTTOU}); }

/// Cooked settings, main screen, cursor shown. With SIGTTOU held, neither
/// tcsetattr nor write stops a process in the background.
void give_back() noexcept {
  const sigset_t held = ending_and_ttou();
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &held, &before);
  (void)::tcsetattr(shared.mode.fd, TCSANOW, &shared.mode.cooked);
  (void)support::write_all(shared.out_fd, {kGiveBackBytes.data(), kGiveBackBytes.size()});
  if (shared.holder == kProgram) {
    shared.holder = kGivenBack;
  }
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

/// Raw mode, alternate screen, cursor hidden, once the process is in the
/// foreground.
void take() noexcept {
  if (shared.holder == kReleased) {
    return;
  }
  const sigset_t held = ending_and_ttou();
  sigset_t before;
  (void)::sigprocmask(SIG_UNBLOCK, &held, &before);
  // Setting what is set already: in the background this stops the process
  // by SIGTTOU until it is brought to the foreground (the call is then
  // made again), and a request to end meanwhile ends it. In an orphaned
  // process group, where no shell can bring it back, it fails at once.
  termios current{};
  if (::tcgetattr(shared.mode.fd, &current) == 0) {
    while (::tcsetattr(shared.mode.fd, TCSANOW, &current) != 0 && errno == EINTR) {
    }
  }
  (void)::sigprocmask(SIG_BLOCK, &held, nullptr);
  (void)::tcsetattr(shared.mode.fd, TCSANOW, &shared.mode.raw);
  (void)support::write_all(shared.out_fd, {kTakeBytes.data(), kTakeBytes.size()});
  shared.holder = kProgram;
  shared.retaken = 1;
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void on_end(int signal) {
  if (shared.holder != kGivenBack) {
    give_back();
  }
  // The signal stays blocked until the handler returns; then its default
  // action ends the process.
  (void)::signal(signal, SIG_DFL);
  (void)::raise(signal);
}

void on_continue(int /*signal*/) {
  const int saved_errno = errno;
  take();
  errno = saved_errno;
}

void on_stop(int signal) {
  const int saved_errno = errno;
  give_back();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  struct sigaction handler {};
  (void)::sigaction(signal, &stop, &handler);
  // Stopped here by the default action, with the requests to end let
  // through, so that one sent to the stopped process ends it once it
  // continues.
  // A continue that came while the terminal was given back ends the stop
  // before it begins, as it does for a process without handlers: raising
  // the stop now would discard it, and the process would stay stopped.
  sigset_t waiting;
  const bool continued = ::sigpending(&waiting) == 0 && ::sigismember(&waiting, SIGCONT) == 1;
  const sigset_t let_through = signal_set({signal, SIGHUP, SIGINT, SIGQUIT, SIGTERM});
  sigset_t before;
  (void)::sigprocmask(SIG_UNBLOCK, &let_through, &before);
  if (!continued) {
    (void)::raise(signal);
  }
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
  (void)::sigaction(signal, &handler, nullptr);
  take();
  errno = saved_errno;
}

using Handler = void (*)(int);

Handler handler_for(int signal) {
  switch (signal) {
    case SIGTSTP:
      return on_stop;
    case SIGCONT:
      return on_continue;
    default:
      return on_end;
  }
}

}  // namespace

SignalGuard::SignalGuard(const RawMode& mode, int out_fd) noexcept {
  if (guard_alive) {
    return;
  }
  guard_alive = true;
  installed_ = true;
  shared.mode = mode;
  shared.out_fd = out_fd;
  shared.holder = kProgram;
  shared.retaken = 0;
  struct sigaction action {};
  // No handler runs inside another, and none stops on the terminal.
  action.sa_mask = ending_and_ttou();
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(support::kTerminalSignals); ++i) {
    const int signal = support::kTerminalSignals[i];
    struct sigaction current {};
    (void)::sigaction(signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    action.sa_handler = handler_for(signal);
    // Cannot fail: the signal exists and may be caught.
    handled_[i] = ::sigaction(signal, &action, &previous_[i]) == 0;
  }
}

SignalGuard::~SignalGuard() {
  if (!installed_) {
    return;
  }
  for (std::size_t i = 0; i < std::size(support::kTerminalSignals); ++i) {
    if (handled_[i]) {
      (void)::sigaction(support::kTerminalSignals[i], &previous_[i], nullptr);
    }
  }
  guard_alive = false;
}

bool SignalGuard::take_retaken() noexcept {
  if (!installed_ || shared.retaken == 0) {
    return false;
  }
  shared.retaken = 0;
  return true;
}

void SignalGuard::release() noexcept {
  if (installed_) {
    shared.holder = kReleased;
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
  if (area != previous_.area() || screen_lost_) {
    // A new size, or a screen that shows something else: clear it and
    // draw every cell anew.
    screen_lost_ = false;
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
