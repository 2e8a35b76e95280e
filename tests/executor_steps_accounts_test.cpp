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

using executor::Installer;
using model::CpuVendor;
using model::LinkKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> kUseradd = {"chroot", "/mnt", "/usr/bin/useradd", "-m", "-G",
                                           "wheel", "-s", "/bin/zsh", "alice"};
const std::vector<std::string> kChpasswd = {"chroot", "/mnt", "/usr/bin/chpasswd"};
const std::vector<std::string> kVisudo = {"chroot", "/mnt", "/usr/bin/visudo", "-cf",
                                          "/etc/sudoers.d/10-alice.conf"};

constexpr const char* kRootPassword = "r00t pass \"quoted\" 'single' $(reboot) `id` ünï€ode";
constexpr const char* kUserPassword = "user: pass\\word ; rm -rf / && $HOME 日本語";

class Accounts : public TargetTest {
 protected:
  /// A chroot that records its arguments and, for chpasswd, only whether
  /// its standard input equalled the file `expected_input_`; `fail` names a
  /// program inside the target that exits 1.
  void chroot(const std::string& fail = "") {
    expected_input_ = scratch_ / "expected-input";
    program("chroot", "case \"$2\" in\n"
                      "  /usr/bin/chpasswd)\n"
                      "    if cmp -s - '" + expected_input_.string() + "'; then r=match; "
                      "else r=mismatch; fi\n"
                      "    echo \"$r\" >> '" + (scratch_ / "stdin").string() + "';;\n"
                      "esac\n"
                      "[ \"$2\" = '" + fail + "' ] && exit 1\n"
                      "exit 0");
  }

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

  /// What chpasswd's standard input was compared with, once per run.
  [[nodiscard]] std::vector<std::string> stdin_results() const {
    std::vector<std::string> results;
    std::istringstream lines(read_all(scratch_ / "stdin"));
    for (std::string line; std::getline(lines, line);) {
      results.push_back(line);
    }
    return results;
  }

  fs::path expected_input_;
};

TEST_F(Accounts, DryRunShowsTheThreeCommandsAndTheDropInLinesOnly) {
  installer(request(true, true), true);
  ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
  const std::vector<std::string> expected = {
      "$ chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice",
      "  [dry run] skipped",
      "$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]",
      "  [dry run] skipped",
      "mkdir -p /mnt/etc/sudoers.d",
      "write /mnt/etc/sudoers.d/10-alice.conf",
      "$ chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice.conf",
      "  [dry run] skipped",
  };
  EXPECT_EQ(log(), expected);
  EXPECT_EQ(events(), events_for(expected));
  EXPECT_THAT(tree("/mnt"), IsEmpty());
}

TEST_F(Accounts, CommandsInputAndDropInFollowUserAndSudoChoice) {
  struct Case {
    bool with_user;
    bool grant_sudo;
    std::vector<std::vector<std::string>> commands;
    std::string input;
  };
  const std::string root_line = std::string("root:") + kRootPassword + "\n";
  const std::string both_lines = root_line + "alice:" + kUserPassword + "\n";
  const Case cases[] = {
      {false, false, {kChpasswd}, root_line},
      {false, true, {kChpasswd}, root_line},
      {true, false, {kUseradd, kChpasswd}, both_lines},
      {true, true, {kUseradd, kChpasswd, kVisudo}, both_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "user " << c.with_user << ", sudo " << c.grant_sudo);
    fs::remove(record_);
    fs::remove(scratch_ / "stdin");
    fs::remove_all("/mnt/etc");
    chroot();
    put_file(expected_input_, c.input);
    installer(request(c.with_user, c.grant_sudo), false);
    ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
    EXPECT_EQ(record(), c.commands);
    EXPECT_THAT(stdin_results(), ElementsAre("match"));
    const bool drop_in = c.with_user && c.grant_sudo;
    EXPECT_EQ(fs::exists("/mnt/etc/sudoers.d"), drop_in);
    if (drop_in) {
      EXPECT_EQ(mode_of("/mnt/etc/sudoers.d"), 0750U);
      EXPECT_EQ(read_all("/mnt/etc/sudoers.d/10-alice.conf"), "alice ALL=(ALL:ALL) ALL\n");
      EXPECT_EQ(mode_of("/mnt/etc/sudoers.d/10-alice.conf"), 0440U);
    }
  }
}

TEST_F(Accounts, PasswordsReachNoLogLineAndNoEvent) {
  chroot();
  put_file(expected_input_,
           std::string("root:") + kRootPassword + "\nalice:" + kUserPassword + "\n");
  installer(request(true, true), false);
  ASSERT_EQ(run(&Installer::configure_accounts), std::nullopt);
  EXPECT_THAT(stdin_results(), ElementsAre("match"));
  const auto lines = log();
  EXPECT_THAT(lines, testing::Contains("$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]"));
  const auto all_events = events();
  EXPECT_EQ(all_events, events_for(lines));
  for (const std::string& line : lines) {
    for (const char* secret : {"r00t", "pass", "ünï€ode", "日本語", "$(reboot)"}) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
  }
}

// The memory of every secret buffer released while the step runs, as it
// was right before it went back to the allocator.
std::mutex released_mutex;
std::vector<std::vector<unsigned char>> released;

void remember_release(const unsigned char* data, std::size_t capacity) {
  std::lock_guard lock(released_mutex);
  released.emplace_back(data, data + capacity);
}

TEST_F(Accounts, PasswordInputIsWipedWhetherChpasswdSucceedsOrFails) {
  const std::size_t input_size =
      std::string("root:\nalice:\n").size() + std::string(kRootPassword).size() +
      std::string(kUserPassword).size();
  for (const char* fail : {"", "/usr/bin/chpasswd"}) {
    SCOPED_TRACE(fail);
    chroot(fail);
    put_file(expected_input_, "");
    installer(request(true, true), false);
    released.clear();
    support::Secret::set_release_hook(remember_release);
    const auto error = run(&Installer::configure_accounts);
    support::Secret::set_release_hook(nullptr);
    EXPECT_EQ(error.has_value(), *fail != '\0');
    // The whole buffer that held both lines went back zeroed.
    const bool whole_input_wiped = std::any_of(released.begin(), released.end(), [&](auto& b) {
      return b.size() >= input_size &&
             std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
    });
    EXPECT_TRUE(whole_input_wiped);
  }
}

TEST_F(Accounts, FailuresEndTheStepWhereTheyHappen) {
  struct Case {
    const char* failing;
    std::vector<std::vector<std::string>> commands;
    bool drop_in_left;
  };
  const Case cases[] = {
      // An existing user: no password is set.
      {"/usr/bin/useradd", {kUseradd}, false},
      {"/usr/bin/chpasswd", {kUseradd, kChpasswd}, false},
      // A rejected drop-in stays on the target.
      {"/usr/bin/visudo", {kUseradd, kChpasswd, kVisudo}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    fs::remove(record_);
    fs::remove_all("/mnt/etc");
    chroot(c.failing);
    put_file(expected_input_, "");
    installer(request(true, true), false);
    EXPECT_EQ(run(&Installer::configure_accounts), "chroot exited with exit status: 1");
    EXPECT_EQ(record(), c.commands);
    EXPECT_EQ(fs::exists("/mnt/etc/sudoers.d/10-alice.conf"), c.drop_in_left);
  }
}

}  // namespace
}  // namespace executor_steps_test
