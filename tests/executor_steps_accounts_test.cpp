// Step 10: the user account, the passwords on chpasswd's standard input and
// the sudoers drop-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "executor_steps_fixture.h"
#include "support/secret.h"

namespace executor_steps_test {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// These are the exact argument lists for user "alice": useradd with a home directory, group wheel
// and zsh. visudo checks the drop-in's path as seen inside the chroot.
const std::vector<std::string> kUseradd = {"chroot", "/mnt", "/usr/bin/useradd", "-m",   "-G",
                                           "wheel",  "-s",   "/bin/zsh",         "alice"};
const std::vector<std::string> kChpasswd = {"chroot", "/mnt", "/usr/bin/chpasswd"};
const std::vector<std::string> kVisudo = {"chroot", "/mnt", "/usr/bin/visudo", "-cf",
                                          "/etc/sudoers.d/10-alice"};

// The passwords mix quotes, shell substitutions, a colon, a backslash, a semicolon and non-ASCII
// text. Any quoting, expansion or logging of them would show up in the checks below.
constexpr const char* kRootPassword = "r00t pass \"quoted\" 'single' $(reboot) `id` ünï€ode";
constexpr const char* kUserPassword = "user: pass\\word ; rm -rf / && $HOME 日本語";

class Accounts : public TargetTest {
 protected:
  // Both passwords are always set, even without a user. The no-user cases therefore check that
  // only root's line reaches chpasswd.
  executor::InstallRequest request(bool with_user, bool grant_sudo) {
    auto request = make_request(LinkKind::Wired, CpuVendor::Intel);
    if (!with_user) {
      request.plan.system.user_name.reset();
    }
    request.grant_sudo = grant_sudo;
    request.credentials.root_password = support::Secret(kRootPassword);
    request.credentials.user_password = support::Secret(kUserPassword);
    return request;
  }
};

/// The account tools of an installed base system.
void put_account_tools() {
  // The tools are placed under /mnt because every command runs through "chroot /mnt".
  for (const char* tool : {"useradd", "chpasswd", "visudo"}) {
    put_file(fs::path("/mnt/usr/bin") / tool, "tool");
  }
  put_file("/mnt/etc/passwd", "root:x:0:0:root:/root:/bin/zsh\n");
}

/// The files of a sudoers directory that sudo's includedir reads: it skips
/// every name that holds a dot or ends in "~".
std::vector<std::string> read_by_sudo(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // "10-alice" passes this filter. A dotted name such as "10-alice.conf", or one ending in "~",
    // would be dropped, and the ElementsAre check below would fail.
    if (name.find('.') == std::string::npos && !name.ends_with("~")) {
      names.push_back(name);
    }
  }
  return names;
}

// The chpasswd input is one "name:password" line per account, with root first and each line ending
// in a newline.
const std::string kRootLine = std::string("root:") + kRootPassword + "\n";
const std::string kBothLines = kRootLine + "alice:" + kUserPassword + "\n";

// The chpasswd line hides its input. The drop-in is announced but not written, so /mnt stays
// empty, and no password check happens.
TEST_F(Accounts, DryRunShowsTheThreeCommandsAndTheDropInLinesOnly) {
  in_target([&] {
    installer(request(true, true), true);
    ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
    const std::vector<std::string> expected = {
        "$ chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice",
        "  [dry run] skipped",
        "$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]",
        "  [dry run] skipped",
        "mkdir -p /mnt/etc/sudoers.d",
        "write /mnt/etc/sudoers.d/10-alice",
        "$ chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice",
        "  [dry run] skipped",
    };
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(events(), events_for(expected));
    EXPECT_THAT(tree("/mnt"), IsEmpty());
  });
  EXPECT_THAT(live().password_checks(), IsEmpty());
}

TEST_F(Accounts, CommandsInputAndDropInFollowUserAndSudoChoice) {
  struct Case {
    bool with_user;
    bool grant_sudo;
    Calls commands;
    std::string input;
  };
  // All four combinations are covered. The drop-in and visudo appear only with both a user and
  // sudo, and sudo without a user adds nothing.
  const Case cases[] = {
      {false, false, {kChpasswd}, kRootLine},
      {false, true, {kChpasswd}, kRootLine},
      {true, false, {kUseradd, kChpasswd}, kBothLines},
      {true, true, {kUseradd, kChpasswd, kVisudo}, kBothLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "user " << c.with_user << ", sudo " << c.grant_sudo);
    // Each case gets a fresh live system, so commands, expected input and password checks do not
    // carry over.
    renew_live();
    live().expect_password_input(c.input);
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(::testing::Message() << "user " << c.with_user << ", sudo " << c.grant_sudo);
      put_account_tools();
      installer(request(c.with_user, c.grant_sudo), false);
      ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
      EXPECT_EQ(record(), c.commands);
      const bool drop_in = c.with_user && c.grant_sudo;
      EXPECT_EQ(fs::exists("/mnt/etc/sudoers.d"), drop_in);
      if (drop_in) {
        EXPECT_THAT(read_by_sudo("/mnt/etc/sudoers.d"), ElementsAre("10-alice"));
        // The directory is 0750 and the file 0440. Both are checked because the step sets them,
        // not just the file contents.
        EXPECT_EQ(mode_of("/mnt/etc/sudoers.d"), 0750);
        EXPECT_EQ(read_all("/mnt/etc/sudoers.d/10-alice"), "alice ALL=(ALL:ALL) ALL\n");
        EXPECT_EQ(mode_of("/mnt/etc/sudoers.d/10-alice"), 0440);
      }
    });
    // One "match" means chpasswd received exactly the expected lines, once.
    EXPECT_THAT(live().password_checks(), ElementsAre("match"));
  }
}

TEST_F(Accounts, PasswordsReachNoLogLineAndNoEvent) {
  live().expect_password_input(kBothLines);
  in_target([&] {
    put_account_tools();
    installer(request(true, true), false);
    ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
    const auto lines = log();
    EXPECT_THAT(lines, testing::Contains("$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]"));
    EXPECT_EQ(events(), events_for(lines));
    for (const std::string& line : lines) {
      // Fragments are checked as well as whole passwords, so a password split across log lines or
      // partly quoted would still be caught.
      for (const char* secret :
           {kRootPassword, kUserPassword, "r00t", "pass\\word", "ünï€ode", "日本語", "$(reboot)"}) {
        EXPECT_THAT(line, Not(HasSubstr(secret)));
      }
    }
  });
  EXPECT_THAT(live().password_checks(), ElementsAre("match"));
}

// The memory of every secret buffer released while the step runs, as it
// was right before it went back to the allocator.
std::mutex released_mutex;
// remember_release fills this from whichever thread releases a buffer, hence the mutex. The test
// clears it before each step run.
std::vector<std::vector<unsigned char>> released;

void remember_release(const unsigned char* data, std::size_t capacity) {
  std::lock_guard lock(released_mutex);
  // The whole capacity is copied, not just the used length, so leftover bytes past the text also
  // count against the wipe check.
  released.emplace_back(data, data + capacity);
}

TEST_F(Accounts, PasswordInputIsWipedWhetherChpasswdSucceedsOrFails) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "chpasswd fails" : "chpasswd succeeds");
    renew_live();
    if (fail) {
      live().fail("chroot /mnt /usr/bin/chpasswd");
    }
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(fail ? "chpasswd fails" : "chpasswd succeeds");
      put_account_tools();
      installer(request(true, true), false);
      released.clear();
      // The hook is installed only around the step, so only buffers released by configure_accounts
      // are recorded. It is reset before the checks so later releases do not append.
      support::Secret::set_release_hook(remember_release);
      const auto error = run(&Installer::configure_accounts);
      support::Secret::set_release_hook(nullptr);
      EXPECT_EQ(error.has_value(), fail);
      // The one buffer that held both lines went back zeroed, before the
      // step returned.
      const bool whole_input_wiped = std::any_of(released.begin(), released.end(), [](auto& b) {
        // A buffer qualifies only if it is at least as long as both lines and entirely zero. A
        // zeroed buffer holding only root's line would not satisfy the check.
        return b.size() >= kBothLines.size() &&
               std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
      });
      EXPECT_TRUE(whole_input_wiped);
    });
  }
}

TEST_F(Accounts, FailuresEndTheStepWhereTheyHappen) {
  struct Case {
    const char* failing;
    Calls commands;
    bool drop_in_left;
  };
  // A chpasswd failure leaves no drop-in and visudo never runs. A visudo failure comes after the
  // file is written.
  const Case cases[] = {
      {"chroot /mnt /usr/bin/chpasswd", {kUseradd, kChpasswd}, false},
      // A rejected drop-in stays on the target.
      {"chroot /mnt /usr/bin/visudo *", {kUseradd, kChpasswd, kVisudo}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    renew_live();
    live().fail(c.failing);
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(c.failing);
      put_account_tools();
      installer(request(true, true), false);
      const auto error = run(&Installer::configure_accounts);
      ASSERT_TRUE(error.has_value());
      // chpasswd may be gone before its input is written.
      EXPECT_THAT(*error, AnyOf(Eq("chroot exited with exit status: 1"),
                                StartsWith("failed to write input to chroot: ")));
      EXPECT_EQ(record(), c.commands);
      EXPECT_EQ(fs::exists("/mnt/etc/sudoers.d/10-alice"), c.drop_in_left);
    });
  }
}

TEST_F(Accounts, ExistingUserNameFailsBeforeAnyPasswordIsSet) {
  in_target([&] {
    put_account_tools();
    auto with_root = request(true, false);
    // The name "root" already exists in /etc/passwd. The expected exit status 9 comes from
    // useradd, and the step stops after that single command, so no password check is made.
    with_root.plan.system.user_name = "root";
    installer(std::move(with_root), false);
    EXPECT_EQ(run(&Installer::configure_accounts), "chroot exited with exit status: 9");
    EXPECT_EQ(record().size(), 1U);
  });
  EXPECT_THAT(live().password_checks(), IsEmpty());
}

}  // namespace
}  // namespace executor_steps_test
