#pragma once
// Which thread takes a signal sent to the process.

#include <signal.h>

#include <span>

namespace support {

/// The signals on which the interface gives the terminal back or takes it
/// again. Only the main thread takes them: every other thread is started
/// with them blocked.
inline constexpr int kTerminalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT};

/// Blocks `signals` on the calling thread while alive, then puts the
/// thread's previous mask back (a signal that came meanwhile is taken then).
/// Threads started meanwhile begin with them blocked, so a signal sent to
/// the process goes to a thread that does not block it.
class BlockedSignal {
 public:
  explicit BlockedSignal(int signal) noexcept : BlockedSignal(std::span<const int>(&signal, 1)) {}
  explicit BlockedSignal(std::span<const int> signals) noexcept;
  BlockedSignal(const BlockedSignal&) = delete;
  BlockedSignal& operator=(const BlockedSignal&) = delete;
  ~BlockedSignal();

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

}  // namespace support
