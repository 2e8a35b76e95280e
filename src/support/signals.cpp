#include "support/signals.h"

#include <pthread.h>

namespace support {

BlockedSignal::BlockedSignal(std::span<const int> signals) noexcept {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : signals) {
    sigaddset(&blocked, signal);
  }
  // Fails only for a signal number that does not exist.
  blocked_ = pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
}

BlockedSignal::~BlockedSignal() {
  if (blocked_) {
    (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
}

}  // namespace support
