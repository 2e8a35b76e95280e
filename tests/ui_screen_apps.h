/*
 * Builds App values for screen tests and renders them into an off-screen buffer for text and
 * colour checks. demo_app wires a host whose discovery, worker-spawn and reboot callbacks all
 * throw std::logic_error, so a test that reaches any of them fails instead of touching the
 * machine. screen_app starts from that App and sets the fields each screen reads, using edge-case
 * data such as padded or blank disk models, long names and multi-byte passwords. A test calls
 * screen_app (or edits its result), then draw, then trimmed_rows to compare whole rows as strings.
 */
#pragma once
// App states for the screen tests, one per screen, and drawing an App into
// an off-screen buffer.

#include <string>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"
#include "tui/buffer.h"
#include "tui/frame.h"
#include "ui/ui.h"

namespace ui_testing {

/// An App on the demonstration snapshot whose host must never be used.
inline app::App demo_app(bool dry_run = true) {
  // Throwing std::logic_error makes any use of the host a test failure; drawing a screen must only
  // read App state.
  app::Host host;
  host.discover = []() -> model::DiscoverySnapshot {
    throw std::logic_error("a screen test asked for discovery");
  };
  host.spawn = [](executor::InstallRequest) -> runner::EventReceiver {
    throw std::logic_error("a screen test started a worker");
  };
  host.reboot_installed_system = [](const std::string&, bool) {
    throw std::logic_error("a screen test asked for a reboot");
  };
  // dry_run defaults to true, which the Confirm screen shows as its dry-run notice.
  return app::App(discovery::demo_snapshot(), dry_run, host);
}

/// The App each full-screen test draws: one state per screen that shows
/// the screen's texts, fall-backs and colours.
inline app::App screen_app(app::Screen screen) {
  app::App app = demo_app();
  // The screen is set after construction, so the demo snapshot and defaults stay in place and only
  // the cases below add to them.
  app.screen = screen;
  switch (screen) {
    case app::Screen::Welcome:
      break;
    case app::Screen::Preflight:
      // One check per status, so Pass, Warn and Fail each get a row for the colour test.
      app.snapshot.checks = {
          {"Administrator privileges", "running as root", model::CheckStatus::Pass},
          {"Memory", "3.5 GiB (8 GiB recommended)", model::CheckStatus::Warn},
          {"Firmware mode", "legacy BIOS; UEFI required", model::CheckStatus::Fail},
      };
      break;
    case app::Screen::Storage: {
      model::DiskInfo spare;
      spare.path = "/dev/sdb";
      // Spaces around the model are trimmed in the drawn row, which shows the model text without
      // them.
      spare.model = "  Spare Disk  ";
      // One byte below 1 TiB, so the size column stays in GiB and reads "1024.0 GiB" instead of
      // switching unit.
      spare.size_bytes = (1ULL << 40) - 1;
      spare.transport = "sata";
      model::DiskInfo blank;
      blank.path = "/dev/sdc";
      // An all-blank model drops the model text, so only the path is drawn.
      blank.model = "   ";
      blank.size_bytes = 1ULL << 30;
      blank.transport = "usb";
      // Marks the disk ineligible; its row shows "in use".
      blank.read_only = true;
      app.snapshot.disks.push_back(spare);
      app.snapshot.disks.push_back(blank);
      break;
    }
    case app::Screen::Network:
      // The name is wider than the name column, so the expected row shows it running straight into
      // the bus column.
      app.snapshot.network.interfaces.push_back({"wlx00c0ca123456ab", true, true});
      app.copy_live_config = false;
      break;
    case app::Screen::System:
      app.user_name = "alice";
      // Four characters but more bytes in UTF-8; the expected row shows four bullets.
      app.root_password = support::Secret("pä€😀");
      app.user_password = support::Secret("pw");
      app.focused_field = app::SystemField::RootPassword;
      app.grant_sudo = false;
      break;
    case app::Screen::Review:
      app.user_name = "alice";
      break;
    case app::Screen::Confirm:
      app.confirmation_input = "ERASE /dev/nv";
      break;
    case app::Screen::Install:
      // The step index is shown plus one: 2 of 14 draws "Step 3 of 14".
      app.current_step = app::StepProgress{"Partition the disk", 2, 14};
      app.current_command = "sgdisk --zap-all /dev/nvme0n1";
      // Thirty lines overflow the output box, which then shows only the newest lines (15 to 30 on
      // Install).
      for (int i = 1; i <= 30; ++i) {
        app.output_lines.push_back("  output line " + std::to_string(i));
      }
      break;
    case app::Screen::Finish:
      app.outcome = app::InstallOutcome{
          "step 3 of 14 (Partition the disk) failed: sgdisk exited with status 4"};
      app.log_path = "/tmp/ondrix-installer.log";
      for (int i = 1; i <= 30; ++i) {
        app.output_lines.push_back("  output line " + std::to_string(i));
      }
      app.output_scroll = 2;
      break;
  }
  return app;
}

/// Draws `app` into a fresh off-screen buffer of `width` x `height`.
inline tui::Buffer draw(const app::App& app, std::uint16_t width = 100, std::uint16_t height = 34) {
  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  tui::Frame frame(buffer);
  ui::render(frame, app);
  return buffer;
}

/// The rows of `buffer` without their trailing blanks.
inline std::vector<std::string> trimmed_rows(const tui::Buffer& buffer) {
  std::vector<std::string> rows = buffer.rows();
  for (auto& row : rows) {
    // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
    // is erased to an empty string.
    row.erase(row.find_last_not_of(' ') + 1);
  }
  return rows;
}

}  // namespace ui_testing
