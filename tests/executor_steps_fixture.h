#pragma once
// A fixture for running single installation steps against the real target
// path /mnt, inside the stand-in live system's private mount namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "helpers/engine_run.h"
#include "helpers/events.h"
#include "helpers/live_system.h"
#include "model.h"
#include "runner.h"

namespace executor_steps_test {

namespace fs = std::filesystem;

using executor::Installer;
using model::CpuVendor;
using model::LinkKind;
using Calls = std::vector<std::vector<std::string>>;

/// The stand-in's request for /dev/vda (see testing_helpers::make_request),
/// copying the live network configuration or not.
inline executor::InstallRequest make_request(LinkKind link, CpuVendor vendor,
                                             bool copy_live_config = false) {
  auto request = testing_helpers::make_request(link, vendor);
  request.plan.network.copy_live_config = copy_live_config;
  return request;
}

/// The file's whole contents ("" when it cannot be read).
inline std::string read_all(const fs::path& path) {
  return testing_helpers::read_file(path).value_or("");
}

/// The permission bits of `path` (links followed), or -1.
inline int mode_of(const fs::path& path) { return testing_helpers::file_mode(path); }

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

/// What lies in the namespace's /tmp apart from the test's own source and
/// build trees, which the namespace carries over when they are below /tmp.
inline std::vector<std::string> written_to_tmp() {
  const std::vector<fs::path> kept = testing_helpers::kept_test_paths();
  const auto on_kept_way = [&](const fs::path& path) {
    return std::any_of(kept.begin(), kept.end(), [&](const fs::path& keep) {
      const auto up = keep.lexically_relative(path);
      const auto down = path.lexically_relative(keep);
      return (!up.empty() && *up.begin() != "..") || (!down.empty() && *down.begin() != "..");
    });
  };
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator("/tmp"); it != fs::recursive_directory_iterator();
       ++it) {
    if (on_kept_way(it->path())) {
      if (std::find(kept.begin(), kept.end(), it->path()) != kept.end()) {
        it.disable_recursion_pending();
      }
      continue;
    }
    entries.push_back(it->path().string());
  }
  return entries;
}

/// Tests that need a private mount namespace, which takes root.
class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_MOUNT_NAMESPACE(); }
};

/// Steps run against the stand-in live system (tests/standin) in a private
/// mount namespace with an empty /mnt and the disk nodes /dev/vda, vda1, vda2.
class TargetTest : public NamespaceTest {
 protected:
  void TearDown() override { bench_.reset(); }

  /// Runs `body` inside the namespace with the stand-ins first on PATH and
  /// the live directories `private_layers` covered by layers of their own.
  void in_target(const std::function<void()>& body, std::vector<std::string> private_layers = {}) {
    testing_helpers::NamespaceOptions options;
    options.dev_nodes = {"vda", "vda1", "vda2"};
    options.private_layers = std::move(private_layers);
    testing_helpers::in_live_namespace(*live_, options, body);
  }

  /// The argument vectors the stand-ins recorded so far, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> record() const { return live_->commands(); }

  /// Forgets the recorded calls.
  void clear_record() const { fs::remove(live_->dir() / "record"); }

  /// The installer for `request`, with a fresh runner and channel; live
  /// files are read below the stand-in's host root.
  executor::Installer& installer(executor::InstallRequest request, bool dry_run) {
    request.dry_run = dry_run;
    auto environment = testing_helpers::test_environment(*live_, request.plan.disk);
    bench_ =
        std::make_unique<testing_helpers::StepBench>(std::move(request), std::move(environment));
    return bench_->installer;
  }

  /// Runs one step; returns its whole error chain, or nothing on success.
  std::optional<std::string> run(void (executor::Installer::*step)()) {
    std::string error = testing_helpers::error_of([&] { (bench_->installer.*step)(); });
    return error.empty() ? std::nullopt : std::optional(error);
  }

  /// The install log so far.
  [[nodiscard]] std::vector<std::string> log() const { return bench_->lines(); }

  /// Every event sent since the last call.
  std::vector<executor::InstallEvent> events() { return testing_helpers::drain(bench_->receiver); }

  /// A live-system path below the stand-in's host root, as the steps show it.
  [[nodiscard]] std::string live_path(const std::string& absolute) const {
    return (live_->host_root() / absolute.substr(1)).string();
  }

  /// The stand-in live system of this test.
  [[nodiscard]] const testing_helpers::LiveSystem& live() const { return *live_; }
  /// Starts over with a fresh stand-in live system (no record, no faults).
  void renew_live() { live_.emplace(); }

 private:
  std::optional<testing_helpers::LiveSystem> live_{std::in_place};
  std::unique_ptr<testing_helpers::StepBench> bench_;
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
