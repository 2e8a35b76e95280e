/*
 * Starts another program with posix_spawnp from an argument vector, and waits for it.
 * spawn_program turns the strings into the null-ended pointer array posix_spawnp takes, and
 * records the stream redirections and signal settings in a SpawnSetup. Its destructor frees them
 * whether the call returns or throws.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "support/error.h"

// The process's environment, handed unchanged to the child.
extern char** environ;

namespace support {

namespace {

/// The posix_spawn settings of one child; released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

// A non-negative fd is duplicated onto target; a negative one opens the null device at target with
// null_flags.
int stream_action(posix_spawn_file_actions_t* actions, int fd, int target, int null_flags) {
  return fd >= 0 ? posix_spawn_file_actions_adddup2(actions, fd, target)
                 : posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_flags, 0);
}

}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                    int stderr_fd) {
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const auto& word : argv) {
    // c_str() would end such a word at its first NUL, so the child would get a shorter argument;
    // it is refused instead.
    if (word.find('\0') != std::string::npos) {
      throw_os_error(EINVAL);
    }
    words.push_back(const_cast<char*>(word.c_str()));
  }
  words.push_back(nullptr);

  SpawnSetup setup;
  // The installer ignores SIGPIPE; its children get the default action back,
  // and no signal blocked on the calling thread stays blocked in them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  // The whole list is built before any check, so every setup call runs; the first non-zero code,
  // in list order, is thrown.
  for (const int setup_error : {
           stream_action(&setup.actions_, stdin_fd, STDIN_FILENO, O_RDONLY),
           stream_action(&setup.actions_, stdout_fd, STDOUT_FILENO, O_WRONLY),
           stream_action(&setup.actions_, stderr_fd, STDERR_FILENO, O_WRONLY),
           posix_spawnattr_setsigdefault(&setup.attr_, &defaults),
           posix_spawnattr_setsigmask(&setup.attr_, &no_mask),
           posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
       }) {
    if (setup_error != 0) {
      throw_os_error(setup_error);
    }
  }

  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawnp(&pid, words[0], &setup.actions_, &setup.attr_, words.data(), environ);
  if (spawn_error != 0) {
    throw_os_error(spawn_error);
  }
  return pid;
}

// Returns 0 once waitpid reports the child, its status stored in status. Returns -1 on any error
// other than EINTR.
int wait_program(pid_t pid, int& status) noexcept {
  int rc = 0;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? -1 : 0;
}

}  // namespace support
