#pragma once
// Runs a program for a test and captures what it wrote.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_helpers {

struct ProcessResult {
  int exit_status = -1;  ///< exit code, or -1 when ended by a signal
  std::string out;
  std::string err;
};

/// Runs `argv` with no shell; stdin is /dev/null; extra environment entries
/// ("NAME=value") are added to the test's own environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

/// `word` as one word of shell text, whatever bytes it holds (blanks, quotes,
/// dollar signs): in single quotes, each single quote written as '\''.
std::string shell_quote(std::string_view word);

/// The state letter /proc gives process `pid` ('R', 'S', 'T', 'Z', ...);
/// 0 once it is gone.
char process_state(pid_t pid);

/// A system call that a process is in.
struct SystemCall {
  long number = -1;
  long first_argument = 0;
};

/// The system call process `pid` is blocked or stopped in, from
/// /proc/PID/syscall; none while it runs in user space or once it is gone.
std::optional<SystemCall> current_system_call(pid_t pid);

}  // namespace testing_helpers
