#include "executor/installer.h"
#include "support/error.h"

namespace executor {

void Installer::update_storn() { throw support::Error("update_storn is not built yet"); }

void Installer::install_packages() { throw support::Error("install_packages is not built yet"); }

void Installer::configure_hostname() { throw support::Error("configure_hostname is not built yet"); }

void Installer::clean_storn_cache() { throw support::Error("clean_storn_cache is not built yet"); }

}  // namespace executor
