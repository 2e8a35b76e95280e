#include <thread>

#include "executor/installer.h"
#include "support/error.h"

namespace executor {

runner::EventReceiver spawn(InstallRequest request) {
  auto [sender, receiver] = support::make_channel<InstallEvent>();
  std::thread(worker, std::move(request), std::move(sender)).detach();
  return std::move(receiver);
}

void worker(InstallRequest request, runner::EventSender events) {
  worker_in(std::move(request), std::move(events), Environment{});
}

void worker_in(InstallRequest /*request*/, runner::EventSender events, Environment /*environment*/) {
  events.send(runner::FinishedEvent{"the installation engine is not built yet", std::nullopt});
}

void reboot_installed_system(const std::string& /*pool*/, bool dry_run) {
  if (!dry_run) {
    throw support::Error("reboot is not built yet");
  }
}

}  // namespace executor
