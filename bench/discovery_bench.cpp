// Host discovery on the machine running the benchmark: the installer's
// preflight report next to `lsblk -J -O`, both as whole processes, and the
// in-process snapshot. Prints how the two programs' times compare.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "discovery/discovery.h"

// Passed to posix_spawnp so that each spawned program gets this process's environment unchanged.
extern char** environ;

namespace {

/// The installer built next to this benchmark (build/<preset>/bench/..).
std::string installer_path() {
  std::error_code error;
  // The error-code overload does not throw. When /proc/self/exe cannot be read, `self` is empty
  // and the result is just the bare file name, which posix_spawnp then looks up on PATH.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Goes two directory levels up from the executable. For example,
  // /x/build/p/bench/discovery_bench gives /x/build/p/ondrix-installer.
  return (self.parent_path().parent_path() / "ondrix-installer").string();
}

/// Runs `argv` (looked up on PATH) with its output discarded; true when it
/// exits with status 0.
bool run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard descriptors point at /dev/null, so the children's output never reaches the
  // benchmark's console.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // This is a copy, because posix_spawnp takes non-const char pointers and `argv` is const.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) {
    argp.push_back(arg.data());
  }
  // The child's argument vector must end with a null pointer.
  argp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  // The actions are released whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return false;
  }
  int status = 0;
  // Retries when a signal interrupts the wait. Any other waitpid failure counts as a failed run.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  // A child killed by a signal counts as a failure, as does any nonzero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_program(benchmark::State& state, const std::vector<std::string>& argv) {
  // One untimed trial run happens first. If the program is missing or fails, the benchmark is
  // marked as errored instead of timing failed spawns.
  if (!run_quietly(argv)) {
    state.SkipWithError((argv[0] + " is not available or failed").c_str());
    return;
  }
  for (auto _ : state) {
    // Each iteration is a whole spawn, run and wait.
    benchmark::DoNotOptimize(run_quietly(argv));
  }
}

void BM_InstallerDumpPreflight(benchmark::State& state) {
  run_program(state, {installer_path(), "--dump-preflight"});
}
// Measured in wall-clock time because the work happens in a child process. UseRealTime also adds
// the "/real_time" suffix that main looks up.
BENCHMARK(BM_InstallerDumpPreflight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsblkAllColumns(benchmark::State& state) { run_program(state, {"lsblk", "-J", "-O"}); }
BENCHMARK(BM_LsblkAllColumns)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiscoverInProcess(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(discovery::discover().serialize());
  }
}
BENCHMARK(BM_DiscoverInProcess)->Unit(benchmark::kMicrosecond);

/// The console output, plus each benchmark's real time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Records the real time per iteration of each successful run, keyed by its full name, then
  // prints as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        // For example, 2.5 s accumulated over 50 iterations stores 0.05 s. A later run with the
        // same name overwrites the earlier value.
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& seconds = reporter.seconds();
  const auto installer = seconds.find("BM_InstallerDumpPreflight/real_time");
  const auto lsblk = seconds.find("BM_LsblkAllColumns/real_time");
  // Prints only when both benchmarks ran without error. The positive check keeps the ratio from
  // dividing by zero.
  if (installer != seconds.end() && lsblk != seconds.end() && lsblk->second > 0) {
    // For example, 0.012 s and 0.004 s print 12.000 ms, 4.000 ms and ratio 3.000.
    std::printf("installer --dump-preflight: %.3f ms, lsblk -J -O: %.3f ms, ratio %.3f\n",
                installer->second * 1e3, lsblk->second * 1e3, installer->second / lsblk->second);
  }
  return 0;
}
