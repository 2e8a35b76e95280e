#pragma once
// The command line: three boolean flags, help and version.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

/// The parsed command line; each flag is false unless given.
struct Cli {
  bool dump_preflight = false;
  bool demo = false;
  bool dry_run = false;
};

/// Either flags to run with, or an exit status after help, version or a
/// usage error has been written.
struct ParseResult {
  std::optional<Cli> cli;
  int exit_status = 0;
};

/// Parses the arguments after the program name. Help and version go to
/// `out` (status 0); a usage error goes to `err` (status 2).
ParseResult parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The summary help of `-h`.
std::string short_help();
/// The long help of `--help`.
std::string long_help();
/// "ondrix-installer 1.0.0".
std::string version_line();

}  // namespace cli
