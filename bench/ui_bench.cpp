// Drawing the interface: one frame of each screen into an off-screen buffer;
// the Install screen drawn pass after pass while 100,000 output lines arrive;
// and what an idle interface writes to the terminal in one second.
//
// Goal: every frame of a busy Install screen under 1 ms, and no byte written
// by the passes of an idle second after the first frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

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
