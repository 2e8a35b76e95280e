// Steps 9 and 14: mounting the live virtual file systems below the target
// and unmounting them again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using VirtualFilesystems = TargetTest;

// Tests mounting the live virtual file systems below /mnt and unmounting them. The mount step
// first creates four mount points, /mnt/dev, /mnt/proc, /mnt/sys and /mnt/run, each with mode
// 0755, then runs these seven commands in order. A mount point is appended to target.mounts only
// after its last command succeeds. Unmounting runs umount --lazy over target.mounts in reverse,
// dropping each entry as it succeeds, and both steps stop at the first failing command.
const std::vector<std::vector<std::string>> kMountCommands = {
    {"mount", "--rbind", "/dev", "/mnt/dev"},     {"mount", "--make-rslave", "/mnt/dev"},
    {"mount", "-t", "proc", "proc", "/mnt/proc"}, {"mount", "--rbind", "/sys", "/mnt/sys"},
    {"mount", "--make-rslave", "/mnt/sys"},       {"mount", "--rbind", "/run", "/mnt/run"},
    {"mount", "--make-rslave", "/mnt/run"},
};

// Converts a literal list to fs::path values so it compares directly with target.mounts.
std::vector<fs::path> paths(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// Dry run logs 4 mkdir lines plus 7 commands, each followed by a skipped line, for 18 lines in
// all. Because target.mounts stays empty, the unmount step adds nothing to the log.
TEST_F(VirtualFilesystems, DryRunShowsFourDirectoriesAndSevenSkippedCommands) {
  in_target([&] {
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), true);
    ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
    ASSERT_EQ(run(&Installer::unmount_virtual_filesystems), std::nullopt);
    std::vector<std::string> expected = {"mkdir -p /mnt/dev", "mkdir -p /mnt/proc",
                                         "mkdir -p /mnt/sys", "mkdir -p /mnt/run"};
    for (const auto& argv : kMountCommands) {
      // Builds each command line as "$" followed by each word with a leading space, matching the
      // log format.
      std::string line = "$";
      for (const auto& word : argv) {
        line += " " + word;
      }
      expected.push_back(line);
      expected.push_back("  [dry run] skipped");
    }
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(events(), events_for(expected));
    EXPECT_THAT(target.mounts, IsEmpty());
    EXPECT_THAT(tree("/mnt"), IsEmpty());
    EXPECT_THAT(record(), IsEmpty());
  });
}

TEST_F(VirtualFilesystems, RealRunMountsInOrderAndUnmountsInReverse) {
  in_target([&] {
    // The existing 0700 directory is reset to 0755 by the mount step.
    fs::create_directories("/mnt/proc");
    fs::permissions("/mnt/proc", fs::perms::owner_all);
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
    EXPECT_EQ(record(), kMountCommands);
    EXPECT_EQ(target.mounts, paths({"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"}));
    for (const char* dir : {"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"}) {
      EXPECT_EQ(mode_of(dir), 0755) << dir;
    }

    clear_record();
    ASSERT_EQ(run(&Installer::unmount_virtual_filesystems), std::nullopt);
    // The reverse of mount order, so /mnt/run goes first and /mnt/dev goes last.
    EXPECT_THAT(record(), ElementsAre(ElementsAre("umount", "--lazy", "/mnt/run"),
                                      ElementsAre("umount", "--lazy", "/mnt/sys"),
                                      ElementsAre("umount", "--lazy", "/mnt/proc"),
                                      ElementsAre("umount", "--lazy", "/mnt/dev")));
    EXPECT_THAT(target.mounts, IsEmpty());
  });
  // The fake's own mount table is empty as well, so every mount was undone.
  EXPECT_THAT(live().mounted(), IsEmpty());
}

TEST_F(VirtualFilesystems, FailureLeavesOnlyCompletedMountsRecorded) {
  struct Case {
    const char* failing;  // glob over the failing command
    std::size_t commands_run;
    std::vector<fs::path> recorded;
  };
  // Worked numbers: "mount -t *" is the third command, so three commands run and only /mnt/dev is
  // complete. The first command failing leaves nothing recorded.
  const Case cases[] = {
      {"mount -t *", 3, paths({"/mnt/dev"})},
      // The bind mount of /mnt/sys stays in place but is not recorded.
      {"mount --make-rslave /mnt/sys", 5, paths({"/mnt/dev", "/mnt/proc"})},
      {"mount --rbind /dev *", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // A fresh fake per case, so the previous case's failure pattern and mounts do not carry over.
    renew_live();
    live().fail(c.failing);
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(c.failing);
      auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
      EXPECT_EQ(run(&Installer::mount_virtual_filesystems), "mount exited with exit status: 1");
      EXPECT_EQ(record().size(), c.commands_run);
      EXPECT_EQ(target.mounts, c.recorded);
    });
  }
}

TEST_F(VirtualFilesystems, FailedUnmountKeepsItsMountPointAndThoseBeforeIt) {
  // The fake believes all four points are mounted, since this test seeds target.mounts directly
  // instead of running the mount step.
  live().fail("umount --lazy /mnt/sys");
  for (const char* path : {"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"}) {
    live().mark_mounted(path);
  }
  in_target([&] {
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    target.mounts = paths({"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"});
    EXPECT_EQ(run(&Installer::unmount_virtual_filesystems), "umount exited with exit status: 1");
    // /mnt/run was unmounted and removed, /mnt/sys failed and stays, and /mnt/proc and /mnt/dev
    // were never tried.
    EXPECT_EQ(target.mounts, paths({"/mnt/dev", "/mnt/proc", "/mnt/sys"}));
    EXPECT_THAT(log(), ElementsAre("$ umount --lazy /mnt/run", "$ umount --lazy /mnt/sys",
                                   "  umount: failing as told"));
  });
}

TEST_F(VirtualFilesystems, ADirectoryThatCannotBeMadeEndsTheStepBeforeAnyMount) {
  in_target([&] {
    // A plain file where the mount point belongs makes directory creation fail. All directories
    // are made before any mount, so not even /mnt/dev gets mounted.
    put_file("/mnt/sys", "a file where a directory belongs");
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    const auto error = run(&Installer::mount_virtual_filesystems);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("could not create /mnt/sys: ")) << *error;
    EXPECT_THAT(record(), IsEmpty());
    EXPECT_THAT(target.mounts, IsEmpty());
  });
}

}  // namespace
}  // namespace executor_steps_test
