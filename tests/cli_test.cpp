// The program's command line, run as a separate process.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli.h"
#include "helpers/process.h"

namespace {

using testing_helpers::run_process;
using testing_helpers::shell_quote;

// Reads the expected report from the fixture. If the file cannot be opened, the stream yields
// nothing and an empty string comes back, which the caller rejects before comparing.
std::string demo_report() {
  std::ifstream in(std::string(ONDRIX_TEST_DIR) + "/fixtures/demo_report.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report must match the fixture byte for byte in any flag order. --dry-run must not change it,
// and nothing may reach stderr.
TEST(Cli, DemoReportInAnyFlagOrder) {
  const std::vector<std::vector<std::string>> orders = {
      {"--demo", "--dump-preflight"},
      {"--dump-preflight", "--demo"},
      {"--demo", "--dump-preflight", "--dry-run"},
      {"--dry-run", "--dump-preflight", "--demo"},
  };
  const std::string expected = demo_report();
  ASSERT_FALSE(expected.empty());
  for (const auto& flags : orders) {
    std::vector<std::string> argv{ONDRIX_BINARY};
    argv.insert(argv.end(), flags.begin(), flags.end());
    const auto result = run_process(argv);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

// -h prints the short help and --help the long one. Both version flags print the same line, ending
// in a newline.
TEST(Cli, HelpAndVersion) {
  struct Case {
    const char* flag;
    std::string out;
  };
  const Case cases[] = {
      {"-h", cli::short_help()},
      {"--help", cli::long_help()},
      {"-V", "ondrix-installer 1.0.0\n"},
      {"--version", "ondrix-installer 1.0.0\n"},
  };
  for (const auto& c : cases) {
    const auto result = run_process({ONDRIX_BINARY, c.flag});
    EXPECT_EQ(result.exit_status, 0) << c.flag;
    EXPECT_EQ(result.out, c.out) << c.flag;
    EXPECT_EQ(result.err, "") << c.flag;
  }
}

// In the short help the descriptions sit in one column after the flags. The aside about disk
// inventory appears only in the long help, which puts a blank line before it and indents its
// continuation by ten spaces.
TEST(Cli, HelpTexts) {
  const auto summary = cli::short_help();
  EXPECT_NE(summary.find("Install Ondrix Linux"), std::string::npos);
  EXPECT_NE(summary.find("--dump-preflight  Print hardware/preflight discovery as JSON and exit"),
            std::string::npos);
  EXPECT_NE(summary.find(
                "--demo            Use deterministic demonstration hardware instead of probing "
                "the host\n"),
            std::string::npos);
  EXPECT_NE(summary.find("--dry-run         Walk through the installer without executing commands "
                         "or writing files"),
            std::string::npos);
  EXPECT_EQ(summary.find("none of the installer's business"), std::string::npos);

  const auto full = cli::long_help();
  EXPECT_NE(full.find("Use deterministic demonstration hardware instead of probing the host.\n"
                      "\n"
                      "          This is useful for UI development and screenshots on machines "
                      "whose disk inventory is, quite reasonably, none of the installer's "
                      "business.\n"),
            std::string::npos)
      << full;
}

// Each bad word comes before a valid --dump-preflight, so the report must be suppressed: exit
// status 2, empty stdout, and an error plus the usage line on stderr. Flags given a value with '='
// are rejected, even an empty value and even for --help and --version.
TEST(Cli, UsageErrorsExitTwoAndPrintNothingOnStdout) {
  for (const char* arg : {"--bogus", "extra", "--demo=1", "--dry-run=", "-x", "--help=1",
                          "--help=0", "--version=0"}) {
    const auto result = run_process({ONDRIX_BINARY, arg, "--dump-preflight"});
    EXPECT_EQ(result.exit_status, 2) << arg;
    EXPECT_EQ(result.out, "") << arg;
    EXPECT_NE(result.err.find("error: "), std::string::npos) << arg;
    EXPECT_NE(result.err.find("Usage: ondrix-installer [OPTIONS]"), std::string::npos) << arg;
  }
}

// Parsing in-process shows that only the first offending word is named. After '--' every later
// word is positional, so '--demo' there is unexpected. rfind(message, 0) == 0 checks that stderr
// starts with the message.
TEST(Cli, UsageErrorNamesTheFirstUnexpectedWord) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"first", "second"}, "error: unexpected argument 'first' found\n"},
      {{"--demo", "--bogus", "extra"}, "error: unexpected argument '--bogus' found\n"},
      {{"--", "--demo"}, "error: unexpected argument '--demo' found\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = cli::parse(c.args, out, err);
    EXPECT_FALSE(parsed.cli.has_value());
    EXPECT_EQ(parsed.exit_status, 2);
    EXPECT_EQ(err.str().rfind(c.message, 0), 0U) << err.str();
  }
}

// A trailing '--' with nothing after it is accepted and leaves the earlier flags in force.
TEST(Cli, LoneDoubleHyphenEndsTheOptions) {
  std::ostringstream out;
  std::ostringstream err;
  const auto parsed = cli::parse({"--demo", "--"}, out, err);
  ASSERT_TRUE(parsed.cli.has_value());
  EXPECT_TRUE(parsed.cli->demo);
  EXPECT_EQ(err.str(), "");
}

// A successful parse writes nothing to either stream and leaves flags that were not given false.
TEST(Cli, ParseFlags) {
  std::ostringstream out;
  std::ostringstream err;
  const auto parsed = cli::parse({"--dry-run", "--demo"}, out, err);
  ASSERT_TRUE(parsed.cli.has_value());
  EXPECT_TRUE(parsed.cli->demo);
  EXPECT_TRUE(parsed.cli->dry_run);
  EXPECT_FALSE(parsed.cli->dump_preflight);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST(Cli, ClosedStandardDescriptorsAreReopened) {
  // With stdin, stdout and stderr all closed the program must neither crash
  // nor write its report into a descriptor it opened itself. It reopens them
  // on /dev/null, so the report goes there and the run succeeds; written to a
  // closed descriptor, the report would fail and so would the run.
  const auto result =
      run_process({"/bin/sh", "-c",
                   shell_quote(ONDRIX_BINARY) + " --demo --dump-preflight <&- >&- 2>&-; echo $?"});
  // The closures apply only to the program's command, so echo still writes the program's exit
  // status to the shell's own stdout.
  EXPECT_EQ(result.out, "0\n");
}

// Every write to /dev/full fails with ENOSPC. exec makes the program's status the process's own,
// which must be 1, with the error on stderr in the 'os error N' form.
TEST(Cli, ReportThatCannotBeWrittenIsAFatalError) {
  const auto result =
      run_process({"/bin/sh", "-c",
                   "exec " + shell_quote(ONDRIX_BINARY) + " --demo --dump-preflight >/dev/full"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "ondrix-installer: could not write the preflight report: No space left on device (os "
            "error 28)\n");
}

}  // namespace
