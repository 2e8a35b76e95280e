/*
 * The installer's step 11, the boot configuration.
 */
#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::configure_boot() { throw support::Error("configure_boot is not built yet"); }

}  // namespace executor
