/*
 * Sets up the Installer: it derives the EFI and root partition paths from the chosen disk. It also
 * fills any unset discovery and user-id hooks with the real host probes. It then turns target and
 * host paths into text for messages and program arguments.
 */
#include "executor/installer.h"

#include <unistd.h>

#include "discovery/discovery.h"
#include "support/error.h"
#include "support/utf8.h"

namespace executor {

// A digit at the end of the disk name needs a "p" before the partition number. /dev/nvme0n1 gives
// /dev/nvme0n1p1 and /dev/nvme0n1p2, while /dev/sda gives /dev/sda1 and /dev/sda2.
std::pair<std::string, std::string> partition_paths(std::string_view disk_path) {
  const bool ends_in_digit =
      !disk_path.empty() && disk_path.back() >= '0' && disk_path.back() <= '9';
  const std::string base = std::string(disk_path) + (ends_in_digit ? "p" : "");
  return {base + "1", base + "2"};
}

// The view points into the path's own storage and stays valid only while that path lives;
// non-UTF-8 bytes throw.
std::string_view path_str(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!support::utf8::is_valid(bytes)) {
    throw support::Error("path is not valid UTF-8: " + display_path(path));
  }
  return bytes;
}

std::string display_path(const std::filesystem::path& path) {
  return support::utf8::to_text_lossy(path.native());
}

Installer::Installer(InstallRequest request_, runner::Runner runner_, Environment environment_)
    : request(std::move(request_)),
      runner(std::move(runner_)),
      environment(std::move(environment_)),
      target(environment.target_root) {
  std::tie(efi_partition, root_partition) = partition_paths(request.plan.disk.path);
  // Only hooks the caller set replace the real probes; empty ones fall back to
  // discovery::discover() and geteuid().
  if (!environment.discover) {
    environment.discover = [] { return discovery::discover(); };
  }
  if (!environment.euid) {
    environment.euid = [] { return ::geteuid(); };
  }
}

std::string Installer::shown(const TargetPath& path) const {
  return display_path(target.shown(path));
}

std::string Installer::argument(const TargetPath& path) const {
  return std::string(path_str(target.shown(path)));
}

// Leading slashes are stripped because joining an absolute path would replace host_root. "/" gives
// host_root itself, and "/etc/iwd" gives host_root/etc/iwd.
std::filesystem::path Installer::host_path(std::string_view absolute) const {
  while (!absolute.empty() && absolute.front() == '/') {
    absolute.remove_prefix(1);
  }
  if (absolute.empty()) {
    return environment.host_root;
  }
  return environment.host_root / std::filesystem::path(absolute);
}

}  // namespace executor
