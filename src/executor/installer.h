#pragma once
// The record every installation step works on, the step operations and the
// target file operations.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "executor/executor.h"
#include "executor/target.h"
#include "model.h"
#include "runner.h"

namespace executor {

/// The program's target mount point, as `Environment::target_root` has it by
/// default; everything else names the mount point through `Target`.
inline constexpr std::string_view kTarget = "/mnt";

/// Where the engine finds the live system. The program always uses the
/// defaults; tests point them at fake trees.
struct Environment {
  /// The target's mount point, below which the new system's files are
  /// written.
  std::filesystem::path target_root = std::string(kTarget);
  /// Live files are read below this root: etc/iwd, var/lib/iwd,
  /// etc/dhcpcd.conf, proc/sys/kernel/osrelease, sys/module, usr/lib/modules,
  /// lib/modules.
  std::filesystem::path host_root = "/";
  /// Fresh host discovery for revalidation (default: discovery::discover).
  std::function<model::DiscoverySnapshot()> discover;
  /// Effective user id (default: geteuid).
  std::function<uid_t()> euid;
  /// How often, and how far apart, step 3 looks for the partition nodes.
  int partition_wait_tries = 100;
  std::chrono::milliseconds partition_wait_interval{100};
};

/// Which regular files a tree copy takes.
enum class FileSelection : std::uint8_t {
  All,              ///< every regular file
  NetworkProfiles,  ///< only names with the extension psk, open or 8021x
};

/// Where a copy reads from: a live path, taken as it is, or a path of the
/// new system.
using Source = std::variant<std::filesystem::path, TargetPath>;

/// The two partition paths of a disk: "p1"/"p2" after a trailing digit,
/// else "1"/"2".
std::pair<std::string, std::string> partition_paths(std::string_view disk_path);

/// The path's bytes as text; throws "path is not valid UTF-8: {}".
std::string_view path_str(const std::filesystem::path& path);

/// A path shown as text, invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

class Installer {
 public:
  Installer(InstallRequest request_, runner::Runner runner_, Environment environment_ = {});

  InstallRequest request;
  runner::Runner runner;
  std::string efi_partition;
  std::string root_partition;
  std::vector<std::filesystem::path> mounts;
  bool pool_created = false;
  bool efi_mounted = false;
  Environment environment;
  /// The new system's root; every path of the target is opened through it.
  Target target;

  // The fourteen steps, in order. Each throws its error.
  void revalidate();
  void wipe_disk();
  void partition_disk();
  void mount_storage();
  void update_storn();
  void install_packages();
  void configure_hostname();
  void clean_storn_cache();
  void mount_virtual_filesystems();
  void configure_accounts();
  void configure_boot();
  void configure_network();
  void verify_target();
  void unmount_virtual_filesystems();

  /// Step 9's bind mount of the live `source` on the target's `name`, made a
  /// recursive slave and recorded in `mounts` (real run only).
  void mount_virtual(std::string_view source, std::string_view name);

  /// The boot entry's title: PRETTY_NAME of the target's os-release, or
  /// "Ondrix Linux" (always in a dry run, and whenever it is unusable).
  [[nodiscard]] std::string target_pretty_name(bool dry_run) const;

  // Target file operations: each notes its line, then (unless dry run)
  // acts and sets the exact mode.
  // A directory made with `follow_links` false may have no symbolic link on
  // its way.
  void create_dir(const TargetPath& path, mode_t mode, bool follow_links = true);
  void write_file(const TargetPath& path, std::string_view contents, mode_t mode);
  void copy_file(const Source& source, const TargetPath& destination, mode_t mode);
  void copy_tree(const Source& source, const TargetPath& destination, mode_t directory_mode,
                 FileSelection selection);

  /// A path of the target as the live system names it, as text.
  [[nodiscard]] std::string shown(const TargetPath& path) const;
  /// A path of the target as a command gets it: the bytes of
  /// `target.shown(path)`; throws "path is not valid UTF-8: {}".
  [[nodiscard]] std::string argument(const TargetPath& path) const;

  /// A live-system path below `environment.host_root`.
  [[nodiscard]] std::filesystem::path host_path(std::string_view absolute) const;
};

/// The Limine configuration: one entry titled `title`, booting the pool
/// `pool` with the microcode image of `vendor` (none for Other).
std::string limine_config(std::string_view title, std::string_view pool, model::CpuVendor vendor);

/// One row of the step table.
struct Step {
  const char* title;
  void (Installer::*operation)();
};

/// The fourteen steps in order.
const std::vector<Step>& step_table();

/// The worker with a chosen environment (tests); `worker` uses the default.
void worker_in(InstallRequest request, runner::EventSender events, Environment environment);

}  // namespace executor
