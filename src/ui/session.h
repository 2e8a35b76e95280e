#pragma once
// The interactive road: putting the terminal into full-screen mode, the
// event loop, and giving the terminal back.
//
// Everything the road does to the terminal goes through `Console`, so the
// loop and its error rules can be driven by a scripted console in tests.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "tui/event.h"
#include "tui/terminal.h"

namespace ui {

/// Longest wait for a terminal event in one pass of the loop.
inline constexpr std::chrono::milliseconds kPollTimeout{200};

/// The terminal as the interactive road uses it. Every operation but
/// `release_surface` throws on failure.
class Console {
 public:
  virtual ~Console() = default;

  /// Switches raw mode on (standard input, else the controlling terminal).
  virtual void enable_raw_mode() = 0;
  /// Restores the settings saved by `enable_raw_mode`.
  virtual void disable_raw_mode() = 0;
  /// Writes `bytes` to standard output and flushes it.
  virtual void write_flush(std::string_view bytes) = 0;
  /// Creates the full-screen drawing surface at the terminal's current size.
  virtual void create_surface() = 0;
  /// Draws one whole frame of `app` with `ui::render`.
  virtual void draw(const app::App& app) = 0;
  /// Waits at most `timeout` for an input event; true when one is ready.
  virtual bool poll(std::chrono::milliseconds timeout) = 0;
  /// Reads one input event: the key event, or none for any other event
  /// (resize, focus, mouse, paste).
  virtual std::optional<tui::KeyEvent> read() = 0;
  /// Tells the surface that the cursor is shown again, so releasing it
  /// writes nothing more.
  virtual void cursor_restored() = 0;
  /// Releases the surface; while it still has the cursor hidden it shows it
  /// again (a failure of that is reported on standard error, never thrown).
  virtual void release_surface() noexcept = 0;
};

/// The real terminal: raw mode on standard input (else the controlling
/// terminal), output to standard output, keys read with a short escape
/// time-out.
std::unique_ptr<Console> terminal_console();

/// Runs the whole interactive road on `console`: set-up, the event loop until
/// `app.should_quit`, then the teardown. Throws the error that ends the road:
/// a set-up error under "failed to initialize the terminal", the loop's error,
/// or a teardown error under "failed to restore the terminal".
void run_interactive(app::App& app, Console& console);

}  // namespace ui
