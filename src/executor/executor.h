#pragma once
// The installation engine's entry points and the request it executes.

#include <string>

#include "model.h"
#include "runner.h"
#include "support/secret.h"

namespace executor {

using runner::InstallEvent;

/// Root and user password; wiped (root first) before their memory is freed.
struct Credentials {
  support::Secret root_password;
  support::Secret user_password;

  Credentials() = default;
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;
  ~Credentials() {
    root_password.clear();
    user_password.clear();
  }
};

/// A confirmed installation, moved into the worker.
struct InstallRequest {
  model::InstallPlan plan;
  Credentials credentials;
  bool grant_sudo = false;
  bool save_log = false;
  bool dry_run = false;
};

/// Starts one detached worker thread that owns `request`; returns the
/// receiving end of its event channel at once.
runner::EventReceiver spawn(InstallRequest request);

/// The worker thread's body: runs the fourteen steps and sends `Finished` last.
void worker(InstallRequest request, runner::EventSender events);

/// Releases the target and restarts the machine; nothing in a dry run.
/// Throws the reboot sequence's errors.
void reboot_installed_system(const std::string& pool, bool dry_run);

}  // namespace executor
