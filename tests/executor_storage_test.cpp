// Step 4: EFI file system, pool, datasets and the EFI mount, with the flags
// the failure clean-up reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "helpers/engine_run.h"
#include "helpers/live_system.h"

namespace {

namespace fs = std::filesystem;
using testing_helpers::error_of;
using testing_helpers::LiveSystem;
using testing_helpers::StepBench;
using Lines = std::vector<std::string>;

// The exact words expected for the pool creation. The pool ondrix goes on the second partition
// with /mnt as its alternate root, and mountpoint=none keeps the pool's own dataset unmounted so
// only the datasets created below it mount.
const Lines kPoolCreate{"zpool",
                        "create",
                        "-f",
                        "-o",
                        "ashift=12",
                        "-o",
                        "autotrim=on",
                        "-o",
                        "cachefile=none",
                        "-O",
                        "acltype=posixacl",
                        "-O",
                        "compression=zstd",
                        "-O",
                        "dnodesize=auto",
                        "-O",
                        "normalization=formD",
                        "-O",
                        "relatime=on",
                        "-O",
                        "xattr=sa",
                        "-O",
                        "mountpoint=none",
                        "-R",
                        "/mnt",
                        "ondrix",
                        "/dev/vda2"};

// Gives the private namespace nodes for the disk and both partitions, so that mkfs.fat can reach
// /dev/vda1 and zpool can reach /dev/vda2.
testing_helpers::NamespaceOptions partitioned() {
  testing_helpers::NamespaceOptions options;
  options.dev_nodes = {"vda", "vda1", "vda2"};
  return options;
}

// Runs in a private mount namespace whose device nodes come from partitioned(). It checks both
// flags, the 0755 mode of /mnt and of /mnt/boot, and the pool line as shown. The recorded calls
// are compared only after the namespace body has returned.
TEST(MountStorage, MakesTheFileSystemsPoolAndDatasetsAndMountsTheEfiPartition) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  testing_helpers::in_live_namespace(live, partitioned(), [&] {
    auto request = testing_helpers::make_request();
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    StepBench bench(std::move(request), std::move(environment));
    bench.installer.mount_storage();
    EXPECT_TRUE(bench.installer.pool_created);
    EXPECT_TRUE(bench.installer.efi_mounted);
    EXPECT_EQ(testing_helpers::file_mode("/mnt"), 0755);
    EXPECT_EQ(testing_helpers::file_mode("/mnt/boot"), 0755);
    // Index 1 is the second shown command: the first is mkfs.fat, and the pool creation follows
    // it.
    EXPECT_EQ(testing_helpers::shown_commands(bench.lines())[1],
              "zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none -O acltype=posixacl "
              "-O compression=zstd -O dnodesize=auto -O normalization=formD -O relatime=on -O "
              "xattr=sa -O mountpoint=none -R /mnt ondrix /dev/vda2");
  });
  // Guards the word count, so a dropped or doubled option pair shows up as a plain size mismatch
  // rather than only inside the long list comparison below.
  ASSERT_EQ(kPoolCreate.size(), 27U);
  // Exactly six calls, in order: format the EFI partition, create the pool, create the unmounted
  // ondrix/ROOT container, create the default root dataset at /, point bootfs at it, then mount
  // the EFI partition. The mkdir lines are absent because they are not run as commands.
  EXPECT_EQ(live.commands(),
            (std::vector<Lines>{{"mkfs.fat", "-F", "32", "-n", "ONDRIX_EFI", "/dev/vda1"},
                                kPoolCreate,
                                {"zfs", "create", "-o", "mountpoint=none", "ondrix/ROOT"},
                                {"zfs", "create", "-o", "mountpoint=/", "ondrix/ROOT/default"},
                                {"zpool", "set", "bootfs=ondrix/ROOT/default", "ondrix"},
                                {"mount", "/dev/vda1", "/mnt/boot"}}));
}

// A dry run (the third argument of make_request) needs no namespace, because every command is
// printed and then followed by the skipped line. The mkdir lines and the module check carry no "$"
// prefix and are never skipped.
TEST(MountStorage, DryRunShowsEverythingAndSetsNoFlag) {
  LiveSystem live;
  const auto active = live.activate();
  auto request =
      testing_helpers::make_request(model::LinkKind::Wired, model::CpuVendor::Intel, true);
  auto environment = testing_helpers::test_environment(live, request.plan.disk);
  StepBench bench(std::move(request), std::move(environment));
  bench.installer.mount_storage();
  const std::string skipped = "  [dry run] skipped";
  EXPECT_EQ(bench.lines(),
            (Lines{"mkdir -p /mnt", "ZFS kernel module is already loaded",
                   "$ mkfs.fat -F 32 -n ONDRIX_EFI /dev/vda1", skipped,
                   "$ zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none -O "
                   "acltype=posixacl -O compression=zstd -O dnodesize=auto -O normalization=formD "
                   "-O relatime=on -O xattr=sa -O mountpoint=none -R /mnt ondrix /dev/vda2",
                   skipped, "$ zfs create -o mountpoint=none ondrix/ROOT", skipped,
                   "$ zfs create -o mountpoint=/ ondrix/ROOT/default", skipped,
                   "$ zpool set bootfs=ondrix/ROOT/default ondrix", skipped, "mkdir -p /mnt/boot",
                   "$ mount /dev/vda1 /mnt/boot", skipped}));
  // Nothing was really made, so both flags stay false and a clean-up would have nothing to export
  // or unmount.
  EXPECT_FALSE(bench.installer.pool_created);
  EXPECT_FALSE(bench.installer.efi_mounted);
  EXPECT_TRUE(live.commands().empty());
}

// Each case makes the commands matching one glob fail. Once zpool create has succeeded,
// pool_created stays true even when a later dataset, bootfs or mount command fails. efi_mounted is
// false in every case, since the mount is the last command and fails in the last case.
TEST(MountStorage, FlagsFollowWhatReallyExistsWhenACommandFails) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  const struct {
    const char* failing;
    std::string error;
    bool pool_created;
    bool efi_mounted;
  } cases[] = {
      {"mkfs.fat *", "mkfs.fat exited with exit status: 1", false, false},
      {"zpool create *", "zpool exited with exit status: 1", false, false},
      {"zfs create *ROOT/default", "zfs exited with exit status: 1", true, false},
      {"zpool set bootfs=*", "zpool exited with exit status: 1", true, false},
      {"mount /dev/vda1 /mnt/boot", "mount exited with exit status: 1", true, false},
  };
  // A fresh LiveSystem per case keeps one case's failure glob and recorded calls out of the next
  // case.
  for (const auto& c : cases) {
    LiveSystem live;
    live.fail(c.failing);
    testing_helpers::in_live_namespace(live, partitioned(), [&] {
      auto request = testing_helpers::make_request();
      auto environment = testing_helpers::test_environment(live, request.plan.disk);
      StepBench bench(std::move(request), std::move(environment));
      EXPECT_EQ(error_of([&] { bench.installer.mount_storage(); }), c.error) << c.failing;
      EXPECT_EQ(bench.installer.pool_created, c.pool_created) << c.failing;
      EXPECT_EQ(bench.installer.efi_mounted, c.efi_mounted) << c.failing;
    });
  }
}

}  // namespace
