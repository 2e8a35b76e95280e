// Steps 1 to 3: revalidation of the reviewed disk, wiping and partitioning,
// against the stand-in live system.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "helpers/engine_run.h"
#include "helpers/live_system.h"
#include "helpers/process.h"
#include "support/error.h"
#include "support/secret.h"

namespace {

namespace fs = std::filesystem;
using testing_helpers::error_of;
using testing_helpers::LiveSystem;
using testing_helpers::StepBench;
using Lines = std::vector<std::string>;

/// Runs step 1 with a fresh discovery that `change` may alter.
std::string revalidate(const LiveSystem& live,
                       const std::function<void(executor::InstallRequest&, executor::Environment&,
                                                model::DiscoverySnapshot&)>& change,
                       Lines* lines = nullptr) {
  // Builds the request, environment and snapshot from one planned disk, so an unchanged run
  // describes the reviewed disk exactly. Each case then alters one piece.
  auto request = testing_helpers::make_request();
  auto environment = testing_helpers::test_environment(live, request.plan.disk);
  model::DiscoverySnapshot snapshot = testing_helpers::snapshot_of(request.plan.disk);
  // Cleared so that the check below can tell whether `change` installed a discovery of its own.
  environment.discover = nullptr;
  change(request, environment, snapshot);
  if (!environment.discover) {
    // The lambda copies the snapshot after `change` has run, so its edits are what revalidation
    // discovers.
    environment.discover = [snapshot] { return snapshot; };
  }
  StepBench bench(std::move(request), std::move(environment));
  // An empty string means revalidation accepted the disk.
  std::string error = error_of([&] { bench.installer.revalidate(); });
  // The runner's lines are copied out only for callers that ask for them.
  if (lines != nullptr) {
    *lines = bench.lines();
  }
  return error;
}

using Change = std::function<void(executor::InstallRequest&, executor::Environment&,
                                  model::DiscoverySnapshot&)>;

// A non-root user id and a discovery that throws would both fail revalidation. The single accepted
// line and the empty command list show that a dry run checks neither of them and runs no probe.
TEST(Revalidate, DryRunAcceptsWithoutLookingAtAnything) {
  LiveSystem live;
  const auto active = live.activate();
  Lines lines;
  const std::string error = revalidate(
      live,
      [](executor::InstallRequest& request, executor::Environment& environment,
         model::DiscoverySnapshot&) {
        request.dry_run = true;
        environment.euid = [] { return uid_t{1000}; };
        environment.discover = []() -> model::DiscoverySnapshot {
          throw support::Error("must not be called");
        };
      },
      &lines);
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, (Lines{"[dry run] disk revalidation accepted"}));
  EXPECT_TRUE(live.commands().empty());
}

// Every refusal here comes before any probe, so no case records a command. Only the path,
// read-only flag, mount points, size and serial are edited.
TEST(Revalidate, RefusesADiskThatChangedSinceTheReview) {
  const struct {
    const char* name;
    Change change;
    const char* error;
  } cases[] = {
      {"not root",
       [](auto&, executor::Environment& environment, auto&) {
         // Any non-zero effective user id counts as not root; 1000 is just an ordinary one.
         environment.euid = [] { return uid_t{1000}; };
       },
       "the destructive executor must run as root"},
      {"discovery fails",
       [](auto&, executor::Environment& environment, auto&) {
         // The discovery error is kept as the last link of the chain, after "could not refresh
         // hardware state: ".
         environment.discover = []() -> model::DiscoverySnapshot {
           throw support::Error("failed to discover block devices");
         };
       },
       "could not refresh hardware state: failed to discover block devices"},
      {"gone", [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].path = "/dev/vdb"; },
       "the selected disk disappeared"},
      {"prefix is not the disk",
       [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].path = "/dev/vd"; },
       "the selected disk disappeared"},
      {"read-only", [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].read_only = true; },
       "/dev/vda is now mounted or read-only"},
      {"mounted",
       [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].mountpoints = {"/media/usb"}; },
       "/dev/vda is now mounted or read-only"},
      {"size", [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].size_bytes += 512; },
       "the selected disk no longer matches the reviewed device"},
      {"serial", [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].serial = "SN-0002"; },
       "the selected disk no longer matches the reviewed device"},
  };
  // Each case gets a fresh live system, so commands recorded by one case never show up in the
  // next.
  for (const auto& c : cases) {
    LiveSystem live;
    const auto active = live.activate();
    EXPECT_EQ(revalidate(live, c.change), c.error) << c.name;
    EXPECT_TRUE(live.commands().empty()) << c.name;
  }
}

// The accepting cases run exactly two probes, the mount check of /mnt and a listing of the planned
// pool. Yet no case adds a line to the runner, so the probes are neither shown nor logged.
TEST(Revalidate, ProbesMntAndThePoolDirectly) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  const struct {
    const char* name;
    std::function<void(const LiveSystem&)> arrange;
    Change change;
    std::string error;
  } cases[] = {
      {"unchanged disk", [](auto&) {}, [](auto&, auto&, auto&) {}, ""},
      {"empty planned serial, other serial found", [](auto&) {},
       [](executor::InstallRequest& r, auto&, model::DiscoverySnapshot& s) {
         // An empty serial in the plan matches any serial found. A differing non-empty serial is
         // refused in the case list of the previous test.
         r.plan.disk.serial.clear();
         s.disks[0].serial = "ANOTHER";
       },
       ""},
      {"removable disk", [](auto&) {},
       [](auto&, auto&, model::DiscoverySnapshot& s) { s.disks[0].removable = true; }, ""},
      {"mnt is a mount point", [](const LiveSystem& live) { live.mark_mounted("/mnt"); },
       [](auto&, auto&, auto&) {}, "/mnt is already a mountpoint"},
      {"hidden file in mnt", [](auto&) { std::ofstream("/mnt/.hidden") << "x"; },
       [](auto&, auto&, auto&) {}, "/mnt is not empty"},
      {"pool imported", [](const LiveSystem& live) { live.import_pool("ondrix"); },
       [](auto&, auto&, auto&) {}, "ZFS pool \"ondrix\" already exists"},
      {"pool name needing escapes", [](const LiveSystem& live) { live.import_pool("a\"b"); },
       [](executor::InstallRequest& r, auto&, auto&) { r.plan.storage.pool = "a\"b"; },
       "ZFS pool \"a\\\"b\" already exists"},
      // The names and passwords reach argument vectors, a file name and the
      // password lines: what the interface refuses is refused here too.
      {"host name with a line feed", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) { r.plan.system.hostname = "box\nx"; },
       "the planned host name \"box\\nx\" is not valid"},
      {"host name with a slash", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) { r.plan.system.hostname = "../box"; },
       "the planned host name \"../box\" is not valid"},
      {"user name that reads as an option", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) { r.plan.system.user_name = "-o"; },
       "the planned user name \"-o\" is not valid"},
      {"user name with a colon and a line", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) {
         // The colon and the line feed would each split a line of a colon-separated account file.
         r.plan.system.user_name = "bob:x\nroot";
       },
       "the planned user name \"bob:x\\nroot\" is not valid"},
      {"user name leaving the sudoers directory", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) { r.plan.system.user_name = "a/../../b"; },
       "the planned user name \"a/../../b\" is not valid"},
      {"root password with a second line", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) {
         // The line feed would let the password add a second "name:password" line. Any control
         // character is refused, not only a line feed.
         r.credentials.root_password = support::Secret("pw\nalice:other");
       },
       "the root password holds a control character"},
      {"user password with a second line", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) {
         r.credentials.user_password = support::Secret("pw\nroot:other");
       },
       "the user password holds a control character"},
      {"user password unused without a user", [](auto&) {},
       [](executor::InstallRequest& r, auto&, auto&) {
         // With no user planned, the user password is not checked, so its line feed causes no
         // refusal.
         r.plan.system.user_name.reset();
         r.credentials.user_password = support::Secret("pw\nroot:other");
       },
       ""},
  };
  for (const auto& c : cases) {
    LiveSystem live;
    Lines lines;
    std::string error;
    // Both the arrangement and the revalidation run in one namespace, so the mount and the pool
    // made by `arrange` are what the probes see.
    testing_helpers::in_live_namespace(live, {}, [&] {
      c.arrange(live);
      error = revalidate(live, c.change, &lines);
    });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(lines.empty()) << c.name << ": the probes are neither shown nor logged";
    // Only accepting runs compare the probe list, because a refusal can end before the second
    // probe.
    if (c.error.empty()) {
      EXPECT_EQ(live.command_lines(),
                (Lines{"mountpoint --quiet /mnt", "zpool list -H -o name ondrix"}))
          << c.name;
    }
  }
}

// A probe that cannot start must fail revalidation. It must not read as "not mounted" or "no
// pool".
TEST(Revalidate, AMissingProbeProgramIsAnErrorNotAFreeMountPoint) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  for (const char* present : {"zpool", "mountpoint"}) {
    LiveSystem live;
    // This directory becomes the whole PATH, so the program without a wrapper here cannot be
    // found.
    const fs::path bin = live.dir() / "bin";
    fs::create_directories(bin);
    // The wrapper resets PATH before exec'ing the real program, so the real program still finds
    // its own tools.
    std::ofstream(bin / present) << "#!/bin/sh\nPATH=/usr/bin:/bin exec "
                                 << testing_helpers::shell_quote(
                                        (LiveSystem::programs_dir() / present).string())
                                 << " \"$@\"\n";
    fs::permissions(bin / present, fs::perms::owner_all);
    std::string error;
    testing_helpers::in_live_namespace(live, {}, [&] {
      const testing_helpers::ScopedEnv path("PATH", bin.string());
      error = revalidate(live, [](auto&, auto&, auto&) {});
    });
    // With only zpool present, the mount probe, which runs first, fails. With only mountpoint
    // present, the mount probe passes and the pool probe fails.
    EXPECT_EQ(error,
              std::string(present) == std::string("zpool")
                  ? "could not inspect mountpoint /mnt: No such file or directory (os error 2)"
                  : "could not check for an existing ZFS pool: No such file or directory "
                    "(os error 2)");
  }
}

// Both steps run on one installer: wipefs, then two sgdisk calls, then the wait for the nodes of
// both partitions.
TEST(WipeAndPartition, RunTheThreeDiskCommandsAndWaitForBothNodes) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  Lines lines;
  testing_helpers::in_live_namespace(live, {}, [&] {
    auto request = testing_helpers::make_request();
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    StepBench bench(std::move(request), std::move(environment));
    bench.installer.wipe_disk();
    bench.installer.partition_disk();
    lines = bench.lines();
    // The partition nodes are checked inside the namespace, where the live system created them.
    EXPECT_TRUE(fs::exists("/dev/vda1"));
    EXPECT_TRUE(fs::exists("/dev/vda2"));
  });
  // The raw argument vectors: each option is its own argument, even the names that contain a
  // space.
  EXPECT_EQ(live.commands(),
            (std::vector<Lines>{{"wipefs", "--all", "--force", "/dev/vda"},
                                {"sgdisk", "--zap-all", "/dev/vda"},
                                {"sgdisk", "--clear", "--new=1:1MiB:+1GiB", "--typecode=1:ef00",
                                 "--change-name=1:Ondrix EFI", "--new=2:0:0", "--typecode=2:bf00",
                                 "--change-name=2:Ondrix ZFS", "/dev/vda"}}));
  // Arguments that contain a space are shown in double quotes. The vectors above hold them
  // unquoted.
  EXPECT_EQ(testing_helpers::shown_commands(lines),
            (Lines{"wipefs --all --force /dev/vda", "sgdisk --zap-all /dev/vda",
                   "sgdisk --clear --new=1:1MiB:+1GiB --typecode=1:ef00 \"--change-name=1:Ondrix "
                   "EFI\" --new=2:0:0 --typecode=2:bf00 \"--change-name=2:Ondrix ZFS\" /dev/vda"}));
}

// This request is a dry run, as the "skipped" lines show. No mount namespace is needed because
// nothing runs.
TEST(WipeAndPartition, DryRunShowsTheCommandsAndWaitsForNothing) {
  LiveSystem live;
  const auto active = live.activate();
  auto request =
      testing_helpers::make_request(model::LinkKind::Wired, model::CpuVendor::Intel, true);
  auto environment = testing_helpers::test_environment(live, request.plan.disk);
  StepBench bench(std::move(request), std::move(environment));
  bench.installer.wipe_disk();
  bench.installer.partition_disk();
  const Lines lines = bench.lines();
  // Three commands, and each shown command is followed by a skip line, at indexes 1, 3 and 5.
  ASSERT_EQ(lines.size(), 6U);
  for (std::size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], "  [dry run] skipped");
  }
  EXPECT_TRUE(live.commands().empty());
}

TEST(WipeAndPartition, AFailingWipeStopsBeforeTheSecondCommand) {
  LiveSystem live;
  const auto active = live.activate();
  // The pattern matches every wipefs call, which then exits with status 1.
  live.fail("wipefs *");
  auto request = testing_helpers::make_request();
  auto environment = testing_helpers::test_environment(live, request.plan.disk);
  StepBench bench(std::move(request), std::move(environment));
  EXPECT_EQ(error_of([&] { bench.installer.wipe_disk(); }), "wipefs exited with exit status: 1");
  // Only wipefs was recorded, so the first sgdisk call never ran.
  EXPECT_EQ(live.commands().size(), 1U);
}

TEST(WipeAndPartition, WaitsForLateNodesAndGivesUpOnMissingOnes) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  // Where the nodes do come, the wait is long enough for any machine: it
  // ends as soon as they are there. Where they never come, it is short.
  constexpr int kAmpleTries = 6000;  // 30 s at 5 ms
  // At the same 5 ms, 20 tries end a failing case in about 0.1 s.
  constexpr int kShortTries = 20;
  const struct {
    const char* name;
    const char* disk;
    std::function<void(const LiveSystem&)> arrange;
    int tries;
    std::string error;
  } cases[] = {
      {"nodes come late", "vda",
       [](const LiveSystem& live) { live.write_control("partition-delay", "0.03"); }, kAmpleTries,
       ""},
      {"nodes never come", "vda",
       [](const LiveSystem& live) { live.write_control("no-partition-nodes", ""); }, kShortTries,
       "partition device did not appear: /dev/vda1"},
      {"namespace disk: p1 and p2", "nvme0n1", [](const LiveSystem&) {}, kAmpleTries, ""},
      {"second node missing", "nvme0n1",
       [](const LiveSystem& live) {
         // The partitioner makes no nodes here. Creating p1 by hand shows that the wait checks
         // each node and names the first one still missing.
         live.write_control("no-partition-nodes", "");
         std::ofstream("/dev/nvme0n1p1");
       },
       kShortTries, "partition device did not appear: /dev/nvme0n1p2"},
  };
  for (const auto& c : cases) {
    LiveSystem live;
    testing_helpers::NamespaceOptions options;
    // Only the chosen disk gets a node under /dev in the namespace.
    options.dev_nodes = {c.disk};
    std::string error;
    testing_helpers::in_live_namespace(live, options, [&] {
      c.arrange(live);
      auto request = testing_helpers::make_request();
      // A disk name ending in a digit gives p1 and p2 nodes, as the nvme cases expect.
      request.plan.disk.path = std::string("/dev/") + c.disk;
      auto environment = testing_helpers::test_environment(live, request.plan.disk);
      // Each case sets its own number of tries, so only the failing cases use the short wait.
      environment.partition_wait_tries = c.tries;
      StepBench bench(std::move(request), std::move(environment));
      error = error_of([&] { bench.installer.partition_disk(); });
    });
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
