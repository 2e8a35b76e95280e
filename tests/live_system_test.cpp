// The test helpers themselves: the stand-in live system and what engine
// tests rely on it for, and the quoting of words into shell text.

#include "helpers/live_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/process.h"

namespace {

using testing_helpers::LiveSystem;
using testing_helpers::NamespaceOptions;
using testing_helpers::run_process;
using testing_helpers::shell_quote;
namespace fs = std::filesystem;

TEST(LiveSystem, NamespaceKeepsTheHostApartAndStandInsRecordAndAct) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  LiveSystem live;
  live.fail("zfs create * broken/*");
  live.expect_password_input("root:secret\n");
  // A disk name no host has, so that finding its partition nodes on the host
  // afterwards can only mean they leaked out of the namespace (a virtual
  // machine may well have a /dev/vda1 of its own).
  NamespaceOptions options;
  options.dev_nodes = {"standin-disk"};
  testing_helpers::in_live_namespace(live, options, [&] {
    EXPECT_TRUE(fs::is_empty("/mnt"));
    EXPECT_TRUE(fs::is_directory("/sys/module/zfs"));
    EXPECT_TRUE(fs::is_directory("/sys/firmware/efi"));
    EXPECT_TRUE(fs::exists("/dev/standin-disk"));
    EXPECT_EQ(
        run_process({"sgdisk", "--clear", "--new=1:1MiB:+1GiB", "--new=2:0:0", "/dev/standin-disk"})
            .exit_status,
        0);
    EXPECT_TRUE(fs::exists("/dev/standin-disk1"));
    EXPECT_TRUE(fs::exists("/dev/standin-disk2"));
    EXPECT_EQ(run_process({"zpool", "create", "-f", "-R", "/mnt", "ondrix", "/dev/standin-disk2"})
                  .exit_status,
              0);
    fs::create_directories("/mnt/etc/zfs");
    EXPECT_EQ(
        run_process({"zpool", "set", "cachefile=/mnt/etc/zfs/zpool.cache", "ondrix"}).exit_status,
        0);
    EXPECT_TRUE(fs::is_regular_file("/mnt/etc/zfs/zpool.cache"));
    EXPECT_EQ(run_process({"zfs", "create", "-o", "x", "broken/ROOT"}).exit_status, 1);
    EXPECT_EQ(run_process({"blkid", "-s", "UUID", "-o", "value", "/dev/standin-disk1"}).out,
              "7A3B-19C4\n");
    EXPECT_EQ(run_process({"storn", "install", "base", "--yes", "--rootfs", "/mnt"}).exit_status,
              0);
    EXPECT_TRUE(fs::is_regular_file("/mnt/usr/bin/chpasswd"));
  });
  EXPECT_FALSE(fs::exists("/dev/standin-disk"));
  EXPECT_FALSE(fs::exists("/dev/standin-disk1"));
  EXPECT_TRUE(live.pool_imported("ondrix"));
  ASSERT_EQ(live.commands().size(), 6U);
  EXPECT_EQ(live.commands()[1], (std::vector<std::string>{"zpool", "create", "-f", "-R", "/mnt",
                                                          "ondrix", "/dev/standin-disk2"}));
}

TEST(ShellQuote, EveryWordReachesTheShellUnchanged) {
  // Paths of checkouts and temporary directories go into shell text quoted
  // this way; the shell must read back exactly the word that went in.
  for (const std::string word : {"", "plain", "with blank", "it's", "''", "$HOME `id` $(id)",
                                 "back\\slash \"q\"", "tab\tand\nline", "*?[a]", "-n"}) {
    const auto result = run_process({"/bin/sh", "-c", "printf '%s' " + shell_quote(word)});
    EXPECT_EQ(result.exit_status, 0) << word;
    EXPECT_EQ(result.out, word);
  }
}

}  // namespace
