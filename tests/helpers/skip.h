#pragma once
// Tests that need something of the machine (a private mount namespace,
// tmux, a pseudo-terminal): skipped with the reason where it is missing, and
// failed with the same reason under continuous integration, which must run
// every test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testing_helpers {

/// True when the suite runs under continuous integration: `CI` is set,
/// neither empty nor "false" (the rule that also turns warnings into errors).
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false";
}

}  // namespace testing_helpers

/// Ends the current test for want of something of the machine: skips it with
/// `reason`, or fails it with the same reason when `CI` is set.
#define SKIP_OR_FAIL_UNDER_CI(reason)                                     \
  do {                                                                    \
    const std::string skip_reason_ = (reason);                            \
    if (::testing_helpers::under_ci()) {                                  \
      GTEST_FAIL() << skip_reason_ << " (CI is set, so it may not skip)"; \
    }                                                                     \
    GTEST_SKIP() << skip_reason_;                                         \
  } while (false)
