// The installation worker: step events and lines, the failure path with its
// clean-up, where the log is saved, spawn, and the reboot sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/executor.h"
#include "executor/installer.h"
#include "helpers/engine_run.h"
#include "helpers/live_system.h"

namespace {

namespace fs = std::filesystem;
using runner::FinishedEvent;
using runner::InstallEvent;
using runner::OutputEvent;
using runner::StepEvent;
using testing_helpers::error_of;
using testing_helpers::LiveSystem;
using Lines = std::vector<std::string>;

// The fourteen titles in run order: entry i is step i+1 in the step lines and in the failure
// messages.
const Lines kTitles{"Revalidate selected disk",
                    "Wipe old disk signatures",
                    "Create GPT and partitions",
                    "Create and mount filesystems",
                    "Update Storn",
                    "Install the base system",
                    "Configure hostname",
                    "Remove Storn package cache",
                    "Mount virtual filesystems",
                    "Configure accounts and sudo",
                    "Configure Booster and Limine",
                    "Copy and enable networking",
                    "Verify the installed system",
                    "Unmount virtual filesystems"};

// The total is fixed at 14. For example, index 0 gives "[1/14] Revalidate selected disk" and index
// 13 gives "[14/14] Unmount virtual filesystems".
std::string step_line(std::size_t index) {
  std::string line = "[";
  line += std::to_string(index + 1);
  line += "/14] ";
  line += kTitles[index];
  return line;
}

/// The last event, which must be the only `Finished`.
FinishedEvent finished_of(const std::vector<InstallEvent>& events) {
  // Counts every FinishedEvent so that a duplicate Finished fails the test even when the last
  // event is correct.
  std::size_t count = 0;
  for (const auto& event : events) {
    count += std::holds_alternative<FinishedEvent>(event) ? 1 : 0;
  }
  EXPECT_EQ(count, 1U);
  // Checks for empty before calling back(). On failure it returns a default FinishedEvent, so the
  // caller's comparison fails too instead of reading the wrong alternative.
  if (events.empty() || !std::holds_alternative<FinishedEvent>(events.back())) {
    ADD_FAILURE() << "Finished is not the last event";
    return {};
  }
  return std::get<FinishedEvent>(events.back());
}

/// Each step event is followed by its step line, the steps come in table
/// order from the first, and `count` of them ran.
void expect_steps(const std::vector<InstallEvent>& events, std::size_t count) {
  // next counts the step events seen so far. Each one must carry kTitles[next], the index next and
  // the total 14, and must be directly followed by its step line. A run that fails at step 4 ends
  // with next equal to 4.
  std::size_t next = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (const auto* step = std::get_if<StepEvent>(&events[i])) {
      // Stops before indexing past the table when more than fourteen step events arrive.
      ASSERT_LT(next, kTitles.size());
      EXPECT_EQ(*step, (StepEvent{kTitles[next], next, 14}));
      // A step event that is the last event has no step line after it, so the test stops there
      // rather than reading past the end.
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], InstallEvent(OutputEvent{step_line(next)}));
      ++next;
    }
  }
  EXPECT_EQ(next, count);
}

TEST(StepTable, HasTheFourteenTitlesInOrder) {
  Lines titles;
  for (const auto& step : executor::step_table()) {
    titles.emplace_back(step.title);
  }
  EXPECT_EQ(titles, kTitles);
}

// Runs once without and once with save_log. A dry run never writes the log, so Finished has no
// path either way; with save_log, one extra line says where the log would have gone, after the
// success line.
TEST(Worker, DryRunSendsEveryStepAndFinishedLastWithoutLogPath) {
  for (const bool save_log : {false, true}) {
    LiveSystem live;
    const auto active = live.activate();
    auto request =
        testing_helpers::make_request(model::LinkKind::Wired, model::CpuVendor::Intel, true);
    request.save_log = save_log;
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    const auto events = testing_helpers::run_worker(std::move(request), std::move(environment));
    expect_steps(events, 14);
    EXPECT_EQ(finished_of(events), (FinishedEvent{std::nullopt, std::nullopt}));
    const Lines lines = testing_helpers::output_lines(events);
    // Both branches read up to two lines from the end, so at least two lines must exist.
    ASSERT_GE(lines.size(), 2U);
    if (save_log) {
      EXPECT_EQ(lines[lines.size() - 2], "Installation completed successfully.");
      EXPECT_EQ(lines.back(), "[dry run] would save log to /tmp/ondrix-installer.log");
    } else {
      EXPECT_EQ(lines.back(), "Installation completed successfully.");
    }
    EXPECT_TRUE(live.commands().empty());
  }
}

/// The display form of each recorded call, as the runner shows it.
Lines displayed(const std::vector<Lines>& calls) {
  // Rebuilds the display form of each call: every word goes through shellish_quote and words are
  // joined by single spaces. The result can then be compared word for word with the shown command
  // lines.
  Lines shown;
  for (const auto& call : calls) {
    std::string line;
    for (const auto& word : call) {
      if (!line.empty()) {
        line += ' ';
      }
      line += runner::shellish_quote(word);
    }
    shown.push_back(line);
  }
  return shown;
}

// The events of a real run, and the contents of the file named by Finished's log_path when there
// is one.
struct RealRun {
  std::vector<InstallEvent> events;
  std::optional<std::string> saved_log;
};

/// A real run of `request` against the stand-in in a private namespace.
RealRun real_run(const LiveSystem& live, executor::InstallRequest request) {
  RealRun run;
  testing_helpers::in_live_namespace(live, {}, [&] {
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    run.events = testing_helpers::run_worker(std::move(request), std::move(environment));
    const auto finished = finished_of(run.events);
    // The log is read inside the namespace, where the worker wrote it.
    if (finished.log_path) {
      run.saved_log = testing_helpers::read_file(*finished.log_path);
    }
  });
  return run;
}

// On success the log goes to the target's /mnt/var/log. It must equal every output line, each
// ending in a newline. The calls must be two unshown probes followed by exactly the shown
// commands.
TEST(Worker, RealRunSavesTheLogOnTheTargetAndRunsExactlyWhatItShows) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  auto request = testing_helpers::make_request(model::LinkKind::Wired, model::CpuVendor::Intel);
  request.save_log = true;
  const RealRun run = real_run(live, std::move(request));
  expect_steps(run.events, 14);
  EXPECT_EQ(finished_of(run.events),
            (FinishedEvent{std::nullopt, "/mnt/var/log/ondrix-installer.log"}));
  const Lines lines = testing_helpers::output_lines(run.events);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Installation completed successfully.");
  std::string joined;
  for (const auto& line : lines) {
    joined += line + "\n";
  }
  EXPECT_EQ(run.saved_log, joined);

  // After the two direct probes, every recorded call is a shown command,
  // word for word and in order.
  Lines shown = testing_helpers::shown_commands(lines);
  for (auto& line : shown) {
    // Commands fed secrets on standard input are shown with this suffix, which is not part of the
    // program's words. For example, "chroot /mnt /usr/bin/chpasswd < [credentials hidden]" becomes
    // "chroot /mnt /usr/bin/chpasswd".
    constexpr std::string_view kHidden = " < [credentials hidden]";
    if (line.ends_with(kHidden)) {
      line.resize(line.size() - kHidden.size());
    }
  }
  const auto calls = live.commands();
  // The two probes run first: a check that /mnt is a mount point and a listing of the pool name.
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(displayed({calls.begin(), calls.begin() + 2}),
            (Lines{"mountpoint --quiet /mnt", "zpool list -H -o name ondrix"}));
  EXPECT_EQ(displayed({calls.begin() + 2, calls.end()}), shown);
}

// Makes each of the fourteen steps fail in turn. The clean-up undoes only what exists. Nothing is
// undone before step 4. The pool is exported from step 4 on. From step 5 the EFI mount is removed
// first. A failed proc mount at step 9 leaves only dev to unmount. From step 10 all four virtual
// file systems come off, in reverse order.
TEST(Worker, AFailingStepStopsTheRunAndCleansUpWhatItLeft) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  using Arrange = std::function<void(const LiveSystem&, executor::Environment&)>;
  const auto failing = [](std::string glob) -> Arrange {
    return [glob](const LiveSystem& live, executor::Environment&) { live.fail(glob); };
  };
  const auto layout = [](std::string line) -> Arrange {
    return [line](const LiveSystem& live, executor::Environment&) {
      live.write_control("storn-layout", line);
    };
  };
  const Lines pool{"zpool export -f ondrix"};
  const Lines boot_pool{"umount --lazy /mnt/boot", "zpool export -f ondrix"};
  const Lines all{"umount --lazy /mnt/run", "umount --lazy /mnt/sys",  "umount --lazy /mnt/proc",
                  "umount --lazy /mnt/dev", "umount --lazy /mnt/boot", "zpool export -f ondrix"};
  const struct {
    std::size_t step;
    Arrange arrange;
    std::string cause;
    Lines cleanup;
  } cases[] = {
      {1,
       [](const LiveSystem&, executor::Environment& environment) {
         // An effective uid of 1000 fails the root check of step 1, before any probe or command
         // runs.
         environment.euid = [] { return uid_t{1000}; };
       },
       "the destructive executor must run as root",
       {}},
      {2, failing("wipefs *"), "wipefs exited with exit status: 1", {}},
      {3, failing("sgdisk --clear *"), "sgdisk exited with exit status: 1", {}},
      {4, failing("zfs create *ROOT/default"), "zfs exited with exit status: 1", pool},
      {5, failing("storn update *"), "storn exited with exit status: 1", boot_pool},
      {6, failing("storn install *"), "storn exited with exit status: 1", boot_pool},
      {7, layout("d etc/hostname\n"),
       "could not open /mnt/etc/hostname: Is a directory (os error 21)", boot_pool},
      {8, layout("f var/cache/storn\n"),
       "could not remove /mnt/var/cache/storn: Not a directory (os error 20)", boot_pool},
      {9,
       failing("mount -t proc *"),
       "mount exited with exit status: 1",
       {"umount --lazy /mnt/dev", "umount --lazy /mnt/boot", "zpool export -f ondrix"}},
      {10, failing("chroot /mnt /usr/bin/chpasswd"), "chroot exited with exit status: 1", all},
      {11, failing("chroot /mnt /usr/lib/booster/*"), "chroot exited with exit status: 1", all},
      {12, failing("chroot /mnt /usr/bin/moriv-service *"), "chroot exited with exit status: 1",
       all},
      {13, failing("chroot /mnt /usr/bin/zivarizar *"), "chroot exited with exit status: 1", all},
      {14,
       failing("umount --lazy /mnt/sys"),
       "umount exited with exit status: 1",
       {"umount --lazy /mnt/sys", "umount --lazy /mnt/proc", "umount --lazy /mnt/dev",
        "umount --lazy /mnt/boot", "zpool export -f ondrix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    LiveSystem live;
    auto request = testing_helpers::make_request();
    request.save_log = true;
    std::vector<InstallEvent> events;
    std::optional<std::string> saved_log;
    testing_helpers::in_live_namespace(live, {}, [&] {
      auto environment = testing_helpers::test_environment(live, request.plan.disk);
      c.arrange(live, environment);
      events = testing_helpers::run_worker(std::move(request), std::move(environment));
      // On failure the log goes to /tmp and is read inside the namespace that wrote it.
      saved_log = testing_helpers::read_file("/tmp/ondrix-installer.log");
    });
    expect_steps(events, c.step);
    // For example, step 4 gives "step 4 (Create and mount filesystems) failed: zfs exited with
    // exit status: 1".
    const std::string error =
        "step " + std::to_string(c.step) + " (" + kTitles[c.step - 1] + ") failed: " + c.cause;
    EXPECT_EQ(finished_of(events), (FinishedEvent{error, "/tmp/ondrix-installer.log"}));
    const Lines lines = testing_helpers::output_lines(events);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2], "installation failed: " + error);
    EXPECT_EQ(lines.back(), "Attempting failure cleanup...");
    ASSERT_TRUE(saved_log.has_value());
    EXPECT_TRUE(saved_log->ends_with("installation failed: " + error +
                                     "\nAttempting failure cleanup...\n"));
    // The clean-up commands come after the probes and the runner's commands.
    const Lines recorded = live.command_lines();
    // Step 1 fails on the root check before the two probes run, so it has no probes.
    const std::size_t probes = c.step == 1 ? 0 : 2;
    // Skips the probes and every shown command, so only the clean-up calls remain at the tail of
    // the recorded calls.
    const std::size_t before = probes + testing_helpers::shown_commands(lines).size();
    ASSERT_LE(before, recorded.size());
    EXPECT_EQ(Lines(recorded.begin() + static_cast<std::ptrdiff_t>(before), recorded.end()),
              c.cleanup);
  }
}

// A directory at the log path makes the save fail. The failed root check of step 1 leads to the
// failure path and its save attempt. The run still reports its error, but gives no path and ends
// with a warning.
TEST(Worker, AnUnwritableLogIsAWarningAndNoPath) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  auto request = testing_helpers::make_request();
  request.save_log = true;
  std::vector<InstallEvent> events;
  testing_helpers::in_live_namespace(live, {}, [&] {
    fs::create_directory("/tmp/ondrix-installer.log");
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    environment.euid = [] { return uid_t{1000}; };
    events = testing_helpers::run_worker(std::move(request), std::move(environment));
  });
  const auto finished = finished_of(events);
  EXPECT_TRUE(finished.error.has_value());
  EXPECT_EQ(finished.log_path, std::nullopt);
  const Lines lines = testing_helpers::output_lines(events);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("warning: could not save install log: ")) << lines.back();
}

// Polls the receiver until the worker's end disconnects it, sleeping 2 ms whenever it is empty.
// The 30-second deadline bounds a worker that never finishes.
TEST(Spawn, RunsTheWorkerOnItsOwnThreadAndEndsWithFinished) {
  // The worker runs with the real environment: were a dry run ever to start
  // a command, it must reach a stand-in and never the host's own disk tools.
  LiveSystem live;
  const auto active = live.activate();
  auto request =
      testing_helpers::make_request(model::LinkKind::Offline, model::CpuVendor::Other, true);
  runner::EventReceiver receiver = executor::spawn(std::move(request));
  std::vector<InstallEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  InstallEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto status = receiver.try_recv(event);
    if (status == support::RecvStatus::Value) {
      events.push_back(std::move(event));
    } else if (status == support::RecvStatus::Disconnected) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  expect_steps(events, 14);
  EXPECT_EQ(finished_of(events), (FinishedEvent{std::nullopt, std::nullopt}));
  EXPECT_TRUE(live.commands().empty());
}

// Sync first, then the EFI unmount, then the pool export, and the reboot last. An empty error text
// means the call raised nothing.
TEST(Reboot, ReleasesTheTargetThenReboots) {
  LiveSystem live;
  const auto active = live.activate();
  live.mark_mounted("/mnt/boot");
  live.import_pool("ondrix");
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", false); }), "");
  EXPECT_EQ(live.command_lines(),
            (Lines{"sync", "umount --lazy /mnt/boot", "zpool export -f ondrix", "reboot"}));
}

TEST(Reboot, DryRunRunsNothing) {
  LiveSystem live;
  const auto active = live.activate();
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", true); }), "");
  EXPECT_TRUE(live.commands().empty());
}

// A failing sync is not an error, so all four commands still run. The other failures stop the
// sequence at once: after 2 calls for umount, 3 for zpool and 4 for reboot.
TEST(Reboot, StopsAtTheFirstFailingCommand) {
  const struct {
    const char* failing;
    std::string error;
    std::size_t commands;
  } cases[] = {
      {"sync", "", 4},
      {"umount *", "could not unmount the EFI system partition", 2},
      {"zpool *", "could not export ZFS pool ondrix", 3},
      {"reboot", "reboot command failed", 4},
  };
  for (const auto& c : cases) {
    LiveSystem live;
    const auto active = live.activate();
    live.mark_mounted("/mnt/boot");
    live.import_pool("ondrix");
    live.fail(c.failing);
    EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", false); }), c.error)
        << c.failing;
    EXPECT_EQ(live.commands().size(), c.commands) << c.failing;
  }
}

// PATH names an empty directory, so no program can start. A sync that cannot start is passed over
// like a failing sync. The first error is the unmount's, carrying the system's error text.
TEST(Reboot, ProgramsThatCannotStartCarryTheSystemError) {
  LiveSystem live;
  const fs::path bin = live.dir() / "bin";
  fs::create_directories(bin);
  const testing_helpers::ScopedEnv path("PATH", bin.string());
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", false); }),
            "could not unmount the EFI system partition: No such file or directory (os error 2)");
}

}  // namespace
