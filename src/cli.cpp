/*
 * Parses the installer's command line with CLI11 and builds its help and version text. A pre-scan
 * first rejects any known long option given as "--name=value". CLI11 then sets the three boolean
 * fields of Cli plus separate help and version flags, and collects unmatched words instead of
 * rejecting them. Leftover words become a usage error; otherwise long help, short help and version
 * are checked in that order. The kFlags table drives both help texts and the registered options,
 * so its order must match the indices used when registering.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <ostream>

namespace cli {
namespace {

constexpr const char* kName = "ondrix-installer";
constexpr const char* kAbout = "Install Ondrix Linux";
constexpr const char* kUsage = "Usage: ondrix-installer [OPTIONS]";

struct Flag {
  const char* name;
  const char* help;
  const char* long_help;
};

constexpr Flag kFlags[] = {
    {"--dump-preflight", "Print hardware/preflight discovery as JSON and exit",
     "Print hardware/preflight discovery as JSON and exit"},
    {"--demo", "Use deterministic demonstration hardware instead of probing the host",
     "Use deterministic demonstration hardware instead of probing the host.\n"
     "\n"
     "This is useful for UI development and screenshots on machines whose disk inventory is, "
     "quite reasonably, none of the installer's business."},
    {"--dry-run", "Walk through the installer without executing commands or writing files",
     "Walk through the installer without executing commands or writing files"},
};

// Lays out a usage error as the error line, a blank line, the usage line and a pointer to --help;
// every caller writes it to err and returns status 2.
std::string usage_error(const std::string& message) {
  return std::string("error: ") + message + "\n\n" + kUsage +
         "\n\nFor more information, try '--help'.\n";
}

}  // namespace

std::string version_line() { return std::string(kName) + " " + ONDRIX_VERSION; }

std::string short_help() {
  std::string text = std::string(kAbout) + "\n\n" + kUsage + "\n\nOptions:\n";
  for (const auto& flag : kFlags) {
    std::string name = flag.name;
    // Pads each flag name to 18 columns after a six-space indent, so the help text starts at
    // column 24; "--demo" (6 characters) gets 12 spaces.
    text += "      " + name + std::string(18 - name.size(), ' ') + flag.help + "\n";
  }
  text += "  -h, --help            Print help (see more with '--help')\n";
  text += "  -V, --version         Print version\n";
  return text;
}

std::string long_help() {
  std::string text = std::string(kAbout) + "\n\n" + kUsage + "\n\nOptions:\n";
  for (const auto& flag : kFlags) {
    text += std::string("      ") + flag.name + "\n";
    std::string_view body = flag.long_help;
    // Each line of the long help is indented ten spaces, except empty lines, which stay empty; the
    // blank separator in the --demo text therefore carries no trailing spaces.
    while (!body.empty()) {
      const auto end = body.find('\n');
      const auto line = body.substr(0, end);
      text += line.empty() ? std::string() : "          " + std::string(line);
      text += "\n";
      body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    text += "\n";
  }
  text += "  -h, --help\n          Print help (see a summary with '-h')\n\n";
  text += "  -V, --version\n          Print version\n";
  return text;
}

ParseResult parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // No flag takes a value: "--demo=1" is a usage error, not a way of setting
  // it, and "--help=0" must not switch help off.
  for (const auto& arg : args) {
    // Arguments after "--" are positional, so the value check stops there.
    if (arg == "--") {
      break;
    }
    const auto eq = arg.find('=');
    // Only long options written as --name=value are checked, and only names this program knows;
    // "--demo=1" reports value '1' for '--demo'.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      const std::string name = arg.substr(0, eq);
      const bool known = name == "--help" || name == "--version" ||
                         std::any_of(std::begin(kFlags), std::end(kFlags),
                                     [&](const Flag& flag) { return name == flag.name; });
      if (known) {
        err << usage_error("unexpected value '" + arg.substr(eq + 1) + "' for '" + name +
                           "' found; no more were expected");
        return {std::nullopt, 2};
      }
    }
  }

  CLI::App app{kAbout, kName};
  // Called with no arguments, this removes CLI11's built-in help flag, which leaves -h and --help
  // free to be two separate flags.
  app.set_help_flag();
  Cli parsed;
  bool short_help_flag = false;
  bool long_help_flag = false;
  bool version_flag = false;
  app.add_flag(kFlags[0].name, parsed.dump_preflight, kFlags[0].help);
  app.add_flag(kFlags[1].name, parsed.demo, kFlags[1].help);
  app.add_flag(kFlags[2].name, parsed.dry_run, kFlags[2].help);
  app.add_flag("-h", short_help_flag, "Print help");
  app.add_flag("--help", long_help_flag, "Print help");
  app.add_flag("-V,--version", version_flag, "Print version");
  // Left-over words are reported here, first one first: the parser's own
  // message would list them in reverse.
  app.allow_extras(true);

  // CLI11's vector overload consumes arguments from the back, so they are passed reversed to keep
  // command-line order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    err << usage_error(e.what());
    return {std::nullopt, 2};
  }
  // A lone "--" only ends the options; whatever follows it is unexpected.
  auto extras = app.remaining();
  if (const auto marker = std::find(extras.begin(), extras.end(), "--"); marker != extras.end()) {
    extras.erase(marker);
  }
  if (!extras.empty()) {
    err << usage_error("unexpected argument '" + extras.front() + "' found");
    return {std::nullopt, 2};
  }
  // Leftover words are reported before any help, --help outranks -h, and -h outranks --version;
  // "-h --help" prints the long help.
  if (long_help_flag) {
    out << long_help();
    return {std::nullopt, 0};
  }
  if (short_help_flag) {
    out << short_help();
    return {std::nullopt, 0};
  }
  if (version_flag) {
    out << version_line() << "\n";
    return {std::nullopt, 0};
  }
  return {parsed, 0};
}

}  // namespace cli
