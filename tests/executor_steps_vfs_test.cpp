// Steps 9 and 14: mounting the live virtual file systems below the target
// and unmounting them again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using executor::Installer;
using model::CpuVendor;
using model::LinkKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using VirtualFilesystems = TargetTest;

const std::vector<std::vector<std::string>> kMountCommands = {
    {"mount", "--rbind", "/dev", "/mnt/dev"}, {"mount", "--make-rslave", "/mnt/dev"},
    {"mount", "-t", "proc", "proc", "/mnt/proc"}, {"mount", "--rbind", "/sys", "/mnt/sys"},
    {"mount", "--make-rslave", "/mnt/sys"},     {"mount", "--rbind", "/run", "/mnt/run"},
    {"mount", "--make-rslave", "/mnt/run"},
};

std::vector<fs::path> paths(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

TEST_F(VirtualFilesystems, DryRunShowsFourDirectoriesAndSevenSkippedCommands) {
  auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), true);
  ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
  ASSERT_EQ(run(&Installer::unmount_virtual_filesystems), std::nullopt);
  std::vector<std::string> expected = {"mkdir -p /mnt/dev", "mkdir -p /mnt/proc",
                                       "mkdir -p /mnt/sys", "mkdir -p /mnt/run"};
  for (const auto& argv : kMountCommands) {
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
}

TEST_F(VirtualFilesystems, RealRunMountsInOrderAndUnmountsInReverse) {
  program("mount");
  program("umount");
  fs::create_directories("/mnt/proc");
  fs::permissions("/mnt/proc", fs::perms::owner_all);
  auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
  ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
  EXPECT_EQ(record(), kMountCommands);
  EXPECT_EQ(target.mounts, paths({"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"}));
  for (const char* dir : {"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"}) {
    EXPECT_EQ(mode_of(dir), 0755U) << dir;
  }

  ASSERT_EQ(run(&Installer::unmount_virtual_filesystems), std::nullopt);
  const auto calls = record();
  ASSERT_EQ(calls.size(), 11U);
  EXPECT_THAT(std::vector(calls.begin() + 7, calls.end()),
              ElementsAre(ElementsAre("umount", "--lazy", "/mnt/run"),
                          ElementsAre("umount", "--lazy", "/mnt/sys"),
                          ElementsAre("umount", "--lazy", "/mnt/proc"),
                          ElementsAre("umount", "--lazy", "/mnt/dev")));
  EXPECT_THAT(target.mounts, IsEmpty());
}

TEST_F(VirtualFilesystems, FailureLeavesOnlyCompletedMountsRecorded) {
  struct Case {
    const char* fail_when;  // shell test on the arguments
    std::size_t commands_run;
    std::vector<fs::path> recorded;
  };
  const Case cases[] = {
      {"[ \"$1\" = -t ]", 3, paths({"/mnt/dev"})},
      // The bind mount of /mnt/sys stays in place but is not recorded.
      {"[ \"$*\" = '--make-rslave /mnt/sys' ]", 5, paths({"/mnt/dev", "/mnt/proc"})},
      {"[ \"$2\" = /dev ]", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_when);
    std::filesystem::remove(record_);
    program("mount", std::string("if ") + c.fail_when + "; then exit 32; fi");
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    EXPECT_EQ(run(&Installer::mount_virtual_filesystems), "mount exited with exit status: 32");
    EXPECT_EQ(record().size(), c.commands_run);
    EXPECT_EQ(target.mounts, c.recorded);
  }
}

TEST_F(VirtualFilesystems, FailedUnmountKeepsItsMountPointAndThoseBeforeIt) {
  program("umount", "[ \"$2\" = /mnt/sys ] && exit 1; exit 0");
  auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
  target.mounts = paths({"/mnt/dev", "/mnt/proc", "/mnt/sys", "/mnt/run"});
  EXPECT_EQ(run(&Installer::unmount_virtual_filesystems), "umount exited with exit status: 1");
  EXPECT_EQ(target.mounts, paths({"/mnt/dev", "/mnt/proc", "/mnt/sys"}));
  EXPECT_THAT(log(), ElementsAre("$ umount --lazy /mnt/run", "$ umount --lazy /mnt/sys"));
}

TEST_F(VirtualFilesystems, ADirectoryThatCannotBeMadeEndsTheStepBeforeAnyMount) {
  program("mount");
  put_file("/mnt/sys", "a file where a directory belongs");
  auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
  const auto error = run(&Installer::mount_virtual_filesystems);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("could not create /mnt/sys: ")) << *error;
  EXPECT_THAT(record(), IsEmpty());
  EXPECT_THAT(target.mounts, IsEmpty());
}

}  // namespace
}  // namespace executor_steps_test
