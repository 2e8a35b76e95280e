// The frame at other sizes, the footer's status line, the shared panel and
// centring rules, the log window, and the fall-back texts of the screens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/palette.h"
#include "ui/ui.h"
#include "ui_screen_apps.h"

namespace {

using app::Screen;
using ui_testing::demo_app;
using ui_testing::draw;
using ui_testing::screen_app;
using ui_testing::trimmed_rows;
namespace palette = ui::palette;

/// The text of the cells x0..x1 (exclusive) of row `y`.
std::string cells(const tui::Buffer& buffer, std::uint16_t y, std::uint16_t x0, std::uint16_t x1) {
  std::string text;
  for (std::uint16_t x = x0; x < x1; ++x) {
    text += buffer.cell(x, y).symbol;
  }
  return text;
}

/// The content area's rows of a 100-column frame: columns 21 to 99, without
/// trailing blanks.
std::vector<std::string> content_rows(const tui::Buffer& buffer) {
  std::vector<std::string> rows;
  for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
    std::string row = cells(buffer, y, 21, 100);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

/// A panel row with `text` inside, 78 columns wide.
std::string panel_row(const std::string& text = "", std::size_t text_chars = 0) {
  return "│ " + text + std::string(75 - (text_chars ? text_chars : text.size()), ' ') + "│";
}

TEST(UiFrame, SidebarFromABodyOf76Columns) {
  app::App app = demo_app();
  app.screen = Screen::Preflight;
  const auto narrow = trimmed_rows(draw(app, 75, 34));
  EXPECT_EQ(narrow[4], " Preflight checks");
  EXPECT_EQ(narrow[5], " Confirm the live environment is ready before choosing a disk.");
  for (const auto& row : narrow) {
    EXPECT_EQ(row.find("Welcome"), std::string::npos) << row;
  }
  const auto wide = trimmed_rows(draw(app, 76, 34));
  EXPECT_EQ(wide[3], "                   │");
  EXPECT_EQ(wide[4], " ●  Welcome        │ Preflight checks");
  // The content part is 56 columns, drawn 54 wide from column 21.
  EXPECT_EQ(wide[5], " ◆  Preflight      │ Confirm the live environment is ready before choosing");
  EXPECT_EQ(wide[6], " ○  Storage        │ a disk.");
}

TEST(UiFrame, TooSmallTerminalKeepsEveryPartInItsArea) {
  // 80x24: a body of 18 rows, a content area of 58x16, less than the
  // System screen's 24 rows.
  std::string rule;
  for (int i = 0; i < 80; ++i) {
    rule += "─";
  }
  for (int s = 0; s < 9; ++s) {
    app::App app = screen_app(static_cast<Screen>(s));
    SCOPED_TRACE("screen " + std::to_string(s + 1));
    const tui::Buffer buffer = draw(app, 80, 24);
    const auto rows = trimmed_rows(buffer);
    EXPECT_EQ(rows[0], "  ◆ ONDRIX  guided installer" + std::string(45, ' ') +
                           std::to_string(s + 1) + " / 9");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], rule);
    EXPECT_EQ(rows[21], rule);
    EXPECT_EQ(rows[22], "  " + std::string(ui::footer_hint(app)));
    EXPECT_EQ(rows[23], "");
    // The sidebar, its edge and the one-cell inset around the content stay
    // untouched by the screen.
    for (std::uint16_t y = 3; y < 21; ++y) {
      EXPECT_EQ(cells(buffer, y, 19, 21), "│ ") << "row " << y;
      EXPECT_EQ(cells(buffer, y, 79, 80), " ") << "row " << y;
    }
    EXPECT_EQ(cells(buffer, 3, 20, 80), std::string(60, ' '));
    EXPECT_EQ(cells(buffer, 20, 20, 80), std::string(60, ' '));
  }
  // Far too small: nothing breaks.
  for (const auto& [w, h] :
       std::vector<std::pair<std::uint16_t, std::uint16_t>>{{20, 8}, {3, 3}, {1, 1}, {0, 0}}) {
    for (int s = 0; s < 9; ++s) {
      const tui::Buffer buffer = draw(screen_app(static_cast<Screen>(s)), w, h);
      EXPECT_EQ(buffer.area(), (tui::Rect{0, 0, w, h}));
    }
  }
}

TEST(UiFrame, CounterEndsInTwoBlanks) {
  app::App app = screen_app(Screen::Welcome);
  EXPECT_EQ(cells(draw(app), 0, 90, 100), "   1 / 9  ");
  app = screen_app(Screen::Finish);
  EXPECT_EQ(cells(draw(app), 0, 90, 100), "   9 / 9  ");
}

TEST(UiFrame, StatusMessageReplacesTheHint) {
  app::App app = demo_app();
  app.screen = Screen::Preflight;
  app.status_message = "Resolve failed checks before continuing.";
  const tui::Buffer buffer = draw(app);
  EXPECT_EQ(trimmed_rows(buffer)[32], "  !  Resolve failed checks before continuing.");
  EXPECT_EQ(buffer.style_at(2, 32).foreground, palette::kAmber);
  EXPECT_TRUE(buffer.cell(2, 32).has(tui::Attr::Bold));
  EXPECT_EQ(buffer.style_at(5, 32).foreground, palette::kForeground);
  EXPECT_FALSE(buffer.cell(5, 32).has(tui::Attr::Bold));
  // The next key clears the status, and the hint is back.
  app.handle_key(tui::KeyEvent::key(tui::KeyCode::Left));
  EXPECT_EQ(trimmed_rows(draw(app))[32], "  Enter continue   r refresh   Esc back   q quit");
}

TEST(UiFrame, PanelWithAnEmptyTitle) {
  tui::Buffer buffer(tui::Rect{0, 0, 8, 3});
  ui::panel("").render(buffer.area(), buffer);
  EXPECT_EQ(buffer.rows(), (std::vector<std::string>{"╭  ────╮", "│      │", "╰──────╯"}));
  EXPECT_EQ(buffer.style_at(3, 1).background, palette::kPanelBackground);
  EXPECT_EQ(buffer.style_at(0, 0).background, palette::kPanelBackground);
}

TEST(UiFrame, CenteredRect) {
  struct Case {
    tui::Rect area;
    std::uint16_t width, height;
    tui::Rect expected;
  };
  const Case cases[] = {
      {{21, 4, 78, 26}, 72, 18, {24, 8, 72, 18}},
      {{0, 0, 75, 20}, 72, 18, {1, 1, 72, 18}},  // odd spare cells fall right and down
      {{5, 5, 40, 10}, 72, 18, {5, 5, 40, 10}},  // smaller than the largest: the area
      {{0, 0, 0, 0}, 72, 18, {0, 0, 0, 0}},
      {{65530, 65532, 10, 10}, 78, 17, {65530, 65532, 5, 3}},  // ends at 65535
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::centered_rect(c.area, c.width, c.height), c.expected);
  }
}

/// The rows of a log panel of `height` rows over ten output lines.
std::vector<std::string> log_rows(std::uint64_t scroll, std::uint16_t height = 6) {
  app::App app = demo_app();
  for (int i = 1; i <= 10; ++i) {
    app.output_lines.push_back("line " + std::to_string(i));
  }
  app.output_scroll = scroll;
  tui::Buffer buffer(tui::Rect{0, 0, 40, height});
  tui::Frame frame(buffer);
  ui::render_log(frame, buffer.area(), app);
  return trimmed_rows(buffer);
}

TEST(UiFrame, LogWindow) {
  const std::string bottom = "╰" + [] {
    std::string rule;
    for (int i = 0; i < 38; ++i) {
      rule += "─";
    }
    return rule;
  }() + "╯";
  const auto row = [](const std::string& text) {
    return "│ " + text + std::string(37 - text.size(), ' ') + "│";
  };
  const auto top = [](const std::string& title, std::size_t title_chars) {
    std::string line = "╭ " + title + " ";
    for (std::size_t i = title_chars + 2; i < 38; ++i) {
      line += "─";
    }
    return line + "╮";
  };
  EXPECT_EQ(log_rows(0),
            (std::vector<std::string>{top("STDOUT / STDERR", 15), row("line 7"), row("line 8"),
                                      row("line 9"), row("line 10"), bottom}));
  const std::string scrolled = top("STDOUT / STDERR  ·  SCROLLED", 28);
  EXPECT_EQ(log_rows(3), (std::vector<std::string>{scrolled, row("line 4"), row("line 5"),
                                                   row("line 6"), row("line 7"), bottom}));
  for (std::uint64_t scroll : {10ULL, 11ULL, ~0ULL}) {
    EXPECT_EQ(log_rows(scroll),
              (std::vector<std::string>{scrolled, row(""), row(""), row(""), row(""), bottom}));
  }
  // A panel of one row has no window at all.
  EXPECT_EQ(log_rows(0, 1).size(), 1U);
}

TEST(UiFrame, NetworkFallBacks) {
  app::App app = demo_app();
  app.screen = Screen::Network;
  app.snapshot.network = {};
  tui::Buffer buffer = draw(app);
  auto rows = content_rows(buffer);
  EXPECT_EQ(rows[9], panel_row("No network interfaces discovered."));
  EXPECT_EQ(buffer.style_at(23, 9).foreground, palette::kAmber);
  EXPECT_EQ(rows[10], panel_row());
  EXPECT_EQ(rows[22], panel_row("Detected  offline via no default route"));
  EXPECT_EQ(rows[26], panel_row("IWD profiles: no saved IWD profiles"));

  // A route naming no listed interface: a wireless interface that is up wins.
  app.snapshot.network.interfaces = {{"eth0", false, true}, {"wlan0", true, true}};
  app.snapshot.network.default_route = "wg0";
  rows = content_rows(draw(app));
  EXPECT_EQ(rows[22], panel_row("Detected  Wi-Fi via wg0"));
  // A default route to a wireless interface that is down is still Wi-Fi.
  app.snapshot.network.interfaces = {{"eth0", false, true}, {"wlan0", true, false}};
  app.snapshot.network.default_route = "wlan0";
  rows = content_rows(draw(app));
  EXPECT_EQ(rows[22], panel_row("Detected  Wi-Fi via wlan0"));
}

TEST(UiFrame, DiskTableNeverScrollsToTheSelection) {
  app::App app = demo_app();
  app.screen = Screen::Storage;
  app.snapshot.disks.clear();
  for (int i = 0; i < 30; ++i) {
    model::DiskInfo disk;
    disk.path = "/dev/vd" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    disk.size_bytes = 1ULL << 34;
    app.snapshot.disks.push_back(disk);
  }
  app.selected_disk = 29;
  const auto rows = content_rows(draw(app));
  // Header on row 9, then the first fifteen disks up to the panel's bottom.
  EXPECT_EQ(rows[10].rfind("│     /dev/vda0 ", 0), 0U) << rows[10];
  EXPECT_EQ(rows[24].rfind("│     /dev/vdo14 ", 0), 0U) << rows[24];
  EXPECT_EQ(rows[25].rfind("╰", 0), 0U) << rows[25];
  for (const auto& row : rows) {
    EXPECT_EQ(row.find("◆"), std::string::npos) << row;
  }
}

TEST(UiFrame, ReviewWithoutAPlan) {
  app::App app = screen_app(Screen::Review);
  app.selected_disk = 7;  // names no listed disk
  const tui::Buffer buffer = draw(app);
  const auto rows = content_rows(buffer);
  std::string top = "╭ PLAN ERROR ";
  for (int i = 0; i < 64; ++i) {
    top += "─";
  }
  EXPECT_EQ(rows[8], top + "╮");
  EXPECT_EQ(rows[9], panel_row("No eligible disk selected."));
  EXPECT_EQ(buffer.style_at(23, 9).foreground, palette::kRed);
  for (std::size_t y = 10; y < 25; ++y) {
    EXPECT_EQ(rows[y], panel_row());
  }
}

TEST(UiFrame, ReviewRowsFollowThePlan) {
  app::App app = screen_app(Screen::Review);
  app.user_name.clear();  // root only: no sudo, whatever grant_sudo says
  app.grant_sudo = true;
  app.save_log = false;
  // Wireless uplink with copying on: the profiles are carried.
  app.snapshot.network.default_route = "wlp5s0";
  auto rows = trimmed_rows(draw(app));
  EXPECT_NE(
      rows[13].find("│ System           hostname ondrix · user root only · /usr/bin/zivarizar "),
      std::string::npos);
  EXPECT_NE(rows[16].find("│ Network          Wi-Fi · copy config: yes · profiles: Workshop WiFi "),
            std::string::npos);
  EXPECT_NE(rows[17].find("│ Privileges       sudo for user: no · save log: no "),
            std::string::npos);
  app.copy_live_config = false;
  rows = trimmed_rows(draw(app));
  EXPECT_NE(rows[16].find("│ Network          Wi-Fi · copy config: no · profiles: none "),
            std::string::npos);
}

TEST(UiFrame, ConfirmWithoutADiskOrDryRun) {
  app::App app = ui_testing::demo_app(false);
  app.screen = Screen::Confirm;
  app.selected_disk.reset();
  const auto rows = content_rows(draw(app));
  EXPECT_NE(rows[14].find("Type exactly:  ERASE <no disk>"), std::string::npos) << rows[14];
  EXPECT_EQ(rows[18], panel_row());  // an empty input box
  for (std::size_t y = 20; y < 31; ++y) {
    EXPECT_EQ(rows[y], "");  // no dry-run line
  }
}

TEST(UiFrame, InstallBeforeAnyEvent) {
  app::App app = demo_app();
  app.screen = Screen::Install;
  const auto rows = content_rows(draw(app));
  EXPECT_EQ(rows[5], panel_row("Preparing installation worker…", 30));
  EXPECT_EQ(rows[7], panel_row("COMMAND"));
  EXPECT_EQ(rows[8], panel_row("Waiting for the next command…", 29));
}

}  // namespace
