// Drawing the interface: one frame of each screen into an off-screen buffer;
// the System and Confirm screens with short and with 100,000-character
// texts in every box; a paste taken in key by key; the Install screen drawn
// pass after pass while 100,000 output lines arrive; and what an idle
// interface writes to the terminal in one second.
//
// Goals: a frame with 100,000-character texts costs at most 1.2 times one
// with 10-character texts; a key of a paste into the host name box at most
// 1.5 times a key that changes nothing on the Welcome screen; every frame of
// a busy Install screen under 1 ms; and no byte written by the passes of an
// idle second after the first frame.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"
#include "support/channel.h"
#include "tui/terminal.h"
#include "ui/ui.h"

namespace {

constexpr tui::Size kSize{100, 34};

app::App bench_app(app::Screen screen) {
  app::App app(discovery::demo_snapshot(), true);
  app.screen = screen;
  app.user_name = "alice";
  app.confirmation_input = "ERASE /dev/nvme0n1";
  app.current_step = app::StepProgress{"Install the base system", 4, 14};
  app.current_command = "storn --root /mnt install base zfs limine linux-firmware dhcpcd";
  for (int i = 0; i < 4000; ++i) {
    app.output_lines.push_back("  (" + std::to_string(i) + "/4000) installing package-" +
                               std::to_string(i) + " 1.0.0-1");
  }
  if (screen == app::Screen::Finish) {
    app.outcome = app::InstallOutcome{};
  }
  return app;
}

void BM_RenderScreen(benchmark::State& state) {
  const auto screen = static_cast<app::Screen>(state.range(0));
  const app::App app = bench_app(screen);
  tui::Buffer buffer(tui::Rect{0, 0, kSize.width, kSize.height});
  for (auto _ : state) {
    buffer.reset();
    tui::Frame frame(buffer);
    ui::render(frame, app);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_RenderScreen)->DenseRange(0, 8)->ArgName("screen");

/// An App whose text boxes (host name, user name, both passwords and the
/// typed phrase) each hold `count` copies of `character`.
app::App long_text_app(app::Screen screen, std::size_t count, const std::string& character) {
  app::App app = bench_app(screen);
  std::string text;
  text.reserve(count * character.size());
  for (std::size_t i = 0; i < count; ++i) {
    text += character;
  }
  app.hostname = text;
  app.user_name = text;
  app.root_password = support::Secret(text);
  app.user_password = support::Secret(text);
  app.confirmation_input = text;
  return app;
}

/// Runs `first` and `second` in turn, once each per iteration, and reports
/// the median processor time of each (this thread's, so that other work on
/// the machine weighs on neither; medians, so that a run an interrupt
/// slowed down moves neither) and the ratio `ratio_name` of the second to
/// the first.
template <typename First, typename Second>
void compare_in_turn(benchmark::State& state, First first, Second second,
                     const std::string& first_name, const std::string& second_name,
                     const std::string& ratio_name) {
  auto cpu_ns = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  };
  std::vector<double> first_ns;
  std::vector<double> second_ns;
  for (auto _ : state) {
    double start = cpu_ns();
    first();
    first_ns.push_back(cpu_ns() - start);
    start = cpu_ns();
    second();
    second_ns.push_back(cpu_ns() - start);
  }
  auto median = [](std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                     times.end());
    return times[times.size() / 2];
  };
  const double first_median = median(first_ns);
  const double second_median = median(second_ns);
  state.counters[first_name + "_us"] = first_median / 1e3;
  state.counters[second_name + "_us"] = second_median / 1e3;
  state.counters[ratio_name] = second_median / first_median;
}

/// One frame with 10-character texts and one with 100,000-character texts,
/// drawn in turn (goal: `long_to_short` at most 1.2).
void BM_LongTextFrame(benchmark::State& state) {
  const auto screen = static_cast<app::Screen>(state.range(0));
  const std::string character = state.range(1) == 0 ? "a" : "é";
  const app::App short_app = long_text_app(screen, 10, character);
  const app::App long_app = long_text_app(screen, 100'000, character);
  tui::Buffer buffer(tui::Rect{0, 0, kSize.width, kSize.height});
  auto frame = [&buffer](const app::App& app) {
    return [&buffer, &app] {
      buffer.reset();
      tui::Frame drawn(buffer);
      ui::render(drawn, app);
      benchmark::DoNotOptimize(buffer);
    };
  };
  compare_in_turn(state, frame(short_app), frame(long_app), "short_frame", "long_frame",
                  "long_to_short");
}
BENCHMARK(BM_LongTextFrame)
    ->ArgsProduct({{static_cast<std::int64_t>(app::Screen::System),
                    static_cast<std::int64_t>(app::Screen::Confirm)},
                   {0, 1}})
    ->ArgNames({"screen", "e_acute"})
    ->Unit(benchmark::kMicrosecond);

/// A paste as the loop takes it, one key per pass with a whole frame drawn
/// and its changes written: a character typed into the host name box (which
/// grows by one character per iteration) against the same key on the
/// Welcome screen, where it changes nothing (goal: `system_to_welcome` at
/// most 1.5; the real program: bench/paste_bench.sh).
void BM_PastedKey(benchmark::State& state) {
  const char32_t character = state.range(0) == 0 ? U'a' : U'é';
  app::App welcome = bench_app(app::Screen::Welcome);
  app::App system = bench_app(app::Screen::System);
  tui::StringSink out;
  tui::StringSink errors;
  tui::Terminal welcome_terminal(
      out, [] { return kSize; }, &errors);
  tui::Terminal system_terminal(
      out, [] { return kSize; }, &errors);
  tui::KeyEvent key;
  key.ch = character;
  auto pass = [&](app::App& app, tui::Terminal& terminal) {
    return [&] {
      app.handle_key(key);
      terminal.draw([&app](tui::Frame& frame) { ui::render(frame, app); });
      out.take();
    };
  };
  compare_in_turn(state, pass(welcome, welcome_terminal), pass(system, system_terminal),
                  "welcome_key", "system_key", "system_to_welcome");
  state.counters["host_name_characters"] = static_cast<double>(system.hostname.size());
  welcome_terminal.forget_hidden_cursor();
  system_terminal.forget_hidden_cursor();
}
BENCHMARK(BM_PastedKey)->Arg(0)->Arg(1)->ArgName("e_acute")->Unit(benchmark::kMicrosecond);

/// One pass of the loop per iteration: 100 new output lines taken in by
/// `App::tick`, then the whole frame drawn and its changes written. A run of
/// 1,000 passes takes in 100,000 lines.
void BM_InstallScreenUnderOutput(benchmark::State& state) {
  app::App app = bench_app(app::Screen::Install);
  auto [sender, receiver] = support::make_channel<runner::InstallEvent>();
  app.worker_events = std::move(receiver);
  tui::StringSink out;
  tui::StringSink errors;
  tui::Terminal terminal(
      out, [] { return kSize; }, &errors);
  std::size_t line = 0;
  std::size_t bytes = 0;
  double slowest_us = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i, ++line) {
      sender.send(runner::OutputEvent{"  (" + std::to_string(line) + ") unpacking /usr/lib/file-" +
                                      std::to_string(line)});
    }
    const auto start = std::chrono::steady_clock::now();
    app.tick();
    terminal.draw([&app](tui::Frame& frame) { ui::render(frame, app); });
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    slowest_us = std::max(slowest_us, took.count());
    bytes += out.take().size();
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["slowest_frame_us"] = slowest_us;
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InstallScreenUnderOutput)->Iterations(1000)->Unit(benchmark::kMicrosecond);

/// An idle second: the five passes that a 200 ms wait allows, after the
/// first frame is on the screen. The counter is the bytes they write.
void BM_IdleSecond(benchmark::State& state) {
  app::App app = bench_app(app::Screen::Install);
  tui::StringSink out;
  tui::StringSink errors;
  tui::Terminal terminal(
      out, [] { return kSize; }, &errors);
  terminal.draw([&app](tui::Frame& frame) { ui::render(frame, app); });
  out.take();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 5; ++pass) {
      app.tick();
      terminal.draw([&app](tui::Frame& frame) { ui::render(frame, app); });
    }
    bytes += out.take().size();
  }
  state.counters["bytes_per_idle_second"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
