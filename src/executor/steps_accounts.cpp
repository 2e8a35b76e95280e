#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::configure_accounts() { throw support::Error("configure_accounts is not built yet"); }

}  // namespace executor
