// The installer ignores SIGPIPE from its first instruction on, so a write to
// a program that has already gone reports EPIPE instead of ending the
// process. The test program does the same before any test starts.
#include <csignal>

namespace {

const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
