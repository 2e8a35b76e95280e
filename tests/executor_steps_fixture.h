#pragma once
// A fixture for running single installation steps against the real target
// path /mnt: the test process enters a private mount namespace with a fresh
// tmpfs on /mnt, and small recording programs stand first on PATH.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "model.h"
#include "runner.h"
#include "support/channel.h"
#include "support/error.h"

namespace executor_steps_test {

namespace fs = std::filesystem;

/// A request for /dev/sda with the default storage plan, the package set of
/// the uplink and vendor, host name "ondrix-box" and user "alice".
inline executor::InstallRequest make_request(model::LinkKind link, model::CpuVendor vendor,
                                             bool copy_live_config = false) {
  executor::InstallRequest request;
  model::InstallPlan& plan = request.plan;
  plan.disk = {"/dev/disk/by-id/ata-TEST_DISK_0001", "/dev/sda", "TEST DISK", "0001",
               std::uint64_t{64} << 30};
  plan.storage = model::StoragePlan::default_plan();
  plan.network.copy_live_config = copy_live_config;
  plan.network.link_kind = link;
  plan.system.hostname = "ondrix-box";
  plan.system.user_name = "alice";
  plan.system.init_path = "/usr/bin/zivarizar";
  plan.system.initramfs = "booster";
  plan.system.bootloader = "limine";
  plan.packages = model::package_set(link, vendor);
  plan.cpu_vendor = vendor;
  return request;
}

/// The file's whole contents ("" when it cannot be read).
inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// The permission bits of `path` itself.
inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

/// Writes `contents` to `path`, creating its parents.
inline void put_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

/// Every path below `root`, relative to it, sorted.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root for a private mount namespace";
    }
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "unshare";
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0);
    mounted_ = true;
    char pattern[] = "/tmp/ondrix-steps-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    bin_ = scratch_ / "bin";
    host_ = scratch_ / "host";
    record_ = scratch_ / "record";
    fs::create_directories(bin_);
    fs::create_directories(host_);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }

  void TearDown() override {
    installer_.reset();
    if (!scratch_.empty()) {
      ::setenv("PATH", old_path_.c_str(), 1);
      std::error_code ignored;
      fs::remove_all(scratch_, ignored);
    }
    if (mounted_) {
      ::umount2("/mnt", MNT_DETACH);
    }
  }

  /// Puts a program `name` first on PATH: it appends its argument vector to
  /// the record, then runs `body` (shell text; "$@" holds the arguments).
  void program(const std::string& name, const std::string& body = "") {
    const fs::path file = bin_ / name;
    std::ofstream(file) << "#!/bin/sh\n"
                        << "{ printf '%s\\0' \"" << name << "\" \"$@\"; printf '\\n'; } >> '"
                        << record_.string() << "'\n"
                        << body << "\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  /// The argument vectors recorded so far, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> record() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(read_all(record_));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> argv;
      std::string word;
      std::istringstream words(line);
      while (std::getline(words, word, '\0')) {
        argv.push_back(word);
      }
      calls.push_back(argv);
    }
    return calls;
  }

  /// The installer for `request`, with a fresh runner; live files are read
  /// below `host_`.
  executor::Installer& installer(executor::InstallRequest request, bool dry_run) {
    auto [sender, receiver] = support::make_channel<executor::InstallEvent>();
    receiver_ = std::move(receiver);
    runner::Runner runner(dry_run, std::move(sender));
    executor::Environment environment;
    environment.host_root = host_;
    installer_ = std::make_unique<executor::Installer>(std::move(request), std::move(runner),
                                                       std::move(environment));
    return *installer_;
  }

  /// Runs one step; returns its whole error chain, or nothing on success.
  std::optional<std::string> run(void (executor::Installer::*step)()) {
    try {
      (installer_.get()->*step)();
    } catch (const std::exception& error) {
      return support::error_chain(error);
    }
    return std::nullopt;
  }

  /// The install log so far.
  [[nodiscard]] std::vector<std::string> log() const { return installer_->runner.log_lines(); }

  /// Every event sent so far.
  std::vector<executor::InstallEvent> events() {
    std::vector<executor::InstallEvent> all;
    executor::InstallEvent event;
    while (receiver_.try_recv(event) == support::RecvStatus::Value) {
      all.push_back(event);
    }
    return all;
  }

  fs::path scratch_;
  fs::path bin_;
  fs::path host_;
  fs::path record_;

 private:
  bool mounted_ = false;
  std::string old_path_;
  runner::EventReceiver receiver_;
  std::unique_ptr<executor::Installer> installer_;
};

/// The events a step sends for these log lines: an output event per line,
/// and after each command line its command event.
inline std::vector<executor::InstallEvent> events_for(const std::vector<std::string>& lines) {
  std::vector<executor::InstallEvent> events;
  for (const std::string& line : lines) {
    events.emplace_back(runner::OutputEvent{line});
    if (line.starts_with("$ ")) {
      events.emplace_back(runner::CommandEvent{line.substr(2)});
    }
  }
  return events;
}

}  // namespace executor_steps_test
