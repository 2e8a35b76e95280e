#include "executor/direct.h"

#include <cerrno>

#include "support/error.h"
#include "support/spawn.h"

namespace executor {

int run_direct(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // Null streams: these programs run while the full-screen interface owns
  // the terminal, and nothing they print or read may reach it.
  const pid_t pid = support::spawn_program(argv, -1, -1, -1);
  int status = 0;
  if (support::wait_program(pid, status) != 0) {
    support::throw_os_error(errno);
  }
  return status;
}

}  // namespace executor
