// The program when block devices cannot be listed, run in a private mount
// namespace whose /sys or mount table is replaced. /proc itself stays: the
// sanitizer runtimes need it. `exec` keeps the shell's process id, so a mount
// over /proc/$$/mountinfo is the program's own mount table.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "discovery_fake_host.h"
#include "helpers/live_system.h"
#include "helpers/process.h"

namespace {

using testing_helpers::ProcessResult;
using testing_helpers::run_process;
using testing_helpers::shell_quote;

/// Runs the program with `flags` after `setup` (a shell command run as root
/// in a private mount namespace).
ProcessResult run_in_namespace(const std::string& setup, const std::vector<std::string>& flags) {
  std::vector<std::string> argv = {"unshare",    "-m", "--propagation",           "private",
                                   "sh",         "-c", setup + " && exec \"$@\"", "sh",
                                   ONDRIX_BINARY};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return run_process(argv);
}

TEST(DiscoveryProgram, UnreadableBlockDevicesEndTheProgram) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  discovery_testing::FakeHost host;
  host.file("/mountinfo", "22 1 8:0 / /m\xFF rw - ext4 /dev/sda rw\n");
  const std::string bad_mount_table =
      "mount --bind " + shell_quote(host.at("/mountinfo")) + " /proc/$$/mountinfo";
  struct Case {
    std::string setup;
    const char* cause;
  };
  const Case cases[] = {
      {"mount -t tmpfs none /sys",
       "could not read /sys/class/block: No such file or directory (os error 2)"},
      {"mount -t tmpfs none /sys/class && : > /sys/class/block",
       "could not read /sys/class/block: Not a directory (os error 20)"},
      {bad_mount_table,
       "could not read /proc/self/mountinfo: Invalid or incomplete multibyte or wide character "
       "(os error 84)"},
  };
  const std::vector<std::string> flag_sets[] = {{"--dump-preflight"}, {}, {"--dry-run"}};
  for (const auto& c : cases) {
    for (const auto& flags : flag_sets) {
      const auto result = run_in_namespace(c.setup, flags);
      EXPECT_EQ(result.exit_status, 1) << c.setup;
      EXPECT_EQ(result.out, "") << c.setup;
      EXPECT_EQ(result.err, std::string("ondrix-installer: failed to discover block devices: ") +
                                c.cause + "\n")
          << c.setup;
    }
  }
}

TEST(DiscoveryProgram, DemoReadsNothingOfTheHost) {
  SKIP_UNLESS_MOUNT_NAMESPACE();
  std::ifstream in(std::string(ONDRIX_TEST_DIR) + "/fixtures/demo_report.json");
  std::stringstream expected;
  expected << in.rdbuf();
  ASSERT_FALSE(expected.str().empty());
  discovery_testing::FakeHost host;
  host.file("/mountinfo", "\xFF");
  const auto result =
      run_in_namespace("mount -t tmpfs none /sys && mount --bind " +
                           shell_quote(host.at("/mountinfo")) + " /proc/$$/mountinfo",
                       {"--demo", "--dump-preflight"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, expected.str());
  EXPECT_EQ(result.err, "");
}

}  // namespace
