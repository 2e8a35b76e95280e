// The installation worker end to end: step events and lines, the failure
// path with its clean-up, the saved log, secrets, spawn, and the reboot
// sequence.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "executor/executor.h"
#include "executor/installer.h"
#include "helpers/engine_run.h"
#include "helpers/live_system.h"
#include "support/secret.h"

namespace {

namespace fs = std::filesystem;
using runner::FinishedEvent;
using runner::InstallEvent;
using runner::OutputEvent;
using runner::StepEvent;
using testing_helpers::error_of;
using testing_helpers::LiveSystem;
using Lines = std::vector<std::string>;

const Lines kTitles{"Revalidate selected disk",     "Wipe old disk signatures",
                    "Create GPT and partitions",    "Create and mount filesystems",
                    "Update Storn",                 "Install the base system",
                    "Configure hostname",           "Remove Storn package cache",
                    "Mount virtual filesystems",    "Configure accounts and sudo",
                    "Configure Booster and Limine", "Copy and enable networking",
                    "Verify the installed system",  "Unmount virtual filesystems"};

std::string step_line(std::size_t index) {
  return "[" + std::to_string(index + 1) + "/14] " + kTitles[index];
}

/// The last event, which must be the only `Finished`.
FinishedEvent finished_of(const std::vector<InstallEvent>& events) {
  std::size_t count = 0;
  for (const auto& event : events) {
    count += std::holds_alternative<FinishedEvent>(event) ? 1 : 0;
  }
  EXPECT_EQ(count, 1U);
  if (events.empty() || !std::holds_alternative<FinishedEvent>(events.back())) {
    ADD_FAILURE() << "Finished is not the last event";
    return {};
  }
  return std::get<FinishedEvent>(events.back());
}

/// Each step event is followed by its step line, the steps come in table
/// order from the first, and `count` of them ran.
void expect_steps(const std::vector<InstallEvent>& events, std::size_t count) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (const auto* step = std::get_if<StepEvent>(&events[i])) {
      ASSERT_LT(next, kTitles.size());
      EXPECT_EQ(*step, (StepEvent{kTitles[next], next, 14}));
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

TEST(Worker, DryRunGoesThroughEveryStepAndWritesNothing) {
  const struct {
    model::LinkKind link;
    model::CpuVendor vendor;
    bool copy;
  } cases[] = {{model::LinkKind::Wired, model::CpuVendor::Intel, false},
               {model::LinkKind::Wireless, model::CpuVendor::Amd, true},
               {model::LinkKind::Offline, model::CpuVendor::Other, false}};
  for (const auto& c : cases) {
    for (const bool save_log : {false, true}) {
      LiveSystem live;
      const auto active = live.activate();
      auto request = testing_helpers::make_request(c.link, c.vendor, true);
      request.plan.network.copy_live_config = c.copy;
      request.save_log = save_log;
      auto environment = testing_helpers::test_environment(live, request.plan.disk);
      const auto events = testing_helpers::run_worker(std::move(request), std::move(environment));
      expect_steps(events, 14);
      EXPECT_EQ(finished_of(events), (FinishedEvent{std::nullopt, std::nullopt}));
      const Lines lines = testing_helpers::output_lines(events);
      ASSERT_GE(lines.size(), 2U);
      EXPECT_EQ(lines[1], "[dry run] disk revalidation accepted");
      if (save_log) {
        EXPECT_EQ(lines[lines.size() - 2], "Installation completed successfully.");
        EXPECT_EQ(lines.back(), "[dry run] would save log to /tmp/ondrix-installer.log");
      } else {
        EXPECT_EQ(lines.back(), "Installation completed successfully.");
      }
      EXPECT_TRUE(live.commands().empty());
    }
  }
}

TEST(Worker, DryRunShowsEveryLineOfEveryStep) {
  // Wireless, AMD, live configuration copied, ZFS not loaded yet.
  LiveSystem live;
  const auto active = live.activate();
  auto request = testing_helpers::make_request(model::LinkKind::Wireless, model::CpuVendor::Amd, true);
  request.plan.network.copy_live_config = true;
  request.save_log = true;
  auto environment = testing_helpers::test_environment(live, request.plan.disk);
  fs::remove_all(live.host_root() / "sys/module/zfs");
  const auto events = testing_helpers::run_worker(std::move(request), std::move(environment));
  Lines expected{
      "[1/14] Revalidate selected disk",
      "[dry run] disk revalidation accepted",
      "[2/14] Wipe old disk signatures",
      "$ wipefs --all --force /dev/vda",
      "  [dry run] skipped",
      "$ sgdisk --zap-all /dev/vda",
      "  [dry run] skipped",
      "[3/14] Create GPT and partitions",
      "$ sgdisk --clear --new=1:1MiB:+1GiB --typecode=1:ef00 \"--change-name=1:Ondrix EFI\" --new=2:0:0 --typecode=2:bf00 \"--change-name=2:Ondrix ZFS\" /dev/vda",
      "  [dry run] skipped",
      "[4/14] Create and mount filesystems",
      "mkdir -p /mnt",
      "$ insmod \"<ZFS modules ordered from modules.dep>\"",
      "  [dry run] skipped",
      "$ mkfs.fat -F 32 -n ONDRIX_EFI /dev/vda1",
      "  [dry run] skipped",
      "$ zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none -O acltype=posixacl -O compression=zstd -O dnodesize=auto -O normalization=formD -O relatime=on -O xattr=sa -O mountpoint=none -R /mnt ondrix /dev/vda2",
      "  [dry run] skipped",
      "$ zfs create -o mountpoint=none ondrix/ROOT",
      "  [dry run] skipped",
      "$ zfs create -o mountpoint=/ ondrix/ROOT/default",
      "  [dry run] skipped",
      "$ zpool set bootfs=ondrix/ROOT/default ondrix",
      "  [dry run] skipped",
      "mkdir -p /mnt/boot",
      "$ mount /dev/vda1 /mnt/boot",
      "  [dry run] skipped",
      "[5/14] Update Storn",
      "$ storn update storn --yes",
      "  [dry run] skipped",
      "[6/14] Install the base system",
      "$ storn install base zfs limine linux-firmware iwd amd-ucode --yes --rootfs /mnt",
      "  [dry run] skipped",
      "[7/14] Configure hostname",
      "write /mnt/etc/hostname",
      "[8/14] Remove Storn package cache",
      "remove /mnt/var/cache/storn",
      "[9/14] Mount virtual filesystems",
      "mkdir -p /mnt/dev",
      "mkdir -p /mnt/proc",
      "mkdir -p /mnt/sys",
      "mkdir -p /mnt/run",
      "$ mount --rbind /dev /mnt/dev",
      "  [dry run] skipped",
      "$ mount --make-rslave /mnt/dev",
      "  [dry run] skipped",
      "$ mount -t proc proc /mnt/proc",
      "  [dry run] skipped",
      "$ mount --rbind /sys /mnt/sys",
      "  [dry run] skipped",
      "$ mount --make-rslave /mnt/sys",
      "  [dry run] skipped",
      "$ mount --rbind /run /mnt/run",
      "  [dry run] skipped",
      "$ mount --make-rslave /mnt/run",
      "  [dry run] skipped",
      "[10/14] Configure accounts and sudo",
      "$ chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice",
      "  [dry run] skipped",
      "$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]",
      "  [dry run] skipped",
      "mkdir -p /mnt/etc/sudoers.d",
      "write /mnt/etc/sudoers.d/10-alice.conf",
      "$ chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice.conf",
      "  [dry run] skipped",
      "[11/14] Configure Booster and Limine",
      "write /mnt/etc/booster.yaml",
      "mkdir -p /mnt/etc/zfs",
      "$ zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix",
      "  [dry run] skipped",
      "$ chroot /mnt /usr/lib/booster/storn/booster-update",
      "  [dry run] skipped",
      "mkdir -p /mnt/boot/EFI/BOOT",
      "copy /mnt/usr/share/limine/BOOTX64.EFI -> /mnt/boot/EFI/BOOT/BOOTX64.EFI",
      "write /mnt/boot/limine.conf",
      "write /mnt/etc/fstab",
      "[12/14] Copy and enable networking",
      "copy tree {host}/etc/iwd -> /mnt/etc/iwd",
      "copy {host}/etc/zivarizar/conf.d/iwd -> /mnt/etc/zivarizar/conf.d/iwd",
      "copy tree {host}/var/lib/iwd -> /mnt/var/lib/iwd",
      "$ chroot /mnt /usr/bin/moriv-service enable dbus",
      "  [dry run] skipped",
      "$ chroot /mnt /usr/bin/moriv-service enable iwd",
      "  [dry run] skipped",
      "[13/14] Verify the installed system",
      "[dry run] target verification accepted",
      "[14/14] Unmount virtual filesystems",
      "Installation completed successfully.",
      "[dry run] would save log to /tmp/ondrix-installer.log",
  };
  const std::string host = live.host_root().string();
  for (auto& line : expected) {
    if (const auto at = line.find("{host}"); at != std::string::npos) {
      line.replace(at, 6, host);
    }
  }
  EXPECT_EQ(testing_helpers::output_lines(events), expected);
  // Every shown command is also announced by a command event, in order.
  Lines commands;
  for (const auto& event : events) {
    if (const auto* command = std::get_if<runner::CommandEvent>(&event)) {
      commands.push_back(command->text);
    }
  }
  EXPECT_EQ(commands, testing_helpers::shown_commands(expected));
}

/// The display form of each recorded call, as the runner shows it.
Lines displayed(const std::vector<Lines>& calls) {
  Lines shown;
  for (const auto& call : calls) {
    std::string line;
    for (const auto& word : call) {
      line += (line.empty() ? "" : " ") + runner::shellish_quote(word);
    }
    shown.push_back(line);
  }
  return shown;
}

/// Live network configuration for the network step to carry over.
void live_network_files(const LiveSystem& live) {
  const fs::path host = live.host_root();
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"etc/dhcpcd.conf", "hostname\n"},
           {"etc/zivarizar/conf.d/dhcpcd", "dhcpcd service\n"},
           {"etc/iwd/main.conf", "[General]\n"},
           {"etc/iwd/extra/x.conf", "x\n"},
           {"etc/zivarizar/conf.d/iwd", "iwd service\n"},
           {"var/lib/iwd/home.psk", "[Security]\n"},
           {"var/lib/iwd/cafe.open", ""},
           {"var/lib/iwd/notes.txt", "not a profile\n"},
           {"var/lib/iwd/corp/work.8021x", "[Security]\n"}}) {
    fs::create_directories((host / path).parent_path());
    std::ofstream(host / path) << text;
  }
}

struct RealRun {
  std::vector<InstallEvent> events;
  std::optional<std::string> saved_log;
};

/// A real run of `request` against the stand-in in a private namespace;
/// `inspect` looks at the target before the namespace goes away.
RealRun real_run(const LiveSystem& live, executor::InstallRequest request,
                 const std::function<void()>& inspect = [] {}) {
  RealRun run;
  testing_helpers::in_live_namespace(live, {}, [&] {
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    run.events = testing_helpers::run_worker(std::move(request), std::move(environment));
    const auto finished = finished_of(run.events);
    if (finished.log_path) {
      run.saved_log = testing_helpers::read_file(*finished.log_path);
    }
    inspect();
  });
  return run;
}

TEST(Worker, RealRunInstallsTheWholeTargetAndSavesTheLogThere) {
  SKIP_UNLESS_ROOT();
  LiveSystem live;
  live_network_files(live);
  live.expect_password_input("root:root-pw\nalice:alice-pw\n");
  auto request = testing_helpers::make_request(model::LinkKind::Wired, model::CpuVendor::Intel);
  request.plan.network.copy_live_config = true;
  request.save_log = true;
  const RealRun run = real_run(live, std::move(request), [] {
    using testing_helpers::file_mode;
    using testing_helpers::read_file;
    EXPECT_EQ(read_file("/mnt/etc/hostname"), "ondrix-box\n");
    EXPECT_EQ(file_mode("/mnt/etc/hostname"), 0644);
    EXPECT_EQ(read_file("/mnt/etc/booster.yaml"), "enable_zfs: true\n");
    EXPECT_EQ(read_file("/mnt/boot/limine.conf"),
              executor::limine_config("Ondrix Linux (stand-in)", "ondrix", model::CpuVendor::Intel));
    EXPECT_NE(read_file("/mnt/etc/fstab").value_or("").find(
                  "\nUUID=7A3B-19C4 /boot vfat umask=0077 0 2\n"),
              std::string::npos);
    EXPECT_EQ(file_mode("/mnt/etc/sudoers.d"), 0750);
    EXPECT_EQ(file_mode("/mnt/etc/sudoers.d/10-alice.conf"), 0440);
    EXPECT_EQ(file_mode("/mnt/etc/dhcpcd.conf"), 0644);
    EXPECT_EQ(file_mode("/mnt/etc/zivarizar/conf.d/dhcpcd"), 0644);
    EXPECT_EQ(file_mode("/mnt/boot/EFI/BOOT/BOOTX64.EFI"), 0644);
    EXPECT_FALSE(fs::exists("/mnt/var/cache/storn"));
    EXPECT_FALSE(fs::exists("/mnt/etc/iwd"));
  });
  expect_steps(run.events, 14);
  EXPECT_EQ(finished_of(run.events),
            (FinishedEvent{std::nullopt, "/mnt/var/log/ondrix-installer.log"}));
  const Lines lines = testing_helpers::output_lines(run.events);
  std::string joined;
  for (const auto& line : lines) {
    joined += line + "\n";
  }
  EXPECT_EQ(run.saved_log, joined);
  EXPECT_EQ(lines.back(), "Installation completed successfully.");

  EXPECT_EQ(live.command_lines(),
            (Lines{"mountpoint --quiet /mnt",
                   "zpool list -H -o name ondrix",
                   "wipefs --all --force /dev/vda",
                   "sgdisk --zap-all /dev/vda",
                   "sgdisk --clear --new=1:1MiB:+1GiB --typecode=1:ef00 --change-name=1:Ondrix EFI "
                   "--new=2:0:0 --typecode=2:bf00 --change-name=2:Ondrix ZFS /dev/vda",
                   "mkfs.fat -F 32 -n ONDRIX_EFI /dev/vda1",
                   "zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none -O "
                   "acltype=posixacl -O compression=zstd -O dnodesize=auto -O normalization=formD "
                   "-O relatime=on -O xattr=sa -O mountpoint=none -R /mnt ondrix /dev/vda2",
                   "zfs create -o mountpoint=none ondrix/ROOT",
                   "zfs create -o mountpoint=/ ondrix/ROOT/default",
                   "zpool set bootfs=ondrix/ROOT/default ondrix",
                   "mount /dev/vda1 /mnt/boot",
                   "storn update storn --yes",
                   "storn install base zfs limine linux-firmware dhcpcd intel-ucode --yes --rootfs "
                   "/mnt",
                   "mount --rbind /dev /mnt/dev",
                   "mount --make-rslave /mnt/dev",
                   "mount -t proc proc /mnt/proc",
                   "mount --rbind /sys /mnt/sys",
                   "mount --make-rslave /mnt/sys",
                   "mount --rbind /run /mnt/run",
                   "mount --make-rslave /mnt/run",
                   "chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice",
                   "chroot /mnt /usr/bin/chpasswd",
                   "chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice.conf",
                   "zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix",
                   "chroot /mnt /usr/lib/booster/storn/booster-update",
                   "blkid -s UUID -o value /dev/vda1",
                   "chroot /mnt /usr/bin/moriv-service enable dhcpcd",
                   "chroot /mnt /usr/bin/zivarizar --check",
                   "umount --lazy /mnt/run",
                   "umount --lazy /mnt/sys",
                   "umount --lazy /mnt/proc",
                   "umount --lazy /mnt/dev"}));
  // What ran is exactly what was shown, word for word (the probes aside).
  Lines shown = testing_helpers::shown_commands(lines);
  for (auto& line : shown) {
    constexpr std::string_view kHidden = " < [credentials hidden]";
    if (line.ends_with(kHidden)) {
      line.resize(line.size() - kHidden.size());
    }
  }
  const auto calls = live.commands();
  EXPECT_EQ(displayed({calls.begin() + 2, calls.end()}), shown);
  EXPECT_EQ(live.password_checks(), (Lines{"match"}));
  // After a success the pool stays imported and /mnt/boot mounted.
  EXPECT_TRUE(live.pool_imported("ondrix"));
  EXPECT_EQ(live.mounted(), (Lines{"/mnt/boot"}));
}

TEST(Worker, RealWirelessRunCarriesTheIwdTreesOver) {
  SKIP_UNLESS_ROOT();
  LiveSystem live;
  live_network_files(live);
  auto request = testing_helpers::make_request(model::LinkKind::Wireless, model::CpuVendor::Amd);
  request.plan.network.copy_live_config = true;
  const RealRun run = real_run(live, std::move(request), [] {
    using testing_helpers::file_mode;
    for (const char* dir : {"/mnt/etc/iwd", "/mnt/etc/iwd/extra"}) {
      EXPECT_EQ(file_mode(dir), 0755) << dir;
    }
    for (const char* file : {"/mnt/etc/iwd/main.conf", "/mnt/etc/iwd/extra/x.conf",
                             "/mnt/var/lib/iwd/home.psk", "/mnt/var/lib/iwd/cafe.open",
                             "/mnt/var/lib/iwd/corp/work.8021x"}) {
      EXPECT_EQ(file_mode(file), 0600) << file;
    }
    for (const char* dir : {"/mnt/var/lib/iwd", "/mnt/var/lib/iwd/corp"}) {
      EXPECT_EQ(file_mode(dir), 0700) << dir;
    }
    EXPECT_FALSE(fs::exists("/mnt/var/lib/iwd/notes.txt"));
    EXPECT_EQ(file_mode("/mnt/etc/zivarizar/conf.d/iwd"), 0644);
    EXPECT_NE(testing_helpers::read_file("/mnt/boot/limine.conf").value_or("").find("amd-ucode.img"),
              std::string::npos);
  });
  // No log asked for: none written, none reported.
  EXPECT_EQ(finished_of(run.events), (FinishedEvent{std::nullopt, std::nullopt}));
  const Lines lines = live.command_lines();
  const Lines services{lines.end() - 7, lines.end() - 5};
  EXPECT_EQ(services, (Lines{"chroot /mnt /usr/bin/moriv-service enable dbus",
                             "chroot /mnt /usr/bin/moriv-service enable iwd"}));
}

TEST(Worker, AFailingStepStopsTheRunAndCleansUpWhatItLeft) {
  SKIP_UNLESS_ROOT();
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
  const Lines all{"umount --lazy /mnt/run",  "umount --lazy /mnt/sys",  "umount --lazy /mnt/proc",
                  "umount --lazy /mnt/dev",  "umount --lazy /mnt/boot", "zpool export -f ondrix"};
  const struct {
    std::size_t step;
    Arrange arrange;
    std::string cause;
    Lines cleanup;
  } cases[] = {
      {1,
       [](const LiveSystem&, executor::Environment& environment) {
         environment.euid = [] { return uid_t{1000}; };
       },
       "the destructive executor must run as root", {}},
      {2, failing("wipefs *"), "wipefs exited with exit status: 1", {}},
      {3, failing("sgdisk --clear *"), "sgdisk exited with exit status: 1", {}},
      {4, failing("zfs create *ROOT/default"), "zfs exited with exit status: 1", pool},
      {5, failing("storn update *"), "storn exited with exit status: 1", boot_pool},
      {6, failing("storn install *"), "storn exited with exit status: 1", boot_pool},
      {7, layout("d etc/hostname\n"),
       "could not open /mnt/etc/hostname: Is a directory (os error 21)", boot_pool},
      {8, layout("f var/cache/storn\n"),
       "could not remove /mnt/var/cache/storn: Not a directory (os error 20)", boot_pool},
      {9, failing("mount -t proc *"), "mount exited with exit status: 1",
       {"umount --lazy /mnt/dev", "umount --lazy /mnt/boot", "zpool export -f ondrix"}},
      {10, failing("chroot /mnt /usr/bin/chpasswd"), "chroot exited with exit status: 1", all},
      {11, failing("chroot /mnt /usr/lib/booster/*"), "chroot exited with exit status: 1", all},
      {12, failing("chroot /mnt /usr/bin/moriv-service *"), "chroot exited with exit status: 1",
       all},
      {13, failing("chroot /mnt /usr/bin/zivarizar *"), "chroot exited with exit status: 1", all},
      {14, failing("umount --lazy /mnt/sys"), "umount exited with exit status: 1",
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
      saved_log = testing_helpers::read_file("/tmp/ondrix-installer.log");
    });
    expect_steps(events, c.step);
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
    const std::size_t probes = c.step == 1 ? 0 : 2;
    const std::size_t before = probes + testing_helpers::shown_commands(lines).size();
    ASSERT_LE(before, recorded.size());
    EXPECT_EQ(Lines(recorded.begin() + static_cast<std::ptrdiff_t>(before), recorded.end()),
              c.cleanup);
  }
}

TEST(Worker, AnUnwritableLogIsAWarningAndNoPath) {
  SKIP_UNLESS_ROOT();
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
  EXPECT_TRUE(testing_helpers::output_lines(events).back().starts_with(
      "warning: could not save install log: "));
}

std::atomic<int> released_buffers{0};
std::atomic<int> dirty_buffers{0};

void count_release(const unsigned char* data, std::size_t capacity) {
  ++released_buffers;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (data[i] != 0) {
      ++dirty_buffers;
      return;
    }
  }
}

TEST(Worker, PasswordsReachOnlyThePasswordCommandAndAreWiped) {
  SKIP_UNLESS_ROOT();
  const std::string root_password = "pa ss\"'$(reboot)\\ `id` é";
  const std::string user_password = "ünïcödé $(rm -rf /) 'quoted' \"double\"";
  LiveSystem live;
  live.expect_password_input("root:" + root_password + "\nalice:" + user_password + "\n");
  auto request = testing_helpers::make_request();
  request.credentials.root_password.clear();
  request.credentials.root_password.append(root_password);
  request.credentials.user_password.clear();
  request.credentials.user_password.append(user_password);
  request.save_log = true;
  released_buffers = 0;
  dirty_buffers = 0;
  support::Secret::set_release_hook(count_release);
  const RealRun run = real_run(live, std::move(request));
  support::Secret::set_release_hook(nullptr);

  EXPECT_EQ(finished_of(run.events).error, std::nullopt);
  EXPECT_EQ(live.password_checks(), (Lines{"match"}));
  ASSERT_TRUE(run.saved_log.has_value());
  for (const std::string& secret : {root_password, user_password}) {
    EXPECT_EQ(run.saved_log->find(secret), std::string::npos);
    for (const auto& event : run.events) {
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, OutputEvent>) {
              EXPECT_EQ(e.line.find(secret), std::string::npos);
            } else if constexpr (std::is_same_v<E, runner::CommandEvent>) {
              EXPECT_EQ(e.text.find(secret), std::string::npos);
            }
          },
          event);
    }
  }
  // The two request passwords and the password input, each wiped whole.
  EXPECT_GE(released_buffers.load(), 3);
  EXPECT_EQ(dirty_buffers.load(), 0);
}

TEST(Spawn, RunsTheWorkerOnItsOwnThreadAndEndsWithFinished) {
  auto request = testing_helpers::make_request(model::LinkKind::Offline, model::CpuVendor::Other, true);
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
}

TEST(Reboot, ReleasesTheTargetThenReboots) {
  LiveSystem live;
  const auto active = live.activate();
  live.mark_mounted("/mnt/boot");
  live.import_pool("ondrix");
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", false); }), "");
  EXPECT_EQ(live.command_lines(), (Lines{"sync", "umount --lazy /mnt/boot",
                                         "zpool export -f ondrix", "reboot"}));
}

TEST(Reboot, DryRunRunsNothing) {
  LiveSystem live;
  const auto active = live.activate();
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", true); }), "");
  EXPECT_TRUE(live.commands().empty());
}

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

TEST(Reboot, ProgramsThatCannotStartCarryTheSystemError) {
  LiveSystem live;
  const fs::path bin = live.dir() / "bin";
  fs::create_directories(bin);
  const testing_helpers::ScopedEnv path("PATH", bin.string());
  EXPECT_EQ(error_of([] { executor::reboot_installed_system("ondrix", false); }),
            "could not unmount the EFI system partition: No such file or directory (os error 2)");
}

}  // namespace
