// The command runner under a flood of output: a child printing 1,000,000
// lines of 60 bytes through Runner::run with a consumer draining the event
// channel, next to the same child piped into `wc -l`. Prints lines per second
// of both, their ratio, and the install log's memory against the bytes of its
// lines.
//
// The child is this program itself, started with --print-lines.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner.h"

// Passed to posix_spawn and posix_spawnp so that both children inherit this process's environment.
extern char** environ;

namespace {

constexpr long kLines = 1'000'000;
// 1,000,000 lines of 60 bytes make 60,000,000 bytes of child output per run.
constexpr std::size_t kLineBytes = 60;  // line feed included

// The child is this same executable. This overload of read_symlink throws if the link cannot be
// read.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

/// The child's work: kLines lines of kLineBytes bytes on standard output.
int print_lines() {
  // 59 'x' characters, then the line feed, make kLineBytes bytes in all.
  std::string line(kLineBytes - 1, 'x');
  line += '\n';
  std::string block;
  for (long i = 0; i < kLines; ++i) {
    block += line;
    // Writes blocks of at least 64 KiB instead of single lines. The first flush comes after 1,093
    // lines (65,580 bytes). The final line flushes whatever is left, however small.
    if (block.size() >= 64 * 1024 || i + 1 == kLines) {
      std::string_view rest = block;
      // Loops because write may accept only part of the block.
      while (!rest.empty()) {
        const ssize_t n = write(STDOUT_FILENO, rest.data(), rest.size());
        // A failed or zero-byte write ends the child with status 1.
        if (n <= 0) {
          return 1;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      block.clear();
    }
  }
  return 0;
}

struct Totals {
  double seconds = 0;
  long lines = 0;
};
// Filled in by the benchmarks and read by main after all of them have run. The seconds and line
// counts add up over iterations.
Totals runner_totals;
Totals wc_totals;
// These three keep the last iteration's values only; they are not sums.
double log_ratio = 0;
std::size_t log_bytes = 0;
std::size_t line_bytes = 0;

void BM_RunnerFlood(benchmark::State& state) {
  const std::string self = self_path();
  for (auto _ : state) {
    // A fresh channel per iteration, so Disconnected marks the end of this run alone.
    auto [sender, receiver] = support::make_channel<runner::InstallEvent>();
    std::atomic<long> received{0};
    // Polls without blocking, so events are taken in bursts between 1 ms sleeps.
    std::thread consumer([&receiver = receiver, &received] {
      runner::InstallEvent event;
      long count = 0;
      for (;;) {
        const auto status = receiver.try_recv(event);
        if (status == support::RecvStatus::Value) {
          ++count;
        } else if (status == support::RecvStatus::Disconnected) {
          break;
        } else {
          // Like the interface, which takes in events once per pass.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      // Stored once after the loop. The main thread reads it only after join.
      received = count;
    });
    const auto start = std::chrono::steady_clock::now();
    // Held in an optional so that reset() below can destroy it at a chosen point, before joining
    // the consumer.
    std::optional<runner::Runner> runner(std::in_place, false, std::move(sender));
    runner->run(self, {"--print-lines"});
    const auto ran = std::chrono::steady_clock::now();
    // Pauses the benchmark's own timer while the log is measured. The seconds added to the totals
    // also leave out this span.
    state.PauseTiming();
    // Measured once the command is done, before the last sender goes.
    const std::size_t memory = runner->log_memory();
    std::size_t bytes = 0;
    for (const auto& line : runner->log_lines()) {
      bytes += line.size();
    }
    state.ResumeTiming();
    const auto resumed = std::chrono::steady_clock::now();
    // Reset comes before join, because the consumer leaves its loop only when the channel reports
    // Disconnected.
    runner.reset();
    consumer.join();
    // The sum of run time and teardown time. For example, 0.40 s of running plus 0.02 s after
    // `resumed` gives 0.42 s.
    const double seconds =
        std::chrono::duration<double>(ran - start + (std::chrono::steady_clock::now() - resumed))
            .count();
    // "$ ..." line, Command event, and one Output event per line.
    if (received != kLines + 2) {
      // Returns before the totals are updated, so this iteration adds nothing to main's rates.
      state.SkipWithError("the consumer missed events");
      return;
    }
    runner_totals.seconds += seconds;
    runner_totals.lines += kLines;
    log_bytes = memory;
    line_bytes = bytes;
    // For example, 90,000,000 bytes of log memory over 60,000,000 bytes of lines gives 1.5.
    log_ratio = static_cast<double>(memory) / static_cast<double>(bytes);
  }
  // Lines are reported as items, so the benchmark prints lines per second.
  state.SetItemsProcessed(state.iterations() * kLines);
  state.counters["log_memory_per_line_byte"] = log_ratio;
}
// Three fixed iterations, each a full million-line run.
BENCHMARK(BM_RunnerFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PipeIntoWc(benchmark::State& state) {
  const std::string self = self_path();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int fds[2];
    // With O_CLOEXEC, each child keeps only the end it gets through dup2, since dup2 clears the
    // flag on the new descriptor. So wc holds no write end of its own that would keep it from
    // seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    posix_spawn_file_actions_t child_actions;
    posix_spawn_file_actions_init(&child_actions);
    posix_spawn_file_actions_adddup2(&child_actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_t wc_actions;
    posix_spawn_file_actions_init(&wc_actions);
    posix_spawn_file_actions_adddup2(&wc_actions, fds[0], STDIN_FILENO);
    // wc prints its count into /dev/null; only its reading of the pipe matters.
    posix_spawn_file_actions_addopen(&wc_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string self_arg = self;
    std::string flag = "--print-lines";
    char* child_argv[] = {self_arg.data(), flag.data(), nullptr};
    std::string wc = "wc";
    std::string wc_flag = "-l";
    char* wc_argv[] = {wc.data(), wc_flag.data(), nullptr};
    pid_t child = 0;
    pid_t counter = 0;
    // The child is started by its absolute path; wc below is looked up on PATH.
    const int child_rc =
        posix_spawn(&child, self_arg.c_str(), &child_actions, nullptr, child_argv, environ);
    const int wc_rc = posix_spawnp(&counter, "wc", &wc_actions, nullptr, wc_argv, environ);
    posix_spawn_file_actions_destroy(&child_actions);
    posix_spawn_file_actions_destroy(&wc_actions);
    // The parent closes both ends, so the child's standard output is the only write end left. When
    // the child exits, wc reads end of file.
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    if (child_rc == 0) {
      // Waits for both processes, so the time covers the child's writing and wc's reading to the
      // end.
      waitpid(child, &status, 0);
    }
    if (wc_rc == 0) {
      waitpid(counter, &status, 0);
    }
    // If wc started but the child did not, wc still finishes, because no write end remains open.
    // So the wait above returns before this error.
    if (child_rc != 0 || wc_rc != 0) {
      state.SkipWithError("could not start the child or wc");
      return;
    }
    // Wall time counted from before the pipe was created.
    wc_totals.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wc_totals.lines += kLines;
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PipeIntoWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Checked before benchmark::Initialize, so child mode never parses benchmark flags and writes
  // only the lines.
  if (argc > 1 && std::strcmp(argv[1], "--print-lines") == 0) {
    return print_lines();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Prints only when both flood benchmarks ran and recorded time, for example when neither was
  // filtered out.
  if (runner_totals.seconds > 0 && wc_totals.seconds > 0) {
    const double runner_rate = static_cast<double>(runner_totals.lines) / runner_totals.seconds;
    const double wc_rate = static_cast<double>(wc_totals.lines) / wc_totals.seconds;
    std::printf("runner: %.0f lines/s (goal: at least 2000000)\n", runner_rate);
    std::printf("wc -l:  %.0f lines/s\n", wc_rate);
    // For example, a runner at 2,000,000 lines/s and wc at 10,000,000 lines/s prints 5.00.
    std::printf("runner takes %.2f times as long as wc -l\n", wc_rate / runner_rate);
    std::printf("install log: %zu bytes for %zu bytes of lines (%.2fx, goal: at most 2x)\n",
                log_bytes, line_bytes, log_ratio);
  }
  return 0;
}
