// The installation worker: runs the fourteen steps, cleans up after a
// failure, saves the log and reports the end; and the reboot sequence.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "executor/direct.h"
#include "executor/installer.h"
#include "support/error.h"
#include "support/signals.h"

namespace executor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFailureLog = "/tmp/ondrix-installer.log";
constexpr std::string_view kInstalledLog = "var/log/ondrix-installer.log";

/// Runs a clean-up command; whatever happens to it is ignored.
void run_ignoring_result(const std::string& program, const std::vector<std::string>& args) {
  try {
    (void)run_direct(program, args);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): ignored on purpose
  }
}

/// Where the EFI partition is mounted in `target`, as the commands name it.
std::string boot_mount(const Target& target) { return target.shown(TargetPath("boot")).string(); }

/// Undoes what the steps left mounted or imported, without the runner.
void failure_cleanup(Installer& installer) {
  while (!installer.mounts.empty()) {
    const fs::path mount_point = installer.mounts.back();
    installer.mounts.pop_back();
    run_ignoring_result("umount", {"--lazy", mount_point.string()});
  }
  if (installer.efi_mounted) {
    run_ignoring_result("umount", {"--lazy", boot_mount(installer.target)});
    installer.efi_mounted = false;
  }
  if (installer.pool_created) {
    run_ignoring_result("zpool", {"export", "-f", installer.request.plan.storage.pool});
    installer.pool_created = false;
  }
}

/// Saves the install log: on the target after a success, by the target's
/// rules; in /tmp otherwise. Returns where it went.
fs::path save_install_log(const runner::Runner& runner, const Target& target, bool on_target) {
  if (!on_target) {
    runner.save_log(fs::path(kFailureLog));
    return fs::path(kFailureLog);
  }
  const TargetPath log(kInstalledLog);
  const fs::path shown = target.shown(log);
  runner.save_log(runner::LogFile{shown, [&] { (void)target.create_dirs(log.parent(), true); },
                                  [&] { return target.open_for_writing(log, 0666); }});
  return shown;
}

}  // namespace

const std::vector<Step>& step_table() {
  static const std::vector<Step> table{
      {"Revalidate selected disk", &Installer::revalidate},
      {"Wipe old disk signatures", &Installer::wipe_disk},
      {"Create GPT and partitions", &Installer::partition_disk},
      {"Create and mount filesystems", &Installer::mount_storage},
      {"Update Storn", &Installer::update_storn},
      {"Install the base system", &Installer::install_packages},
      {"Configure hostname", &Installer::configure_hostname},
      {"Remove Storn package cache", &Installer::clean_storn_cache},
      {"Mount virtual filesystems", &Installer::mount_virtual_filesystems},
      {"Configure accounts and sudo", &Installer::configure_accounts},
      {"Configure Booster and Limine", &Installer::configure_boot},
      {"Copy and enable networking", &Installer::configure_network},
      {"Verify the installed system", &Installer::verify_target},
      {"Unmount virtual filesystems", &Installer::unmount_virtual_filesystems},
  };
  return table;
}

runner::EventReceiver spawn(InstallRequest request) {
  auto [sender, receiver] = support::make_channel<InstallEvent>();
  try {
    // The worker, and the reader threads it starts, leave the terminal's
    // signals to the main thread. Their handlers run wherever that thread
    // happens to be, even in the middle of writing a frame: they give the
    // terminal back and, once the process continues, take it again; the
    // signal guard then reports it taken again, so the next draw repaints
    // the whole screen.
    const support::BlockedSignal main_thread_only(support::kTerminalSignals);
    std::thread(worker, std::move(request), sender).detach();
  } catch (const std::system_error& error) {
    // The request went with the thread's arguments and is wiped already;
    // the operator learns why nothing happens.
    sender.send(runner::FinishedEvent{"failed to spawn thread: " + support::error_chain(error),
                                      std::nullopt});
  }
  return std::move(receiver);
}

void worker(InstallRequest request, runner::EventSender events) {
  worker_in(std::move(request), std::move(events), Environment{});
}

void worker_in(InstallRequest request, runner::EventSender events, Environment environment) {
  const bool dry_run = request.dry_run;
  const bool save_log = request.save_log;
  runner::Runner runner(dry_run, events);
  std::optional<Installer> installer;
  installer.emplace(std::move(request), runner, std::move(environment));

  const auto& steps = step_table();
  const std::uint64_t total = steps.size();
  std::exception_ptr failure;
  for (std::uint64_t index = 0; index < total; ++index) {
    const Step& step = steps[index];
    const std::string number = std::to_string(index + 1);
    (void)installer->runner.events().send(runner::StepEvent{step.title, index, total});
    installer->runner.note("[" + number + "/" + std::to_string(total) + "] " + step.title);
    try {
      ((*installer).*step.operation)();
    } catch (...) {
      try {
        support::rethrow_with_context("step " + number + " (" + step.title + ") failed");
      } catch (...) {
        failure = std::current_exception();
      }
      break;
    }
  }

  if (!failure) {
    runner.note("Installation completed successfully.");
  } else {
    runner.note("installation failed: " + support::error_chain(failure));
    runner.note("Attempting failure cleanup...");
    failure_cleanup(*installer);
  }

  std::optional<std::string> log_path;
  if (save_log) {
    try {
      const fs::path path =
          save_install_log(runner, installer->target, failure == nullptr && !dry_run);
      if (!dry_run) {
        log_path = path.string();
      }
    } catch (const std::exception& error) {
      runner.note("warning: could not save install log: " + support::error_chain(error));
    }
  }

  std::optional<std::string> error_text;
  if (failure) {
    error_text = support::error_chain(failure);
  }
  (void)events.send(runner::FinishedEvent{std::move(error_text), std::move(log_path)});
  // The request (and with it the credentials, wiped) goes first, then the
  // runner, then the sending end.
  installer.reset();
}

void reboot_installed_system(const std::string& pool, bool dry_run) {
  if (dry_run) {
    return;
  }
  run_ignoring_result("sync", {});

  // The worker and its target are gone; the program installs to the
  // default mount point.
  const Target target(Environment().target_root);
  int status = 0;
  support::with_context("could not unmount the EFI system partition", [&] {
    status = run_direct("umount", {"--lazy", boot_mount(target)});
  });
  if (!runner::exit_success(status)) {
    throw support::Error("could not unmount the EFI system partition");
  }
  support::with_context("could not export the installed ZFS pool", [&] {
    status = run_direct("zpool", {"export", "-f", pool});
  });
  if (!runner::exit_success(status)) {
    throw support::Error("could not export ZFS pool " + pool);
  }
  support::with_context("could not invoke reboot", [&] { status = run_direct("reboot", {}); });
  if (!runner::exit_success(status)) {
    throw support::Error("reboot command failed");
  }
}

}  // namespace executor
