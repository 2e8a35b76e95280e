#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::configure_network() { throw support::Error("configure_network is not built yet"); }

void Installer::verify_target() { throw support::Error("verify_target is not built yet"); }

}  // namespace executor
