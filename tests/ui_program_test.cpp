// The real program in demonstration mode, driven through a tmux pane of
// 100x34 cells: keys go in with send-keys, the screen comes out with
// capture-pane. Also the program started without any terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helpers/live_system.h"
#include "helpers/process.h"
#include "helpers/text.h"

namespace {

using testing_helpers::LiveSystem;
using testing_helpers::ProcessResult;
using testing_helpers::run_process;
using test_text::repeated;

bool have_tmux() {
  try {
    return run_process({"tmux", "-V"}).exit_status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

/// How long a pane may take to show what a test waits for. Only a failing
/// test waits that long; a sanitizer build on a loaded machine can take
/// seconds to start the program and draw its first frame.
constexpr std::chrono::seconds kPatience{60};

/// One tmux server of its own, with one pane running the program in
/// `--demo`; the pane's shell reports the exit status and stays open.
class DemoPane {
 public:
  DemoPane() {
    static int counter = 0;
    socket_ = (std::filesystem::temp_directory_path() /
               ("ondrix-ui-" + std::to_string(getpid()) + "-" + std::to_string(++counter)))
                  .string();
    // A demonstration is a dry run; should it ever start a command, that
    // reaches a stand-in and never the host's own disk tools.
    const std::string command =
        "PATH='" + LiveSystem::programs_dir().string() + "':\"$PATH\" STANDIN_DIR='" +
        live_.dir().string() + "' '" + ONDRIX_BINARY +
        "' --demo; echo \"program exited with status $?\"; sleep 600";
    // Run by /bin/sh itself, not by the user's login shell, whose syntax for
    // the exit status may differ.
    const ProcessResult started =
        tmux({"new-session", "-d", "-x", "100", "-y", "34", "/bin/sh", "-c", command});
    EXPECT_EQ(started.exit_status, 0) << started.err;
  }
  DemoPane(const DemoPane&) = delete;
  DemoPane& operator=(const DemoPane&) = delete;
  ~DemoPane() {
    tmux({"kill-server"});
    std::filesystem::remove(socket_);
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

  /// The stand-in live system the program's commands would reach.
  [[nodiscard]] const LiveSystem& live() const { return live_; }

  [[nodiscard]] std::string screen() const { return tmux({"capture-pane", "-p", "-t", "0"}).out; }

  /// Waits until the pane shows `text`; false after `kPatience` without it.
  bool wait_for(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) {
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

 private:
  LiveSystem live_;
  std::string socket_;
};

#define EXPECT_SHOWS(pane, text) EXPECT_TRUE((pane).wait_for(text)) << (pane).screen()

/// Sends `key` and waits for `text`.
void step(const DemoPane& pane, const std::string& key, const std::string& text) {
  pane.send(key);
  EXPECT_SHOWS(pane, text);
}

/// From the start to the System screen.
void walk_to_system(const DemoPane& pane) {
  EXPECT_SHOWS(pane, "Install Ondrix Linux");
  EXPECT_SHOWS(pane, "1 / 9");
  step(pane, "Enter", "Preflight checks");
  step(pane, "Enter", "Choose the installation disk");
  step(pane, "Enter", "Carry network settings forward");
  step(pane, "Enter", "Name the system");
}

/// Hostname kept, root password typed, Tab to the last box, Enter, Enter:
/// the Confirm screen.
void walk_to_confirm(const DemoPane& pane) {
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

void expect_normal_screen_after_exit(const DemoPane& pane) {
  EXPECT_SHOWS(pane, "program exited with status 0");
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "0");
  EXPECT_EQ(pane.pane_flag("#{cursor_flag}"), "1");
  EXPECT_EQ(pane.screen().find("ONDRIX"), std::string::npos) << pane.screen();
  EXPECT_EQ(pane.live().command_lines(), std::vector<std::string>{});
}

TEST(UiProgram, DemoWalkThroughADryRunToTheFinish) {
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  DemoPane pane;
  walk_to_confirm(pane);
  EXPECT_EQ(pane.pane_flag("#{alternate_on}"), "1");
  pane.send("ERASE /dev/nvme0n1", true);
  EXPECT_SHOWS(pane, "ERASE /dev/nvme0n1 ");
  pane.send("Enter");
  EXPECT_SHOWS(pane, "9 / 9");
  EXPECT_SHOWS(pane, "Installation complete");
  step(pane, "r", "Dry run: reboot was intentionally skipped.");
  pane.send("q");
  expect_normal_screen_after_exit(pane);
}

TEST(UiProgram, CtrlCQuitsOnTheSystemScreen) {
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  DemoPane pane;
  walk_to_system(pane);
  pane.send("q");  // text in the host-name box, not a command
  EXPECT_SHOWS(pane, "ondrixq");
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST(UiProgram, ALongPasteShowsItsBeginningAndCtrlCStillQuits) {
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  DemoPane pane;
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

TEST(UiProgram, AWrongPhraseIsRefused) {
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  DemoPane pane;
  walk_to_confirm(pane);
  pane.send("ERASE /dev/sda", true);
  step(pane, "Enter", "Confirmation does not exactly match the required phrase.");
  EXPECT_SHOWS(pane, "7 / 9");
  pane.send("C-c");
  expect_normal_screen_after_exit(pane);
}

TEST(UiProgram, AResizedTerminalIsFilledOnTheNextFrame) {
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  DemoPane pane;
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

TEST(UiProgram, WithoutATerminalTheProgramStopsBeforeTouchingIt) {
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

}  // namespace
