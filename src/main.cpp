// Start-up: flags, one snapshot of the host, then the report or the
// interactive interface.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli.h"
#include "discovery/discovery.h"
#include "support/error.h"
#include "ui/session.h"

namespace {

/// Descriptors 0-2 closed at start are opened on /dev/null, a write to a
/// closed pipe fails with EPIPE instead of killing the process, and children
/// can be waited for even when the parent left SIGCHLD ignored (an ignored
/// SIGCHLD survives exec, and with it the kernel reaps every child itself,
/// so waiting for one fails with ECHILD).
void make_process_safe() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
}

int fatal(const std::exception& error) {
  const std::string line = "ondrix-installer: " + support::error_chain(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

int run(const cli::Cli& flags) {
  model::DiscoverySnapshot snapshot =
      flags.demo ? discovery::demo_snapshot() : discovery::discover();
  if (flags.dump_preflight) {
    const std::string report = snapshot.serialize() + "\n";
    // A report that never arrived is a failure, not a success.
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
        std::fflush(stdout) != 0) {
      support::throw_errno("could not write the preflight report");
    }
    return 0;
  }
  const bool dry_run = flags.dry_run || flags.demo;
  std::unique_ptr<ui::Console> console = ui::terminal_console();
  app::App app(std::move(snapshot), dry_run);
  ui::run_interactive(app, *console);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  make_process_safe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::ParseResult parsed = cli::parse(args, std::cout, std::cerr);
  std::cout.flush();
  if (!parsed.cli) {
    return parsed.exit_status;
  }
  try {
    return run(*parsed.cli);
  } catch (const std::exception& error) {
    return fatal(error);
  }
}
