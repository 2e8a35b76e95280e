#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::mount_storage() { throw support::Error("mount_storage is not built yet"); }

}  // namespace executor
