#pragma once
// Runs a program for a test and captures what it wrote.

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

}  // namespace testing_helpers
