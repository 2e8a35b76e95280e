// The real program, driven through a tmux pane of 100x34 cells: keys go in
// with send-keys, the screen comes out with capture-pane. Mostly in
// demonstration mode; real installations run against the stand-in live
// system in a private mount namespace. Also the program ended by signals
// from outside, stopped and continued as a shell's job, started with
// signals ignored, and started without any terminal.
// Function keys go in as the raw bytes the Linux console sends.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "helpers/engine_run.h"
#include "helpers/live_system.h"
#include "helpers/process.h"
#include "helpers/skip.h"
#include "helpers/temp_dir.h"
#include "helpers/text.h"

namespace {

using testing_helpers::LiveSystem;
using testing_helpers::ProcessResult;
using testing_helpers::run_process;
using test_text::repeated;
using testing_helpers::shell_quote;

bool have_tmux() {
  try {
    return run_process({"tmux", "-V"}).exit_status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

/// The tests that drive the program in a tmux pane.
class UiProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) {
      SKIP_OR_FAIL_UNDER_CI("tmux is not installed");
    }
  }
};

/// How long a pane may take to show what a test waits for. Only a failing
/// test waits that long; a sanitizer build on a loaded machine can take
/// seconds to start the program and draw its first frame.
constexpr std::chrono::seconds kPatience{60};

/// How a pane starts the program.
struct Launch {
  std::vector<std::string> flags{"--demo"};
  /// Signals the program finds ignored when it starts, as a parent may leave
  /// them: the test helper program ignores them and then executes the
  /// installer, which keeps the helper's process id.
  std::vector<int> ignored;
  /// A directory searched before the stand-ins (programs of one test).
  std::string path_front;
  /// The pane runs an interactive shell with job control, which starts the
  /// program as a job of its own; the test types what comes after, and the
  /// shell's `report` tells what the shell of other panes tells by itself.
  bool job_control = false;
};

/// One tmux server of its own, with one pane running the program (by
/// default in `--demo`); the pane's shell then tells whether the terminal
/// settings are those from before the program and reports the exit status,
/// and the pane stays open.
class ProgramPane {
 public:
  /// The program's commands reach `live`, or a stand-in live system of the
  /// pane's own when none is given.
  explicit ProgramPane(const Launch& launch = {}, const LiveSystem* live = nullptr)
      : live_(live != nullptr ? live : &own_live_.emplace()) {
    static int counter = 0;
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(++counter);
    socket_ = (std::filesystem::temp_directory_path() / ("ondrix-ui-" + id)).string();
    pid_file_ = live_->dir() / ("program-" + id + ".pid");
    // Even a demonstration, which is a dry run, reaches only stand-ins should
    // it ever start a command, never the host's own disk tools.
    std::string path = shell_quote(LiveSystem::programs_dir().string());
    if (!launch.path_front.empty()) {
      path = shell_quote(launch.path_front) + ":" + path;
    }
    std::string program =
        shell_quote(RUNNER_CHILD) + " " + shell_quote("pid:" + pid_file_.string());
    for (const int signal : launch.ignored) {
      program += " ignore:" + std::to_string(signal);
    }
    program += " exec " + shell_quote(ONDRIX_BINARY);
    for (const auto& flag : launch.flags) {
      program += " " + flag;
    }
    const std::string report =
        "if [ \"$(stty -g)\" = \"$settings\" ]; then echo 'terminal settings "
        "restored'; else echo 'terminal settings changed'; fi; echo \"program exited with status "
        "$status\"";
    const std::string environment =
        "PATH=" + path + ":\"$PATH\" STANDIN_DIR=" + shell_quote(live_->dir().string());
    std::string command = "settings=$(stty -g); " + environment + " " + program + "; status=$?; " +
                          report + "; sleep 600";
    if (launch.job_control) {
      // The shell reads its start-up file named by ENV: `report` and the
      // settings from before the program.
      shell_env_ = live_->dir() / ("shell-" + id + ".env");
      std::ofstream(shell_env_) << "settings=$(stty -g)\nreport() { status=$?; " << report
                                << "; }\n";
      command = "export " + environment + " ENV=" + shell_quote(shell_env_.string()) +
                "; PS1='job$ ' exec /bin/sh -i";
    }
    // Run by /bin/sh itself, not by the user's login shell, whose syntax for
    // the exit status may differ.
    const ProcessResult started =
        tmux({"new-session", "-d", "-x", "100", "-y", "34", "/bin/sh", "-c", command});
    EXPECT_EQ(started.exit_status, 0) << started.err;
    if (launch.job_control) {
      type_line(program);
    }
  }
  ProgramPane(const ProgramPane&) = delete;
  ProgramPane& operator=(const ProgramPane&) = delete;
  ~ProgramPane() {
    tmux({"kill-server"});
    std::filesystem::remove(socket_);
    std::filesystem::remove(pid_file_);
    if (!shell_env_.empty()) {
      std::filesystem::remove(shell_env_);
    }
  }

  ProcessResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return run_process(args);
  }

  /// Named keys ("Enter", "Tab", "C-c") or, with `literal`, text.
  void send(const std::string& keys, bool literal = false) const {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    if (literal) {
      args.push_back("-l");
    }
    args.push_back(keys);
    const ProcessResult sent = tmux(args);
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
  }

  /// A line typed into the pane's shell, and Enter.
  void type_line(const std::string& line) const {
    send(line, true);
    send("Enter");
  }

  /// Raw bytes, as a terminal sends them for a key, in one write.
  void send_bytes(std::string_view bytes) const {
    std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
    for (const char b : bytes) {
      static constexpr char kDigits[] = "0123456789abcdef";
      const auto value = static_cast<unsigned char>(b);
      args.push_back({kDigits[value >> 4], kDigits[value & 0xF]});
    }
    const ProcessResult sent = tmux(args);
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
  }

  /// The stand-in live system the program's commands reach.
  [[nodiscard]] const LiveSystem& live() const { return *live_; }

  [[nodiscard]] std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }

  /// Waits until the pane shows `text` (or, with `shown` false, no longer
  /// shows it); false after `kPatience` without it.
  bool wait_for(const std::string& text, bool shown = true) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((screen().find(text) != std::string::npos) == shown) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  /// A tmux format variable of the pane, such as "#{alternate_on}".
  [[nodiscard]] std::string pane_flag(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", "0", format}).out;
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return out;
  }

  /// The program's process id; -1 when it has not been started in time.
  [[nodiscard]] pid_t program_pid() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = testing_helpers::read_file(pid_file_).value_or("");
      if (!text.empty() && text.back() == '\n') {
        return static_cast<pid_t>(std::stol(text));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  /// Sends SIGTERM to the program.
  void terminate() const { send_signal(SIGTERM); }

  /// Sends `signal` to the program.
  void send_signal(int signal) const {
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal), 0);
  }

  /// The settings of the pane's terminal, as `stty -a` shows them.
  [[nodiscard]] std::string terminal_settings() const {
    return run_process({"stty", "-a", "-F", pane_flag("#{pane_tty}")}).out;
  }

 private:
  std::optional<LiveSystem> own_live_;
  const LiveSystem* live_;
  std::string socket_;
  std::filesystem::path pid_file_;
  std::filesystem::path shell_env_;
};

#define EXPECT_SHOWS(pane, text) EXPECT_TRUE((pane).wait_for(text)) << (pane).screen()
#define EXPECT_GONE(pane, text) EXPECT_TRUE((pane).wait_for(text, false)) << (pane).screen()

/// Sends `key` and waits for `text`.
void step(const ProgramPane& pane, const std::string& key, const std::string& text) {
  pane.send(key);
  EXPECT_SHOWS(pane, text);
}

/// From the start to the System screen.
void walk_to_system(const ProgramPane& pane) {
  EXPECT_SHOWS(pane, "Install Ondrix Linux");
  EXPECT_SHOWS(pane, "1 / 9");
  step(pane, "Enter", "Preflight checks");
  step(pane, "Enter", "Choose the installation disk");
  step(pane, "Enter", "Carry network settings forward");
  step(pane, "Enter", "Name the system");
}

/// Hostname kept, root password typed, Tab to the last box, Enter, Enter:
/// the Confirm screen.
void walk_to_confirm(const ProgramPane& pane) {
  walk_to_system(pane);
  pane.send("Tab");
  pane.send("Tab");
  pane.send("pässword", true);
  EXPECT_SHOWS(pane, "••••••••");
  for (int i = 0; i < 3; ++i) {
    pane.send("Tab");
  }
  step(pane, "Enter", "Review the install plan");
  step(pane, "Enter", "DESTRUCTIVE CONFIRMATION");
}

/// Types `phrase` into the box of the Confirm screen and arms the
/// installation with Enter. The box line is what the wait looks for: the
/// phrase itself stands in the warning above it from the start.
void confirm(const ProgramPane& pane, const std::string& phrase) {
  pane.send(phrase, true);
  EXPECT_SHOWS(pane, "│ " + phrase + " ");
  pane.send("Enter");
}

/// Waits until the Finish screen shows the installation's result, so that
/// a key pressed next reaches it. The title alone is no sign of that
/// screen: "Installation complete" also begins the last log line, which
/// the Install screen shows before the worker's last event moves the
/// program on, and there no key leaves. Only Finish draws its footer, which
/// offers the reboot key after a success only; the title stands centred in
/// its panel, between spaces, unlike a log line.
void expect_finish(const ProgramPane& pane, bool succeeded) {
  EXPECT_SHOWS(pane, succeeded ? "\n  r reboot   s return to shell   ↑/↓ scroll output\n"
                               : "\n  s return to shell   ↑/↓ scroll output\n");
  EXPECT_SHOWS(pane, succeeded ? " Installation complete " : " Installation failed ");
}

/// The program has ended with `status` (as the shell reports it) and left
/// the terminal as it found it: the settings from before (cooked mode, so
/// typed text is echoed), the main screen and a visible cursor.
void expect_terminal_given_back(const ProgramPane& pane, int status) {
  EXPECT_SHOWS(pane, "terminal settings restored\nprogram exited with status " +
                         std::to_string(status) + "\n");
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "0");
  EXPECT_EQ(pane.pane_flag("#{cursor_flag}"), "1");
  EXPECT_EQ(pane.screen().find("ONDRIX"), std::string::npos) << pane.screen();
  pane.send("typed after the end", true);
  EXPECT_SHOWS(pane, "typed after the end");
}

/// The interface holds the terminal: alternate screen, cursor hidden.
void expect_terminal_held(const ProgramPane& pane) {
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "1");
  EXPECT_EQ(pane.pane_flag("#{cursor_flag}"), "0");
}

void expect_normal_screen_after_exit(const ProgramPane& pane) {
  expect_terminal_given_back(pane, 0);
  EXPECT_EQ(pane.live().command_lines(), std::vector<std::string>{});
}

TEST_F(UiProgram, DemoWalkThroughADryRunToTheFinish) {
  ProgramPane pane;
  walk_to_confirm(pane);
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "1");
  confirm(pane, "ERASE /dev/nvme0n1");
  expect_finish(pane, true);
  EXPECT_SHOWS(pane, "9 / 9");
  step(pane, "r", "Dry run: reboot was intentionally skipped.");
  pane.send("q");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, CtrlCQuitsOnTheSystemScreen) {
  ProgramPane pane;
  walk_to_system(pane);
  pane.send("q");  // text in the host-name box, not a command
  EXPECT_SHOWS(pane, "ondrixq");
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

/// The Linux console's F1 to F5, and F13 to F20 (its Shift-F1 to Shift-F8).
const std::vector<std::string> kConsoleFunctionKeys = {
    "\x1b[[A",  "\x1b[[B",  "\x1b[[C",  "\x1b[[D",  "\x1b[[E",  "\x1b[25~", "\x1b[26~",
    "\x1b[28~", "\x1b[29~", "\x1b[31~", "\x1b[32~", "\x1b[33~", "\x1b[34~"};

/// A text box line of the System screen holding `text`, `columns` wide.
std::string text_box(const std::string& text, std::size_t columns) {
  return "│ " + text + std::string(75 - columns, ' ') + "│";
}

TEST_F(UiProgram, ConsoleFunctionKeysTypeNothingAndClearTheStatus) {
  ProgramPane pane;
  walk_to_system(pane);
  for (const auto& key : kConsoleFunctionKeys) {
    pane.send_bytes(key);
  }
  pane.send("x", true);
  EXPECT_SHOWS(pane, text_box("ondrixx", 7));

  // From the host name box back to the last box, where Enter checks the
  // settings and shows what is wrong.
  pane.send("BTab");
  for (const auto& key : kConsoleFunctionKeys) {
    SCOPED_TRACE(testing::PrintToString(key));
    step(pane, "Enter", "Root password cannot be empty.");
    pane.send_bytes(key);
    EXPECT_GONE(pane, "Root password cannot be empty.");
  }
  EXPECT_SHOWS(pane, text_box("ondrixx", 7));
  EXPECT_SHOWS(pane, "5 / 9");
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, ALongPasteShowsItsBeginningAndCtrlCStillQuits) {
  ProgramPane pane;
  walk_to_system(pane);
  // Pasted text arrives as keys, one per pass of the loop; the box shows
  // the beginning of the host name, cut at its edge.
  const ProcessResult set = pane.tmux({"set-buffer", "-b", "paste", repeated("é", 3000)});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  const ProcessResult pasted = pane.tmux({"paste-buffer", "-b", "paste", "-d", "-t", "0"});
  ASSERT_EQ(pasted.exit_status, 0) << pasted.err;
  EXPECT_SHOWS(pane, repeated("é", 68, "│ ondrix") + " │");
  // Ctrl-C comes after every key of the paste.
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, ATypedTextEndsAtTheFirstCharacterThatDoesNotFitItsBox) {
  ProgramPane pane;
  walk_to_system(pane);
  for (int i = 0; i < 6; ++i) {
    pane.send("BSpace");
  }
  pane.send("漢a", true);
  EXPECT_SHOWS(pane, text_box("漢a", 3));
  // Seven columns leave one inside the host name box: the wide character
  // does not fit there, and nothing after it is drawn.
  const ProcessResult resized = pane.tmux({"resize-window", "-t", "0", "-x", "7", "-y", "34"});
  ASSERT_EQ(resized.exit_status, 0) << resized.err;
  EXPECT_SHOWS(pane, "\n ╭ Ho╮\n │   │\n ╰───╯\n");
  const ProcessResult restored = pane.tmux({"resize-window", "-t", "0", "-x", "100", "-y", "34"});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_SHOWS(pane, text_box("漢a", 3));
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, AWrongPhraseIsRefused) {
  ProgramPane pane;
  walk_to_confirm(pane);
  pane.send("ERASE /dev/sda", true);
  step(pane, "Enter", "Confirmation does not exactly match the required phrase.");
  EXPECT_SHOWS(pane, "7 / 9");
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, BackspaceSentAsCtrlHErasesOnTheSystemScreen) {
  ProgramPane pane;
  walk_to_system(pane);
  pane.send_bytes("\x08");
  EXPECT_SHOWS(pane, text_box("ondri", 5));
  pane.send_bytes("\x7f");
  EXPECT_SHOWS(pane, text_box("ondr", 4));
  pane.send_bytes("\x1b\x08");  // Alt-Backspace
  EXPECT_SHOWS(pane, text_box("ond", 3));
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, AltWithNamedKeysActsAsTheKeys) {
  ProgramPane pane;
  walk_to_confirm(pane);
  pane.send("ERASE /dev/nvme0n1", true);
  EXPECT_SHOWS(pane, "│ ERASE /dev/nvme0n1 ");
  // rxvt's and PuTTY's Alt-Left, xterm's Alt-Left: nothing on Confirm.
  pane.send_bytes("\x1b\x1b[D");
  pane.send_bytes("\x1b[1;3D");
  pane.send("!", true);
  EXPECT_SHOWS(pane, "ERASE /dev/nvme0n1!");
  pane.send_bytes("\x1b\x7f");  // Alt-Backspace erases the "!"
  EXPECT_GONE(pane, "ERASE /dev/nvme0n1!");
  EXPECT_SHOWS(pane, "7 / 9");
  pane.send("Enter");
  expect_finish(pane, true);
  // rxvt's Alt-Up scrolls back; Alt-End follows the output again.
  pane.send_bytes("\x1b\x1b[A");
  EXPECT_SHOWS(pane, "SCROLLED");
  pane.send_bytes("\x1b\x1b[8~");
  EXPECT_GONE(pane, "SCROLLED");
  pane.send_bytes("\x1b[1;3A");
  EXPECT_SHOWS(pane, "SCROLLED");
  EXPECT_SHOWS(pane, "9 / 9");
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "1");
  pane.send("q");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, AResizedTerminalIsFilledOnTheNextFrame) {
  ProgramPane pane;
  EXPECT_SHOWS(pane, "Install Ondrix Linux");
  const ProcessResult resized = pane.tmux({"resize-window", "-t", "0", "-x", "120", "-y", "40"});
  ASSERT_EQ(resized.exit_status, 0) << resized.err;
  // The counter moves to the new right edge and the hint to the new bottom.
  const std::string header = "  ◆ ONDRIX  guided installer" + std::string(85, ' ') + "1 / 9\n";
  EXPECT_SHOWS(pane, header);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string screen = pane.screen();
  while (screen.find("\n  Enter begin   q quit\n\n", screen.size() - 40) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    screen = pane.screen();
  }
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 40) << screen;
  EXPECT_NE(screen.find("\n  Enter begin   q quit\n\n", screen.size() - 40), std::string::npos)
      << screen;
  pane.send("q");
  expect_normal_screen_after_exit(pane);
}

TEST_F(UiProgram, TerminatedOnWelcomeTheProgramGivesTheTerminalBack) {
  ProgramPane pane;
  EXPECT_SHOWS(pane, "Install Ondrix Linux");
  expect_terminal_held(pane);
  pane.terminate();
  expect_terminal_given_back(pane, 128 + SIGTERM);
}

TEST_F(UiProgram, ASignalTheParentIgnoredStaysIgnored) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Launch launch;
    launch.ignored = {signal};
    ProgramPane pane(launch);
    EXPECT_SHOWS(pane, "Install Ondrix Linux");
    pane.send_signal(signal);  // discarded at once: the signal is ignored
    step(pane, "Enter", "Preflight checks");
    pane.send("q");
    expect_normal_screen_after_exit(pane);
  }
}

TEST_F(UiProgram, EndedByASignalFromOutsideTheProgramGivesTheTerminalBack) {
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    ProgramPane pane;
    EXPECT_SHOWS(pane, "Install Ondrix Linux");
    expect_terminal_held(pane);
    pane.send_signal(signal);
    expect_terminal_given_back(pane, 128 + signal);
  }
}

/// The pane's terminal in cooked mode: signals from keys, line mode, echo.
void expect_cooked(const ProgramPane& pane) {
  const std::string settings = pane.terminal_settings();
  EXPECT_NE(settings.find("isig icanon iexten echo "), std::string::npos) << settings;
  for (const char* off : {"-isig", "-icanon", "-echo "}) {
    EXPECT_EQ(settings.find(off), std::string::npos) << settings;
  }
}

/// True once process `pid` has ended (whether or not it was waited for);
/// false after `kPatience` without that.
bool wait_until_ended(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = testing_helpers::process_state(pid);
    if (state == 0 || state == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// True once process `pid` is stopped inside ioctl(2): stopped by SIGTTOU
/// as it sets a terminal that is not its own in the foreground; false after
/// `kPatience` without that.
bool wait_until_stopped_setting_the_terminal(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (testing_helpers::process_state(pid) == 'T') {
      const auto call = testing_helpers::current_system_call(pid);
      if (call && call->number == SYS_ioctl) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(UiProgram, StoppedTheProgramGivesTheTerminalBackAndContinuedTakesItAgain) {
  // SIGSTOP reaches no handler: the terminal stays as the program left it
  // while the shell has it, and only the continue takes it again.
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop));
    Launch launch;
    launch.job_control = true;
    ProgramPane pane(launch);
    walk_to_system(pane);
    pane.send("x", true);
    EXPECT_SHOWS(pane, text_box("ondrixx", 7));
    const std::string frame = pane.screen();

    pane.send_signal(stop);
    EXPECT_SHOWS(pane, "Stopped");
    if (stop == SIGTSTP) {
      EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "0");
      EXPECT_EQ(pane.pane_flag("#{cursor_flag}"), "1");
      expect_cooked(pane);
    } else {
      // Still in raw mode: what a shell such as bash does for a stopped job
      // (the pane's sh does not), so that typed lines reach the shell.
      EXPECT_EQ(run_process({"stty", "-F", pane.pane_flag("#{pane_tty}"), "sane"}).exit_status, 0);
    }
    pane.type_line("stty -a");
    EXPECT_SHOWS(pane, "isig icanon iexten echo ");

    // Continued in the background, it leaves the terminal to the shell and
    // waits until it is brought to the foreground.
    const pid_t pid = pane.program_pid();
    pane.send_signal(SIGCONT);
    ASSERT_TRUE(wait_until_stopped_setting_the_terminal(pid));
    pane.type_line("jobs");
    EXPECT_SHOWS(pane, "Stopped (tty output)");
    if (stop == SIGTSTP) {
      EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "0");
    }
    expect_cooked(pane);

    // In the foreground the whole frame is drawn anew, and keys reach it.
    pane.type_line("fg");
    EXPECT_TRUE(pane.wait_for(frame)) << pane.screen();
    expect_terminal_held(pane);
    pane.send("y", true);
    EXPECT_SHOWS(pane, text_box("ondrixxy", 8));
    // Ctrl-C is a key again: the program quits through its teardown. Only
    // then is a typed line the shell's: typed while raw mode is still on,
    // its Enter would never end a line.
    pane.send("C-c");
    ASSERT_TRUE(wait_until_ended(pid));
    pane.type_line("report");
    expect_terminal_given_back(pane, 0);
  }
}

TEST_F(UiProgram, AStoppedJobEndsOnSigterm) {
  // Stopped by SIGSTOP, which no handler sees, the job still holds the
  // terminal while the shell has it: SIGTERM gives it back from the
  // background.
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop));
    Launch launch;
    launch.job_control = true;
    ProgramPane pane(launch);
    EXPECT_SHOWS(pane, "Install Ondrix Linux");
    pane.send_signal(stop);
    EXPECT_SHOWS(pane, "Stopped");
    // What a shell's kill does for a stopped job.
    pane.send_signal(SIGTERM);
    pane.send_signal(SIGCONT);
    ASSERT_TRUE(wait_until_ended(pane.program_pid()));
    pane.type_line("wait %1; report");
    expect_terminal_given_back(pane, 128 + SIGTERM);
    EXPECT_SHOWS(pane, "Terminated");
  }
}

/// Puts a 64 GiB virtio disk "vda" with the serial "SN-0001" in place of the
/// host's block devices (inside a private mount namespace, which also makes
/// its device nodes). Its device number is on no mount.
void plant_stand_in_disk() {
  const std::filesystem::path block = "/sys/class/block";
  if (mount("tmpfs", block.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    throw std::system_error(errno, std::generic_category(), "mount " + block.string());
  }
  const auto put = [&](const std::string& relative, const std::string& text) {
    const std::filesystem::path path = block / "vda" / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  };
  put("size", "134217728");
  put("dev", "1:99");
  put("removable", "0");
  put("ro", "0");
  put("device/model", "Stand-in disk");
  put("device/serial", "SN-0001");
}

/// Runs `body` where the program, started without --demo, finds what a real
/// installation needs: the stand-in disk with its partition nodes, UEFI, a
/// loaded ZFS module, an empty /mnt and the stand-in tools of `live`.
/// `private_layers` are live directories whose changes stay in the
/// namespace (see `LiveSystem::layer`).
void in_stand_in_live_system(const LiveSystem& live, const std::function<void()>& body,
                             const std::vector<std::string>& private_layers = {}) {
  testing_helpers::NamespaceOptions options;
  options.dev_nodes = {"vda", "vda1", "vda2"};
  options.private_layers = private_layers;
  testing_helpers::in_live_namespace(live, options, [&] {
    plant_stand_in_disk();
    body();
  });
}

/// From the start to the Install screen of a real installation on /dev/vda.
void start_installation(const ProgramPane& pane) {
  walk_to_confirm(pane);
  confirm(pane, "ERASE /dev/vda");
}

TEST_F(UiProgram, CommandsReportTheirStatusesThoughTheParentIgnoredSigchld) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  live.fail("storn update *");
  Launch launch;
  launch.flags = {};
  launch.ignored = {SIGCHLD};
  in_stand_in_live_system(live, [&] {
    ProgramPane pane(launch, &live);
    start_installation(pane);
    expect_finish(pane, false);
    EXPECT_SHOWS(pane, "Log saved to  /tmp/ondrix-installer.log");
    // Every status was read: the probes' "no" and each later 0 let the
    // installation go on, storn's 1 stopped it, and the clean-up ran.
    std::vector<std::string> expected = testing_helpers::commands_before_storn();
    expected.insert(expected.end(), {"storn update storn --yes", "umount --lazy /mnt/boot",
                                     "zpool export -f ondrix"});
    EXPECT_EQ(live.command_lines(), expected);
    const std::string log = testing_helpers::read_file("/tmp/ondrix-installer.log").value_or("");
    EXPECT_NE(log.find("\n  storn: failing as told\ninstallation failed: step 5 (Update Storn) "
                       "failed: storn exited with exit status: 1\n"),
              std::string::npos)
        << log;
    pane.send("q");
    expect_terminal_given_back(pane, 0);
  });
}

TEST_F(UiProgram, ARootPasswordTypedAmongConsoleFunctionKeysReachesChpasswdAsTyped) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  live.expect_password_input("root:pw!x9\n");
  Launch launch;
  launch.flags = {};
  in_stand_in_live_system(live, [&] {
    ProgramPane pane(launch, &live);
    walk_to_system(pane);
    pane.send("Tab");
    pane.send("Tab");
    // p F1 w F2 ! F3 x F4 9 F5, then Shift-F1 and Shift-F8.
    const std::string typed = "pw!x9";
    for (std::size_t i = 0; i < typed.size(); ++i) {
      pane.send(typed.substr(i, 1), true);
      pane.send_bytes(kConsoleFunctionKeys[i]);
    }
    pane.send_bytes(kConsoleFunctionKeys[5]);
    pane.send_bytes(kConsoleFunctionKeys[12]);
    EXPECT_SHOWS(pane, text_box("•••••", 5));
    for (int i = 0; i < 3; ++i) {
      pane.send("Tab");
    }
    step(pane, "Enter", "Review the install plan");
    step(pane, "Enter", "DESTRUCTIVE CONFIRMATION");
    confirm(pane, "ERASE /dev/vda");
    expect_finish(pane, true);
    pane.send("q");
    expect_terminal_given_back(pane, 0);
  });
  EXPECT_EQ(live.password_checks(), std::vector<std::string>{"match"});
}

TEST_F(UiProgram, LinksOfTheNewSystemKeepEveryWriteInsideTheTarget) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  // The base packages leave links that name live paths: absolute ones, and
  // a relative one whose ".." climb past the root of the target.
  live.write_control("storn-layout",
                     "d etc/conf.d\n"
                     "l etc/hostname /etc/conf.d/hostname\n"
                     "l etc/fstab /etc/conf.d/fstab\n"
                     "m var/cache var/lib/storn/cache\n"
                     "l var/cache ../../../../var/lib/storn/cache\n");
  Launch launch;
  launch.flags = {};
  in_stand_in_live_system(
      live,
      [&] {
        // Where the links would lead if they were followed outside /mnt.
        std::filesystem::create_directories("/etc/conf.d");
        std::filesystem::create_directories("/var/lib/storn/cache/storn");
        std::ofstream("/etc/conf.d/hostname") << "live-host\n";
        std::ofstream("/var/lib/storn/cache/storn/live.pkg") << "live cache\n";
        const auto live_etc = testing_helpers::tree_contents(live.layer("/etc"));
        const auto live_var = testing_helpers::tree_contents(live.layer("/var"));
        const auto live_fstab = testing_helpers::read_file("/etc/fstab");

        ProgramPane pane(launch, &live);
        start_installation(pane);
        expect_finish(pane, true);
        pane.send("q");
        expect_terminal_given_back(pane, 0);

        EXPECT_EQ(testing_helpers::read_file("/mnt/etc/conf.d/hostname"), "ondrix\n");
        const std::string fstab = testing_helpers::read_file("/mnt/etc/conf.d/fstab").value_or("");
        EXPECT_NE(fstab.find(" /boot vfat "), std::string::npos) << fstab;
        EXPECT_TRUE(std::filesystem::is_directory("/mnt/var/lib/storn/cache"));
        EXPECT_FALSE(std::filesystem::exists("/mnt/var/lib/storn/cache/storn"));
        // Nothing of the live system was created, changed or removed.
        EXPECT_EQ(testing_helpers::tree_contents(live.layer("/etc")), live_etc);
        EXPECT_EQ(testing_helpers::tree_contents(live.layer("/var")), live_var);
        EXPECT_EQ(testing_helpers::read_file("/etc/fstab"), live_fstab);
      },
      {"/etc", "/var"});
}

TEST_F(UiProgram, ACommandsOutputWrappedInTheLogPanelKeepsEveryCharacter) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  // The last commands print a line that the log panel (74 columns inside)
  // wraps after "x": a zero-width space lets it break there, before a word
  // that then breaks right at a wide character.
  const std::string line = repeated("y", 72) + " x\u200B" + repeated("b", 73) + "\uD00B\uD00Bw end";
  live.print("umount", line + "\n");
  Launch launch;
  launch.flags = {};
  in_stand_in_live_system(live, [&] {
    ProgramPane pane(launch, &live);
    start_installation(pane);
    expect_finish(pane, true);
    EXPECT_SHOWS(pane, "│   " + repeated("y", 72) + " │");
    EXPECT_SHOWS(pane, "│ " + repeated("b", 73) + "  │");
    EXPECT_SHOWS(pane, "│ \uD00B\uD00Bw end" + std::string(65, ' ') + " │");
    pane.send("q");
    expect_terminal_given_back(pane, 0);
  });
}

/// A program put before the stand-ins on PATH: each call, once started,
/// waits until the test lets it go (or its directory is gone) and then runs
/// the stand-in of the same name.
class HeldProgram {
 public:
  HeldProgram(const LiveSystem& live, const std::string& name) : dir_(live.dir() / "held") {
    std::filesystem::create_directories(dir_);
    const std::filesystem::path script = dir_ / name;
    std::ofstream(script) << "#!/bin/sh\n"
                             "here=${0%/*}\n"
                             ": >\"$here/started\"\n"
                             "while [ -d \"$here\" ] && [ ! -e \"$here/release\" ]; do\n"
                             "  sleep 0.05\n"
                             "done\n"
                             "exec "
                          << shell_quote((LiveSystem::programs_dir() / name).string())
                          << " \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
  }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;
  ~HeldProgram() { release(); }

  /// Lets every call, held or still to come, run on.
  void release() const { std::ofstream(dir_ / "release").flush(); }

  [[nodiscard]] std::string dir() const { return dir_.string(); }

  /// Waits until a call has started; false after `kPatience` without one.
  [[nodiscard]] bool wait_until_started() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!std::filesystem::exists(dir_ / "started")) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(UiProgram, TerminatedDuringAnInstallationTheProgramGivesTheTerminalBack) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  const HeldProgram storn(live, "storn");
  Launch launch;
  launch.flags = {};
  launch.path_front = storn.dir();
  in_stand_in_live_system(live, [&] {
    ProgramPane pane(launch, &live);
    start_installation(pane);
    EXPECT_SHOWS(pane, "Step 5 of 14  ·  Update Storn");
    EXPECT_SHOWS(pane, "storn update storn --yes");
    ASSERT_TRUE(storn.wait_until_started());
    expect_terminal_held(pane);
    pane.terminate();
    expect_terminal_given_back(pane, 128 + SIGTERM);
    // The installation ended with the process: nothing ran after storn
    // started, not even a clean-up.
    EXPECT_EQ(live.command_lines(), testing_helpers::commands_before_storn());
  });
}

TEST(UiProgramStart, WithoutATerminalTheProgramStopsBeforeTouchingIt) {
  // setsid gives the program a new session without a controlling terminal;
  // its standard input is /dev/null and its outputs are pipes.
  const ProcessResult result = run_process({"setsid", "-w", ONDRIX_BINARY, "--demo"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  const std::string prefix =
      "ondrix-installer: failed to initialize the terminal: could not enable raw mode: ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0U) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

TEST_F(UiProgram, ANamedPipeWhereTheHostNameGoesFailsItsStepAtOnce) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  live.write_control("storn-layout", "p etc/hostname\n");
  Launch launch;
  launch.flags = {};
  in_stand_in_live_system(live, [&] {
    ProgramPane pane(launch, &live);
    start_installation(pane);
    expect_finish(pane, false);
    EXPECT_SHOWS(pane, "Log saved to  /tmp/ondrix-installer.log");
    const std::string log = testing_helpers::read_file("/tmp/ondrix-installer.log").value_or("");
    EXPECT_NE(log.find("installation failed: step 7 (Configure hostname) failed: could not open "
                       "/mnt/etc/hostname: not a regular file but a named pipe\n"
                       "Attempting failure cleanup...\n"),
              std::string::npos)
        << log;
    // The clean-up ran: the EFI partition unmounted, the pool exported.
    const auto calls = live.command_lines();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "umount --lazy /mnt/boot"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "zpool export -f ondrix"), calls.end());
    EXPECT_TRUE(std::filesystem::is_fifo("/mnt/etc/hostname"));
    pane.send("q");
    expect_terminal_given_back(pane, 0);
  });
}

TEST_F(UiProgram, ALinkOntoTheBoundRunFailsTheBootStepAndLeavesTheLiveFileAlone) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  live.write_control("storn-layout", "l etc/booster.yaml /run/x\n");
  // Held at its first call (step 4), so /mnt/run can be bound the way step 9
  // binds it: the stand-in mount itself mounts nothing.
  const HeldProgram mount(live, "mount");
  Launch launch;
  launch.flags = {};
  launch.path_front = mount.dir();
  in_stand_in_live_system(
      live,
      [&] {
        std::ofstream("/run/x") << "live x\n";
        ProgramPane pane(launch, &live);
        start_installation(pane);
        ASSERT_TRUE(mount.wait_until_started());
        std::filesystem::create_directories("/mnt/run");
        ASSERT_EQ(::mount("/run", "/mnt/run", nullptr, MS_BIND | MS_REC, nullptr), 0);
        mount.release();
        expect_finish(pane, false);
        const std::string log =
            testing_helpers::read_file("/tmp/ondrix-installer.log").value_or("");
        EXPECT_NE(log.find("installation failed: step 11 (Configure Booster and Limine) failed: "
                           "could not open /mnt/etc/booster.yaml: /mnt/etc/booster.yaml leads "
                           "out of the target\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(testing_helpers::read_file("/run/x"), "live x\n");
        pane.send("q");
        expect_terminal_given_back(pane, 0);
        ::umount2("/mnt/run", MNT_DETACH);
      },
      {"/run"});
}

}  // namespace
