#pragma once
// Programs that the engine starts itself, outside the runner: the disk
// probes, the failure clean-up and the reboot sequence. Only their exit
// status counts: their standard streams are the null device, so nothing of
// them is shown, logged or drawn over the interface.

#include <string>
#include <vector>

namespace executor {

/// Starts `program` (looked up on PATH when it holds no slash) with `args`,
/// waits for it and returns its wait status. Throws the operating-system
/// error when it cannot be started or waited for. `runner::exit_success`
/// tells whether the status is a success.
int run_direct(const std::string& program, const std::vector<std::string>& args);

}  // namespace executor
