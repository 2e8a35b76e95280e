#pragma once
// Starting a program from an argument vector, never through a shell, and
// waiting for it: the one way the installer starts other programs.

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

/// Starts `argv[0]` (looked up on PATH when it holds no slash) with `argv`.
/// Each of `stdin_fd`, `stdout_fd` and `stderr_fd` becomes the child's
/// stream; -1 gives it the null device instead. The child gets SIGPIPE's
/// default action back and no blocked signals. Returns the child's pid;
/// throws the operating-system error (EINVAL for a word holding a NUL
/// byte, which no program can receive).
pid_t spawn_program(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                    int stderr_fd);

/// Waits for `pid` to end, retrying on EINTR; the wait status, or -1 with
/// errno set.
int wait_program(pid_t pid, int& status) noexcept;

}  // namespace support
