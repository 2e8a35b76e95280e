/*
 * Starts a program with posix_spawnp and collects what it writes, reads a process's state and
 * current system call from /proc, and quotes words for the shell. run_process connects stdin to
 * /dev/null and stdout and stderr to two pipes. It reads both pipes with poll until each one
 * reaches its end, and only then waits for the child, so a child that fills one pipe is not left
 * blocked while the other pipe is read. When the /proc file cannot be read, the readers return 0
 * or no value, and that is also what a process that has gone looks like.
 */
#include "helpers/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_helpers {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the original pipe descriptors from surviving exec, so the child keeps only the
  // copies on 1 and 2. Otherwise a stray write end would stop the read loop from ever seeing end
  // of file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  // The copy gives non-const strings, whose data() yields the char* that posix_spawnp's argument
  // array needs.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp searches PATH for argp[0] and returns an error number instead of setting errno.
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends here, or reads would never return 0 after the child exits
  // and the loop would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("spawn failed: " + argv[0]);
  }
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are handled like POLLIN, so a closed end is read once, returns 0 and
      // is closed. poll ignores an entry whose fd is -1.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // Both end of file (0) and a read error (-1) retire the descriptor.
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code, so it gets -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and a new quote
// opens.
std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

char process_state(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // "<pid> (<name>) <state> ...": the name may hold blanks and parentheses.
  const std::size_t name_end = stat.rfind(')');
  // The last ')' is used because the name itself may hold parentheses; the state letter comes
  // after ") ". An unreadable file leaves stat empty, so rfind finds nothing and 0 is returned.
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

std::optional<SystemCall> current_system_call(pid_t pid) {
  // "<number> <arguments in hex> ...", or "running".
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  SystemCall call;
  std::string first;
  // While the process runs in user space the file says running, which fails the number extraction
  // and gives no value.
  if (!(file >> call.number >> first)) {
    return std::nullopt;
  }
  call.first_argument = std::stol(first, nullptr, 16);
  return call;
}

}  // namespace testing_helpers
