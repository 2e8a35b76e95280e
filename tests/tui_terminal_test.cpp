// The drawing surface's bytes, cursor handling and resizes, and raw mode on
// a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "helpers/process.h"
#include "helpers/pty.h"
#include "helpers/skip.h"
#include "support/error.h"
#include "support/signals.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace {

using tui::Color;
using tui::Frame;
using tui::Size;
using tui::Style;

constexpr Color kFg = Color::rgb(1, 2, 3);
constexpr Color kBg = Color::rgb(4, 5, 6);

/// A sink whose every flush fails with EPIPE.
class BrokenSink final : public tui::ByteSink {
 public:
  void write(std::string_view) override {}
  void flush() override { support::throw_os_error(EPIPE); }
};

struct Screen {
  tui::StringSink out;
  tui::StringSink errors;
  Size size{4, 2};
};

TEST(TuiTerminal, FirstFrameOneChangeAndNoChange) {
  Screen screen;
  auto draw_text = [](const char* text) {
    return [text](Frame& frame) {
      frame.buffer().set_string(0, 0, text, Style().fg(kFg).bg(kBg));
    };
  };
  {
    tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors);
    terminal.draw(draw_text("ab"));
    // Only the cells that differ from a blank screen; then a reset and the
    // hidden cursor.
    EXPECT_EQ(screen.out.take(),
              "\x1b[1;1H\x1b[38;2;1;2;3m\x1b[48;2;4;5;6mab\x1b[0m"
              "\x1b[?25l");
    EXPECT_TRUE(terminal.cursor_hidden());

    terminal.draw(draw_text("ab"));
    EXPECT_EQ(screen.out.take(), "");

    terminal.draw(draw_text("ac"));
    EXPECT_EQ(screen.out.take(), "\x1b[1;2H\x1b[38;2;1;2;3m\x1b[48;2;4;5;6mc\x1b[0m");

    // Back to a blank cell: every draw starts from the reset it ended with,
    // so the default colours need no sequence.
    terminal.draw(draw_text("a"));
    EXPECT_EQ(screen.out.take(), "\x1b[1;2H \x1b[0m");
    EXPECT_EQ(terminal.last_frame().row_text(0), "a   ");
  }
  // Released while the cursor is hidden: it is shown again.
  EXPECT_EQ(screen.out.take(), "\x1b[?25h");
  EXPECT_EQ(screen.errors.written(), "");
}

TEST(TuiTerminal, AttributesCursorMovesAndControlCharacters) {
  Screen screen;
  screen.size = Size{6, 2};
  tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors);
  terminal.draw([](Frame& frame) {
    frame.buffer().set_string(0, 0, "B", Style().bold());
    frame.buffer().set_string(1, 0, "n", Style());
    frame.buffer().set_string(4, 0, "漢x", Style());
    frame.buffer().set_string(0, 1, "\x1b[2J\x07", Style());
    // Even a symbol put into a cell directly cannot carry a control byte.
    frame.buffer().cell(5, 1).symbol = "\x1b\u009b";
  });
  EXPECT_EQ(screen.out.take(),
            // bold on; bold off resets everything
            "\x1b[1;1H\x1b[1mB\x1b[0mn"
            // a wide grapheme moves the cursor by two; 'x' does not fit
            "\x1b[1;5H漢"
            // ESC and BEL were dropped from the text
            "\x1b[2;1H[2J"
            // the cell set directly is written without its control bytes
            "\x1b[2;6H \x1b[0m\x1b[?25l");
  terminal.forget_hidden_cursor();
}

TEST(TuiTerminal, ResizeClearsAndRedrawsEverything) {
  Screen screen;
  tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors);
  auto fill = [](Frame& frame) {
    tui::Block().style(Style().bg(kBg)).render(frame.area(), frame.buffer());
  };
  terminal.draw(fill);
  screen.out.take();
  terminal.draw(fill);
  EXPECT_EQ(screen.out.take(), "");
  screen.size = Size{2, 1};
  terminal.draw(fill);
  EXPECT_EQ(screen.out.take(), "\x1b[2J\x1b[1;1H\x1b[48;2;4;5;6m  \x1b[0m");
  EXPECT_EQ(terminal.last_frame().area(), (tui::Rect{0, 0, 2, 1}));
  terminal.forget_hidden_cursor();
}

TEST(TuiTerminal, ALostScreenIsClearedAndDrawnWhole) {
  Screen screen;
  screen.size = Size{2, 1};
  tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors);
  auto fill = [](Frame& frame) {
    tui::Block().style(Style().bg(kBg)).render(frame.area(), frame.buffer());
  };
  terminal.draw(fill);
  screen.out.take();
  terminal.forget_screen();
  // The same frame, written whole on a cleared screen, once.
  terminal.draw(fill);
  EXPECT_EQ(screen.out.take(), "\x1b[2J\x1b[1;1H\x1b[48;2;4;5;6m  \x1b[0m");
  terminal.draw(fill);
  EXPECT_EQ(screen.out.take(), "");
  terminal.forget_hidden_cursor();
}

TEST(TuiTerminal, ReleaseAfterForgettingWritesNothing) {
  Screen screen;
  {
    tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors);
    terminal.draw([](Frame&) {});
    EXPECT_EQ(screen.out.take(), "\x1b[?25l");
    terminal.forget_hidden_cursor();
  }
  EXPECT_EQ(screen.out.take(), "");
  // Never drawn: the cursor was never hidden.
  { tui::Terminal terminal(screen.out, [&] { return screen.size; }, &screen.errors); }
  EXPECT_EQ(screen.out.take(), "");
}

TEST(TuiTerminal, FailedCursorRestoreIsReportedNotThrown) {
  Screen screen;
  BrokenSink broken;
  {
    tui::Terminal terminal(broken, [&] { return screen.size; }, &screen.errors);
    EXPECT_THROW(terminal.draw([](Frame&) {}), std::system_error);
    EXPECT_FALSE(terminal.cursor_hidden());
  }
  EXPECT_EQ(screen.errors.written(), "");

  // Hidden through one sink, then the output breaks.
  struct Switchable final : tui::ByteSink {
    bool broken = false;
    tui::StringSink inner;
    void write(std::string_view bytes) override { inner.write(bytes); }
    void flush() override {
      if (broken) {
        support::throw_os_error(EPIPE);
      }
      inner.flush();
    }
  } out;
  {
    tui::Terminal terminal(out, [&] { return screen.size; }, &screen.errors);
    terminal.draw([](Frame&) {});
    out.broken = true;
  }
  EXPECT_EQ(screen.errors.written(), "Failed to show the cursor: Broken pipe (os error 32)\n");
}

TEST(TuiTerminal, SizeErrorsPropagate) {
  tui::StringSink out;
  EXPECT_THROW(tui::Terminal(out, []() -> Size { support::throw_os_error(ENOTTY); }),
               std::system_error);
  int calls = 0;
  tui::Terminal terminal(out, [&]() -> Size {
    if (++calls > 1) {
      support::throw_os_error(EIO);
    }
    return Size{1, 1};
  });
  EXPECT_THROW(terminal.draw([](Frame&) {}), std::system_error);
  EXPECT_EQ(out.written(), "");
}

using testing_helpers::Pty;

TEST(TuiTty, RawModeAndRestoreOnAPseudoTerminal) {
  Pty pty;
  if (pty.slave < 0) {
    SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal available");
  }
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0U);
  tui::Tty tty(pty.slave);
  tty.enable_raw_mode();
  EXPECT_TRUE(tty.raw());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0U);
  tty.disable_raw_mode();
  EXPECT_FALSE(tty.raw());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  tty.disable_raw_mode();  // a second time does nothing

  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(tty.size(), (Size{132, 43}));
}

TEST(TuiTty, RawModeOnSomethingElseFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  tui::Tty tty(fds[0]);
  try {
    tty.enable_raw_mode();
    ADD_FAILURE() << "raw mode on a pipe";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOTTY);
  }
  EXPECT_FALSE(tty.raw());
  close(fds[0]);
  close(fds[1]);
}

TEST(TuiSignalGuard, HandlesTheTerminalsSignalsWhileAliveUnlessTheyWereIgnored) {
  Pty pty;
  if (pty.slave < 0) {
    SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal available");
  }
  tui::Tty tty(pty.slave);
  const tui::RawMode& mode = tty.enable_raw_mode();
  const auto current = [](int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
  };
  for (const int signal : support::kTerminalSignals) {
    SCOPED_TRACE(strsignal(signal));
    struct sigaction previous {};
    for (const auto before : {SIG_DFL, SIG_IGN}) {
      struct sigaction action {};
      action.sa_handler = before;
      ASSERT_EQ(sigaction(signal, &action, before == SIG_DFL ? &previous : nullptr), 0);
      {
        const tui::SignalGuard guard(mode, pty.slave);
        EXPECT_TRUE(guard.installed());
        if (before == SIG_IGN) {
          EXPECT_EQ(current(signal), SIG_IGN);
        } else {
          EXPECT_NE(current(signal), SIG_DFL);
          EXPECT_NE(current(signal), SIG_IGN);
        }
      }
      EXPECT_EQ(current(signal), before);
    }
    sigaction(signal, &previous, nullptr);
  }
  tty.disable_raw_mode();
}

/// True once process `pid` is blocked in write(2) on its descriptor `fd`;
/// false after ten seconds without it.
bool wait_until_writing(pid_t pid, int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto call = testing_helpers::current_system_call(pid);
    if (call && call->number == SYS_write && call->first_argument == fd) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TuiSignalGuard, AContinueThatComesWhileTheTerminalIsGivenBackIsNotLost) {
  // The stop handler is held up writing to a full pipe; the continue that
  // comes meanwhile ends the stop before it begins, as it does for a process
  // without handlers.
  Pty pty;
  if (pty.slave < 0) {
    SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal available");
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A process group of its own, never orphaned while the test runs: the
    // stop is not discarded.
    setpgid(0, 0);
    close(out[0]);
    signal(SIGPIPE, SIG_IGN);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    tui::Tty tty(pty.slave);
    const tui::SignalGuard guard(tty.enable_raw_mode(), out[1]);
    raise(SIGTSTP);
    _exit(0);
  }
  // The child's descriptor has the same number.
  const int handler_out = out[1];
  close(out[1]);
  EXPECT_TRUE(wait_until_writing(pid, handler_out)) << "the stop handler never ran";
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  close(out[0]);  // the handler's write fails, and it goes on
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  if (WIFSTOPPED(status)) {
    ADD_FAILURE() << "stopped after the continue";
    kill(pid, SIGKILL);
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
    return;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TuiSignalGuard, OneGuardAtATime) {
  Pty pty;
  if (pty.slave < 0) {
    SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal available");
  }
  tui::Tty tty(pty.slave);
  const tui::RawMode& mode = tty.enable_raw_mode();
  const auto current = [] {
    struct sigaction action {};
    sigaction(SIGTERM, nullptr, &action);
    return action.sa_handler;
  };
  {
    const tui::SignalGuard first(mode, pty.slave);
    const auto handler = current();
    {
      const tui::SignalGuard second(mode, pty.slave);
      EXPECT_FALSE(second.installed());
    }
    // The second guard's end leaves the first one's handlers in place.
    EXPECT_EQ(current(), handler);
    EXPECT_TRUE(first.installed());
  }
  EXPECT_EQ(current(), SIG_DFL);
  const tui::SignalGuard again(mode, pty.slave);
  EXPECT_TRUE(again.installed());
}

}  // namespace
