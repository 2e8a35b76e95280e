#pragma once
// Which thread takes a signal sent to the process.

#include <signal.h>

namespace support {

/// Blocks `signal` on the calling thread while alive, then puts the thread's
/// previous mask back (a signal that came meanwhile is taken then). Threads
/// started meanwhile begin with `signal` blocked, so a `signal` sent to the
/// process goes to a thread that does not block it.
class BlockedSignal {
 public:
  explicit BlockedSignal(int signal) noexcept;
  BlockedSignal(const BlockedSignal&) = delete;
  BlockedSignal& operator=(const BlockedSignal&) = delete;
  ~BlockedSignal();

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

}  // namespace support
