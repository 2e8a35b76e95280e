#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::revalidate() { throw support::Error("revalidate is not built yet"); }

void Installer::wipe_disk() { throw support::Error("wipe_disk is not built yet"); }

void Installer::partition_disk() { throw support::Error("partition_disk is not built yet"); }

}  // namespace executor
