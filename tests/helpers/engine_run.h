#pragma once
// Requests, environments and event collection for installation engine tests.

#include <string>
#include <string_view>
#include <vector>

#include "executor/installer.h"
#include "helpers/events.h"
#include "helpers/live_system.h"
#include "model.h"
#include "runner.h"
#include "support/error.h"

namespace testing_helpers {

/// A request for the 64 GiB disk /dev/vda (serial "SN-0001") with the
/// default storage plan, the package set of `link` and `vendor`, host name
/// "ondrix-box", user "alice" and passwords "root-pw" and "alice-pw".
executor::InstallRequest make_request(model::LinkKind link = model::LinkKind::Wired,
                                      model::CpuVendor vendor = model::CpuVendor::Intel,
                                      bool dry_run = false);

/// A fresh discovery that finds exactly the planned disk, unchanged.
model::DiscoverySnapshot snapshot_of(const model::PlannedDisk& disk);

/// An environment over the stand-in: live files below `live.host_root()`
/// (where sys/module/zfs is made: the module counts as loaded), a discovery
/// returning `snapshot_of(disk)`, root, and a partition wait of 20 tries 5 ms
/// apart.
executor::Environment test_environment(const LiveSystem& live, const model::PlannedDisk& disk);

/// The stand-in calls (words joined by blanks) of a real installation on
/// /dev/vda with the default storage plan, up to its first storn call: the
/// first step's two probes, then the disk, file-system and pool commands.
std::vector<std::string> commands_before_storn();

/// Runs the worker on this thread and returns every event it sent.
std::vector<runner::InstallEvent> run_worker(executor::InstallRequest request,
                                             executor::Environment environment);

/// The lines of the install log that show commands ("$ …"), without "$ ".
std::vector<std::string> shown_commands(const std::vector<std::string>& lines);

/// An Installer with its own channel, for running single steps.
struct StepBench {
  StepBench(executor::InstallRequest request, executor::Environment environment);
  runner::EventReceiver receiver;
  executor::Installer installer;
  /// The install log so far.
  [[nodiscard]] std::vector<std::string> lines() const { return installer.runner.log_lines(); }
};

/// The whole chain of the exception `f` throws, or "" when it succeeds.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& error) {
    return support::error_chain(error);
  }
  return "";
}

}  // namespace testing_helpers
