// The interactive road against a scripted console: the order of the set-up,
// loop and teardown operations, which events reach the App, and which error
// ends the road.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"
#include "helpers/pty.h"
#include "helpers/skip.h"
#include "support/error.h"
#include "ui/session.h"

namespace {

using app::App;
using app::Screen;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;

/// What one pass of the loop finds when it waits: nothing within the
/// time-out, or an event (a key, or none for a non-key event).
struct Input {
  // Defaults to true so that a script entry with a key is seen by poll as ready and is then
  // consumed by read.
  bool ready = true;
  // Empty when the event was not a key, as in kOtherEvent; read hands this straight to the loop.
  std::optional<KeyEvent> key;
};

// Overwrites whatever kind the event carried, so one KeyEvent can be scripted as a press, repeat
// or release.
Input key_input(KeyEvent key, KeyKind kind = KeyKind::Press) {
  key.kind = kind;
  return {true, key};
}
// Consumed by poll itself, which returns false for it, so the loop draws again without calling
// read.
const Input kTimeout{false, std::nullopt};
const Input kOtherEvent{true, std::nullopt};

/// Records every call as a word; fails the operations named in `failing`
/// with an input/output error.
class ScriptedConsole : public ui::Console {
 public:
  // Each entry is the word passed to act, or one of the two words that cursor_restored and
  // release_surface add directly; a failing call is still recorded before it throws.
  std::vector<std::string> calls;
  // Front entries are popped by poll for a time-out and by read for anything else; a ready entry
  // stays queued between the two calls.
  std::deque<Input> inputs;
  // Only words that go through act can fail; cursor_restored and release_surface bypass it and
  // never throw.
  std::set<std::string> failing;
  // Set by create_surface and cleared by cursor_restored, so the release word tells whether the
  // teardown got as far as restoring the cursor.
  bool cursor_hidden = false;

  void enable_raw_mode() override { act("raw on"); }
  void disable_raw_mode() override { act("raw off"); }
  void write_flush(std::string_view bytes) override {
    // Only the three known sequences map to named words; any other bytes become "write ?", so a
    // test can still see an unexpected write.
    if (bytes == tui::kEnterAlternateScreen) {
      act("enter alt");
    } else if (bytes == tui::kLeaveAlternateScreen) {
      act("leave alt");
    } else if (bytes == tui::kShowCursor) {
      act("show cursor");
    } else {
      act("write ?");
    }
  }
  void create_surface() override {
    act("surface");
    cursor_hidden = true;
  }
  void draw(const App& app) override {
    act("draw " + std::to_string(static_cast<int>(app.screen)));
  }
  // The expectation pins the loop's wait to 200 ms on every poll.
  bool poll(std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, std::chrono::milliseconds(200));
    act("poll");
    // A loop that polls more often than the script allows fails the test and is stopped by an
    // exception, rather than reaching read with an empty queue.
    if (inputs.empty()) {
      ADD_FAILURE() << "the script ran out of input";
      throw support::Error("script ended");
    }
    // A ready entry is left for read; a time-out entry is popped here and reported as false.
    return inputs.front().ready ? true : (inputs.pop_front(), false);
  }
  std::optional<KeyEvent> read() override {
    act("read");
    // Runs after act, so a failing "read" throws before the entry is consumed.
    const Input input = inputs.front();
    inputs.pop_front();
    return input.key;
  }
  void cursor_restored() override {
    calls.emplace_back("cursor restored");
    cursor_hidden = false;
  }
  // Records the form with "showing cursor" when the surface was created but cursor_restored never
  // ran, for example after a teardown step failed.
  void release_surface() noexcept override {
    calls.emplace_back(cursor_hidden ? "release, showing cursor" : "release");
  }

 private:
  // Records first and throws second, so the calls list shows which step failed.
  void act(const std::string& call) {
    calls.push_back(call);
    if (failing.count(call) != 0) {
      support::throw_os_error(EIO);
    }
  }
};

// The text that error_chain ends with for the EIO that act throws.
const std::string kEio = "Input/output error (os error 5)";

/// Runs the road; returns the error chain, or "" when it ended cleanly.
std::string run(App& app, ScriptedConsole& console) {
  try {
    ui::run_interactive(app, console);
    return "";
  } catch (const std::exception& error) {
    return support::error_chain(error);
  }
}

App demo_app() {
  app::Host host;
  // Any App built here fails the test if discovery is ever called, so only the refresh test can
  // reach it.
  host.discover = []() -> model::DiscoverySnapshot {
    ADD_FAILURE() << "unexpected discovery";
    return {};
  };
  return App(discovery::demo_snapshot(), true, host);
}

TEST(UiSession, QuittingRunsTheTeardownWithoutAnotherPass) {
  App app = demo_app();
  ScriptedConsole console;
  // Trace: draw 0, then Enter moves to screen 1; the time-out only redraws it; q sets should_quit,
  // and the loop ends without a fourth draw.
  console.inputs = {key_input(KeyEvent::key(KeyCode::Enter)), kTimeout,
                    key_input(KeyEvent::character(U'q'))};
  EXPECT_EQ(run(app, console), "");
  EXPECT_TRUE(app.should_quit);
  // The teardown order is raw off, leave alt, show cursor, then cursor restored; release comes
  // last and shows no cursor because the cursor was already restored.
  const std::vector<std::string> expected = {
      "raw on",    "enter alt",   "surface",         "draw 0", "poll", "read",
      "draw 1",    "poll",        "draw 1",          "poll",   "read", "raw off",
      "leave alt", "show cursor", "cursor restored", "release"};
  EXPECT_EQ(console.calls, expected);
}

TEST(UiSession, OnlyPressesAndRepeatsReachTheApp) {
  App app = demo_app();
  ScriptedConsole console;
  const KeyEvent enter = KeyEvent::key(KeyCode::Enter);
  // Each pass draws before it waits, so six events give six draws: three on screen 0 while the
  // release and the other event are dropped, then one on screen 1 and two on screen 2.
  console.inputs = {key_input(enter, KeyKind::Release),  // ignored: stays on Welcome
                    kOtherEvent,                         // resize, paste, mouse: dropped
                    key_input(enter, KeyKind::Press),    // to Preflight
                    key_input(enter, KeyKind::Repeat),   // to Storage
                    key_input(KeyEvent::character(U'q'), KeyKind::Release),
                    key_input(KeyEvent::character(U'q'), KeyKind::Repeat)};
  EXPECT_EQ(run(app, console), "");
  EXPECT_EQ(app.screen, Screen::Storage);
  std::vector<std::string> draws;
  for (const auto& call : console.calls) {
    // An rfind from position 0 is a prefix test.
    if (call.rfind("draw", 0) == 0) {
      draws.push_back(call);
    }
  }
  const std::vector<std::string> expected = {"draw 0", "draw 0", "draw 0",
                                             "draw 1", "draw 2", "draw 2"};
  EXPECT_EQ(draws, expected);
}

TEST(UiSession, SetUpFailuresPutBackWhatWasDone) {
  struct Case {
    const char* failing;
    std::string error;
    std::vector<std::string> calls;
  };
  // Each set-up step that succeeded is undone in the order raw mode, then alternate screen; the
  // failed step itself and the surface are not undone, and no release is recorded.
  const Case cases[] = {
      {"raw on",
       "failed to initialize the terminal: could not enable raw mode: " + kEio,
       {"raw on"}},
      {"enter alt",
       "failed to initialize the terminal: could not enter the alternate screen: " + kEio,
       {"raw on", "enter alt", "raw off"}},
      {"surface",
       "failed to initialize the terminal: could not create terminal backend: " + kEio,
       {"raw on", "enter alt", "surface", "raw off", "leave alt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    App app = demo_app();
    ScriptedConsole console;
    // Undo steps fail as well, yet the reported error is still the set-up one.
    console.failing = {c.failing, "raw off", "leave alt"};  // undoing errors are ignored
    EXPECT_EQ(run(app, console), c.error);
    EXPECT_EQ(console.calls, c.calls);
  }
}

TEST(UiSession, LoopErrorsWinOverTeardownErrors) {
  struct Case {
    std::set<std::string> failing;
    std::string error;
  };
  // The read case also fails show cursor during the teardown; the loop error is still the one
  // returned.
  const Case cases[] = {
      {{"draw 0"}, "failed to draw installer: " + kEio},
      {{"draw 0", "raw off"}, "failed to draw installer: " + kEio},
      {{"draw 0", "leave alt"}, "failed to draw installer: " + kEio},
      {{"poll"}, "failed to poll terminal events: " + kEio},
      {{"read", "show cursor"}, "failed to read terminal event: " + kEio},
  };
  for (const auto& c : cases) {
    App app = demo_app();
    ScriptedConsole console;
    console.inputs = {key_input(KeyEvent::character(U'q'))};
    console.failing = c.failing;
    EXPECT_EQ(run(app, console), c.error);
    // The teardown ran after the loop error, and the surface was released last.
    EXPECT_NE(std::find(console.calls.begin(), console.calls.end(), "raw off"),
              console.calls.end());
    // Either release form counts; the surface is released even when the teardown itself failed.
    EXPECT_EQ(console.calls.back().rfind("release", 0), 0U);
  }
}

TEST(UiSession, TeardownStopsAtItsFirstFailure) {
  struct Case {
    const char* failing;
    std::string error;
    std::vector<std::string> tail;
  };
  // After its first failure the teardown skips the remaining restore steps and cursor_restored, so
  // release still sees a hidden cursor.
  const Case cases[] = {
      {"raw off",
       "failed to restore the terminal: could not disable raw mode: " + kEio,
       {"raw off", "release, showing cursor"}},
      {"leave alt",
       "failed to restore the terminal: could not leave alternate screen: " + kEio,
       {"raw off", "leave alt", "release, showing cursor"}},
      {"show cursor",
       "failed to restore the terminal: could not restore cursor: " + kEio,
       {"raw off", "leave alt", "show cursor", "release, showing cursor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    App app = demo_app();
    ScriptedConsole console;
    console.inputs = {key_input(KeyEvent::character(U'q'))};
    console.failing = {c.failing};
    EXPECT_EQ(run(app, console), c.error);
    // The cast gives the iterator arithmetic a signed offset.
    const std::vector<std::string> tail(console.calls.end() - static_cast<long>(c.tail.size()),
                                        console.calls.end());
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(UiSession, AFailedRefreshEndsTheRoadWithItsOwnError) {
  app::Host host;
  // Throws ENOENT and wraps it in context, so the chain reads as the context followed by the OS
  // text.
  host.discover = []() -> model::DiscoverySnapshot {
    try {
      support::throw_os_error(ENOENT);
    } catch (...) {
      support::rethrow_with_context("failed to discover block devices");
    }
  };
  App app(discovery::demo_snapshot(), true, host);
  ScriptedConsole console;
  // Enter leaves screen 0, then r asks for a refresh, whose failure ends the loop with no further
  // poll.
  console.inputs = {key_input(KeyEvent::key(KeyCode::Enter)), key_input(KeyEvent::character(U'r'))};
  EXPECT_EQ(run(app, console),
            "failed to discover block devices: No such file or directory (os error 2)");
  // The full teardown still ran: the cursor was restored just before the release.
  EXPECT_EQ(console.calls.back(), "release");
  EXPECT_EQ(console.calls.at(console.calls.size() - 2), "cursor restored");
}

/// Everything readable on `fd` until the other end is closed everywhere.
std::string read_to_end(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return bytes;  // a pseudo-terminal's master reads EIO once it is alone
    }
  }
}

TEST(UiSession, AContinueDuringTheTeardownLeavesTheTerminalGivenBack) {
  // The real console on a pseudo-terminal: once the teardown has put the
  // settings back, a continue must not take the terminal again.
  testing_helpers::Pty pty;
  if (pty.slave < 0) {
    SKIP_OR_FAIL_UNDER_CI("no pseudo-terminal available");
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pty.master);
    // Exit code 3 separates a failed redirection from the raw-mode result codes 0 and 1.
    if (dup2(pty.slave, STDIN_FILENO) < 0 || dup2(pty.slave, STDOUT_FILENO) < 0) {
      _exit(3);
    }
    const std::unique_ptr<ui::Console> console = ui::terminal_console();
    // Raw mode is entered and given back before the signal, which matches the state once a
    // teardown has finished.
    console->enable_raw_mode();
    console->disable_raw_mode();
    console->write_flush("[given back]");
    // For a single-threaded process, raise runs any SIGCONT handler before returning, so its
    // effects come before the second mark.
    raise(SIGCONT);
    console->write_flush("[continued]");
    termios settings{};
    // ICANON still being set means canonical input, not raw mode, is in force after the continue.
    const bool cooked = tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
    _exit(cooked ? 0 : 1);
  }
  // With the parent's slave closed, only the child holds the terminal, so read_to_end returns once
  // the child exits.
  close(pty.slave);
  pty.slave = -1;
  const std::string output = read_to_end(pty.master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // Status 1 means the child found ICANON cleared after the continue.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "raw mode again after the continue";
  // Nothing was written between the two marks: no alternate screen, no
  // hidden cursor.
  EXPECT_NE(output.find("[given back][continued]"), std::string::npos) << output;
}

}  // namespace
