#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::mount_virtual_filesystems() { throw support::Error("mount_virtual_filesystems is not built yet"); }

void Installer::unmount_virtual_filesystems() { throw support::Error("unmount_virtual_filesystems is not built yet"); }

}  // namespace executor
