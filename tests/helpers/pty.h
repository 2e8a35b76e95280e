#pragma once
// A pseudo-terminal pair for tests of raw mode, sizes and signals.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace testing_helpers {

/// Both ends, opened without becoming anyone's controlling terminal; either
/// is -1 where the machine has none to give.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return;
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    if (slave >= 0) {
      close(slave);
    }
    if (master >= 0) {
      close(master);
    }
  }
};

}  // namespace testing_helpers
