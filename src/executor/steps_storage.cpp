// Step 4: the EFI file system, the ZFS pool with its datasets, and the EFI
// partition mounted inside the new root.

#include <filesystem>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "executor/modules.h"

namespace executor {

namespace fs = std::filesystem;

// The order matters here. The mount point exists before zpool create uses it as the altroot. The
// zfs module is loaded before the pool is made. The root dataset is mounted before boot is created
// inside it for the EFI partition.
void Installer::mount_storage() {
  create_dir(TargetPath(), 0755);
  load_zfs_module(*this);

  runner.run("mkfs.fat", {"-F", "32", "-n", "ONDRIX_EFI", efi_partition});

  const model::StoragePlan& storage = request.plan.storage;
  // clang-format off
  runner.run_owned("zpool", {"create",
                             "-f",
                             "-o", "ashift=12",
                             "-o", "autotrim=on",
                             "-o", "cachefile=none",
                             "-O", "acltype=posixacl",
                             "-O", "compression=zstd",
                             "-O", "dnodesize=auto",
                             "-O", "normalization=formD",
                             "-O", "relatime=on",
                             "-O", "xattr=sa",
                             "-O", "mountpoint=none",
                             "-R", argument(TargetPath()),
                             storage.pool,
                             root_partition});
  // clang-format on
  if (!runner.dry_run()) {
    // Set only in a real run, after the command returned, so the flag reflects a pool that really
    // exists.
    pool_created = true;
  }

  // The container stays unmounted. Only the root dataset gets "/", which under the -R altroot puts
  // it at the target's mount point.
  runner.run_owned("zfs", {"create", "-o", "mountpoint=none", storage.pool + "/ROOT"});
  runner.run_owned("zfs", {"create", "-o", "mountpoint=/", storage.root_dataset});
  runner.run_owned("zpool", {"set", "bootfs=" + storage.root_dataset, storage.pool});

  const TargetPath boot("boot");
  create_dir(boot, 0755);
  // Mounted only after boot was created on the root dataset, so the EFI partition sits inside the
  // new root.
  runner.run_owned("mount", {std::string(path_str(fs::path(efi_partition))), argument(boot)});
  if (!runner.dry_run()) {
    efi_mounted = true;
  }
}

}  // namespace executor
