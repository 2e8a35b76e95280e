// Steps 5 to 8: the package manager, the base system, the host name and the
// package cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "support/error.h"
#include "support/fd.h"

namespace executor {

namespace fs = std::filesystem;

void Installer::update_storn() {
  runner.run_inner("storn", {"update", "storn", "--yes"}, std::nullopt, false);
}

void Installer::install_packages() {
  std::vector<std::string> args;
  args.reserve(request.plan.packages.size() + 4);
  args.emplace_back("install");
  args.insert(args.end(), request.plan.packages.begin(), request.plan.packages.end());
  args.emplace_back("--yes");
  args.emplace_back("--rootfs");
  args.push_back(argument(TargetPath()));
  runner.run_owned("storn", args);
}

void Installer::configure_hostname() {
  write_file(TargetPath("etc/hostname"), request.plan.system.hostname + "\n", 0644);
}

void Installer::clean_storn_cache() {
  const TargetPath cache("var/cache/storn");
  runner.note("remove " + shown(cache));
  if (runner.dry_run()) {
    return;
  }
  // Absent, a dangling link, or not even examinable: nothing to remove. A
  // link that leads out of the target is removed itself all the same.
  if (const support::Opened found = target.try_open(cache, O_PATH);
      !found && found.error != EXDEV) {
    return;
  }
  support::with_context("could not remove " + shown(cache), [&] {
    const auto [dir, name] = target.open_parent(cache);
    struct stat own {};
    if (::fstatat(dir.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
      support::throw_os_error(errno);
    }
    // A link is removed itself, whatever it points to.
    if (S_ISLNK(own.st_mode)) {
      if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
        support::throw_os_error(errno);
      }
      return;
    }
    if (!S_ISDIR(own.st_mode)) {
      support::throw_os_error(ENOTDIR);
    }
    support::remove_tree_at(dir.get(), name);
  });
}

}  // namespace executor
