// Steps 9 and 14: the live system's /dev, /proc, /sys and /run below the
// target, and taking them away again.

#include <filesystem>
#include <string>
#include <string_view>

#include "executor/installer.h"

namespace executor {

namespace fs = std::filesystem;

void Installer::mount_virtual_filesystems() {
  for (const char* name : {"dev", "proc", "sys", "run"}) {
    // Mounted on through the live root, so no link may lead elsewhere.
    create_dir(TargetPath(name), 0755, false);
  }
  mount_virtual("/dev", "dev");
  const TargetPath proc("proc");
  const fs::path proc_mount = target.shown(proc);
  runner.run("mount", {"-t", "proc", "proc", path_str(proc_mount)});
  if (!runner.dry_run()) {
    mounts.push_back(proc_mount);
    target.fence(proc);
  }
  mount_virtual("/sys", "sys");
  mount_virtual("/run", "run");
}

void Installer::mount_virtual(std::string_view source, std::string_view name) {
  const fs::path mount_point = target.shown(TargetPath(name));
  runner.run("mount", {"--rbind", source, path_str(mount_point)});
  runner.run("mount", {"--make-rslave", path_str(mount_point)});
  // Recorded only once both commands succeeded.
  if (!runner.dry_run()) {
    mounts.push_back(mount_point);
    target.fence(TargetPath(name));
  }
}

void Installer::unmount_virtual_filesystems() {
  while (!mounts.empty()) {
    // The entry stays recorded until its unmount succeeded.
    runner.run("umount", {"--lazy", path_str(mounts.back())});
    target.unfence(target.path_of(mounts.back()));
    mounts.pop_back();
  }
}

}  // namespace executor
