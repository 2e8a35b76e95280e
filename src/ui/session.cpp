#include "ui/session.h"

#include <signal.h>
#include <unistd.h>

#include <exception>

#include "support/error.h"
#include "support/signals.h"
#include "tui/keys.h"
#include "tui/terminal.h"
#include "ui/ui.h"

namespace ui {
namespace {

/// Runs `step`, swallowing its failure: used only to put the terminal back
/// after a set-up step failed, where the set-up error is what counts.
template <typename Step>
void ignoring_errors(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

void set_up(Console& console) {
  try {
    support::with_context("could not enable raw mode", [&] { console.enable_raw_mode(); });
    try {
      console.write_flush(tui::kEnterAlternateScreen);
    } catch (...) {
      ignoring_errors([&] { console.disable_raw_mode(); });
      support::rethrow_with_context("could not enter the alternate screen");
    }
    try {
      console.create_surface();
    } catch (...) {
      ignoring_errors([&] { console.disable_raw_mode(); });
      ignoring_errors([&] { console.write_flush(tui::kLeaveAlternateScreen); });
      support::rethrow_with_context("could not create terminal backend");
    }
  } catch (...) {
    support::rethrow_with_context("failed to initialize the terminal");
  }
}

/// One pass after another until the App asks to quit; at most one event per
/// pass, and every pass ticks and draws before it waits.
void run_loop(app::App& app, Console& console) {
  while (!app.should_quit) {
    app.tick();
    support::with_context("failed to draw installer", [&] { console.draw(app); });
    const bool ready = support::with_context("failed to poll terminal events",
                                             [&] { return console.poll(kPollTimeout); });
    if (!ready) {
      continue;
    }
    const std::optional<tui::KeyEvent> key =
        support::with_context("failed to read terminal event", [&] { return console.read(); });
    if (key && key->kind != tui::KeyKind::Release) {
      app.handle_key(*key);
    }
  }
}

/// Raw mode off, alternate screen left, cursor shown; stops at the first
/// failure.
void tear_down(Console& console) {
  support::with_context("could not disable raw mode", [&] { console.disable_raw_mode(); });
  support::with_context("could not leave alternate screen",
                        [&] { console.write_flush(tui::kLeaveAlternateScreen); });
  support::with_context("could not restore cursor", [&] { console.write_flush(tui::kShowCursor); });
  console.cursor_restored();
}

/// Releases the drawing surface on every way out of the road.
class SurfaceGuard {
 public:
  explicit SurfaceGuard(Console& console) : console_(console) {}
  SurfaceGuard(const SurfaceGuard&) = delete;
  SurfaceGuard& operator=(const SurfaceGuard&) = delete;
  ~SurfaceGuard() { console_.release_surface(); }

 private:
  Console& console_;
};

/// The console over the process's own terminal.
class TerminalConsole final : public Console {
 public:
  void enable_raw_mode() override {
    // A signal that comes meanwhile waits until the terminal can be given
    // back on it.
    const support::BlockedSignal held(support::kTerminalSignals);
    give_back_.emplace(tty_.enable_raw_mode(), STDOUT_FILENO);
  }
  void disable_raw_mode() override {
    if (give_back_) {
      give_back_->release();
    }
    tty_.disable_raw_mode();
  }
  void write_flush(std::string_view bytes) override {
    out_.write(bytes);
    out_.flush();
  }
  void create_surface() override {
    surface_ = std::make_unique<tui::Terminal>(out_, [this] { return tty_.size(); });
  }
  void draw(const app::App& app) override {
    if (give_back_ && give_back_->take_retaken()) {
      surface_->forget_screen();
    }
    surface_->draw([&app](tui::Frame& frame) { render(frame, app); });
  }
  bool poll(std::chrono::milliseconds timeout) override { return input().poll(timeout); }
  std::optional<tui::KeyEvent> read() override { return input().read(); }
  void cursor_restored() override {
    surface_->forget_hidden_cursor();
    give_back_.reset();
  }
  void release_surface() noexcept override { surface_.reset(); }

 private:
  tui::Input& input() {
    if (!input_) {
      input_.emplace(tty_.input_fd());
    }
    return *input_;
  }

  tui::Tty tty_;
  /// From raw mode on until the teardown is complete.
  std::optional<tui::SignalGuard> give_back_;
  tui::FdSink out_{STDOUT_FILENO};
  std::unique_ptr<tui::Terminal> surface_;
  std::optional<tui::Input> input_;
};

}  // namespace

std::unique_ptr<Console> terminal_console() { return std::make_unique<TerminalConsole>(); }

void run_interactive(app::App& app, Console& console) {
  set_up(console);
  SurfaceGuard surface(console);

  std::exception_ptr loop_error;
  try {
    run_loop(app, console);
  } catch (...) {
    loop_error = std::current_exception();
  }

  std::exception_ptr teardown_error;
  try {
    tear_down(console);
  } catch (...) {
    teardown_error = std::current_exception();
  }

  if (loop_error) {
    std::rethrow_exception(loop_error);
  }
  if (teardown_error) {
    try {
      std::rethrow_exception(teardown_error);
    } catch (...) {
      support::rethrow_with_context("failed to restore the terminal");
    }
  }
}

}  // namespace ui
