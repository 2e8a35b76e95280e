// Steps 1 to 3: prove the reviewed disk is still the one to erase, erase its
// old signatures and lay out the new partition table.

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "executor/direct.h"
#include "executor/installer.h"
#include "runner.h"
#include "support/error.h"
#include "support/fs.h"

namespace executor {

namespace fs = std::filesystem;

namespace {

/// Whether `directory` holds anything; an unreadable entry counts as
/// something. Throws "could not inspect {}" when it cannot be listed.
bool has_entries(const std::string& directory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) {
    support::throw_errno("could not inspect " + directory);
  }
  while (true) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      return errno != 0;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      return true;
    }
  }
}

/// Waits for a partition node to appear; throws after the last try.
void wait_for_node(const std::string& path, const Environment& environment) {
  for (int attempt = 0; attempt < environment.partition_wait_tries; ++attempt) {
    if (support::fs::exists(path)) {
      return;
    }
    std::this_thread::sleep_for(environment.partition_wait_interval);
  }
  throw support::Error("partition device did not appear: " + path);
}

/// `text` in double quotes with backslash escapes. A word that the display
/// rule leaves bare needs no escape, so its quoted form only adds the quotes.
std::string debug_quoted(std::string_view text) {
  std::string shown = runner::shellish_quote(text);
  if (shown == text && !text.empty()) {
    return "\"" + shown + "\"";
  }
  return shown;
}

/// Whether a password holds a byte that would end or break its line of the
/// password input (a line feed above all), or any other control character.
bool has_control_character(std::string_view password) {
  return std::any_of(password.begin(), password.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

/// The names and passwords of the plan go into argument vectors, a file
/// name and the password input: refuse what the interface would not have
/// let through before the disk is touched.
void check_accounts(const InstallRequest& request) {
  const model::SystemPlan& system = request.plan.system;
  if (!model::valid_hostname(system.hostname)) {
    throw support::Error("the planned host name " + debug_quoted(system.hostname) +
                         " is not valid");
  }
  if (system.user_name && !model::valid_user_name(*system.user_name)) {
    throw support::Error("the planned user name " + debug_quoted(*system.user_name) +
                         " is not valid");
  }
  if (has_control_character(request.credentials.root_password.view())) {
    throw support::Error("the root password holds a control character");
  }
  if (system.user_name && has_control_character(request.credentials.user_password.view())) {
    throw support::Error("the user password holds a control character");
  }
}

}  // namespace

void Installer::revalidate() {
  if (runner.dry_run()) {
    runner.note("[dry run] disk revalidation accepted");
    return;
  }
  if (environment.euid() != 0) {
    throw support::Error("the destructive executor must run as root");
  }

  const model::PlannedDisk& planned = request.plan.disk;
  const model::DiscoverySnapshot snapshot = support::with_context(
      "could not refresh hardware state", [&] { return environment.discover(); });
  const model::DiskInfo* found = nullptr;
  for (const auto& disk : snapshot.disks) {
    if (disk.path == planned.path) {
      found = &disk;
      break;
    }
  }
  if (found == nullptr) {
    throw support::Error("the selected disk disappeared");
  }
  if (found->read_only || !found->mountpoints.empty()) {
    throw support::Error(found->path + " is now mounted or read-only");
  }
  if (found->size_bytes != planned.size_bytes ||
      (!planned.serial.empty() && found->serial != planned.serial)) {
    throw support::Error("the selected disk no longer matches the reviewed device");
  }

  const std::string mount_point = argument(TargetPath());
  const int mountpoint_status =
      support::with_context("could not inspect mountpoint " + mount_point, [&] {
        return run_direct("mountpoint", {"--quiet", mount_point});
      });
  if (runner::exit_success(mountpoint_status)) {
    throw support::Error(mount_point + " is already a mountpoint");
  }
  if (support::fs::is_directory(mount_point) && has_entries(mount_point)) {
    throw support::Error(mount_point + " is not empty");
  }

  const std::string& pool = request.plan.storage.pool;
  const int pool_status = support::with_context("could not check for an existing ZFS pool", [&] {
    return run_direct("zpool", {"list", "-H", "-o", "name", pool});
  });
  if (runner::exit_success(pool_status)) {
    throw support::Error("ZFS pool " + debug_quoted(pool) + " already exists");
  }

  check_accounts(request);
}

void Installer::wipe_disk() {
  const std::string_view disk = request.plan.disk.path;
  runner.run("wipefs", {"--all", "--force", disk});
  runner.run("sgdisk", {"--zap-all", disk});
}

void Installer::partition_disk() {
  runner.run("sgdisk", {"--clear", "--new=1:1MiB:+1GiB", "--typecode=1:ef00",
                        "--change-name=1:Ondrix EFI", "--new=2:0:0", "--typecode=2:bf00",
                        "--change-name=2:Ondrix ZFS", request.plan.disk.path});
  if (runner.dry_run()) {
    return;
  }
  wait_for_node(efi_partition, environment);
  wait_for_node(root_partition, environment);
}

}  // namespace executor
