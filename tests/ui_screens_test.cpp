// Every screen drawn from a given App into an off-screen buffer of 100x34,
// compared row by row with its literal text, and the colours that carry
// meaning.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers/text.h"
#include "ui/palette.h"
#include "ui/ui.h"
#include "ui_screen_apps.h"

namespace {

using app::Screen;
using ui_testing::draw;
using ui_testing::screen_app;
using ui_testing::trimmed_rows;
using test_text::repeated;
namespace palette = ui::palette;

// One rule cell per column of the 100-column frame; split across two literals only to keep the
// source line short.
const std::string kRule =
    "────────────────────────────────────────────────────────────────────────────────────────────"
    "────────";

/// A whole 100x34 frame: the header with `counter`, the 28 body rows, the
/// footer with `footer`.
std::vector<std::string> frame_rows(const std::string& counter,
                                    const std::vector<std::string>& body,
                                    const std::string& footer) {
  // This header text is 28 columns wide; the padding below counts it as 28, not by its byte
  // length, because "◆" takes several bytes.
  std::string header = "  ◆ ONDRIX  guided installer";
  // Pads so the counter ends two columns before the right edge; for "3 / 9" that is 100 - 28 - 5 -
  // 2 = 65 spaces, putting the counter at column 93, where FrameColours reads it. counter.size()
  // counts bytes, which equal columns only for ASCII counters.
  header.append(100 - 28 - counter.size() - 2, ' ');
  header += counter;
  // Rows 0 to 2 are header, blank and rule; the 28 body rows become rows 3 to 30; then come the
  // rule at 31, the footer indented by two at 32 and a blank row 33, for 34 rows in all.
  std::vector<std::string> rows = {header, "", kRule};
  rows.insert(rows.end(), body.begin(), body.end());
  rows.insert(rows.end(), {kRule, "  " + footer, ""});
  return rows;
}

// Pairs a screen with its expected body rows; the header and footer are derived from the screen's
// number.
struct ScreenCase {
  Screen screen;
  std::vector<std::string> body;
};

// The body rows (rows 3 to 30) of each screen, drawn from `screen_app`.
// clang-format off
const ScreenCase kScreens[] = {
    {Screen::Welcome,
     {
        "                   │",
        " ◆  Welcome        │",
        " ○  Preflight      │",
        " ○  Storage        │",
        " ○  Network        │",
        " ○  System         │    ╭ WELCOME ─────────────────────────────────────────────────────────────╮",
        " ○  Review         │    │                                                                      │",
        " ○  Confirm        │    │                         Install Ondrix Linux                         │",
        " ○  Install        │    │                                                                      │",
        " ○  Finish         │    │        A focused UEFI installation with ZFS, Limine, Booster,        │",
        "                   │    │            and ZivarIzar. No profiles, no mystery presets.           │",
        "                   │    │                                                                      │",
        "                   │    │    Packages  base · zfs · limine · linux-firmware · network client   │",
        "                   │    │                    Storage   1 GiB ESP + ZFS root                    │",
        "                   │    │                                                                      │",
        "                   │    │            Nothing is modified while you review the plan.            │",
        "                   │    │                                                                      │",
        "                   │    │                                                                      │",
        "                   │    │                                                                      │",
        "                   │    │                                                                      │",
        "                   │    │                                                                      │",
        "                   │    │                                                                      │",
        "                   │    ╰──────────────────────────────────────────────────────────────────────╯",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Preflight,
     {
        "                   │",
        " ●  Welcome        │ Preflight checks",
        " ◆  Preflight      │ Confirm the live environment is ready before choosing a disk.",
        " ○  Storage        │",
        " ○  Network        │",
        " ○  System         │ ╭ LIVE SYSTEM ───────────────────────────────────────────────────────────────╮",
        " ○  Review         │ │ PASS    Administrator privileges   running as root                         │",
        " ○  Confirm        │ │ WARN    Memory                     3.5 GiB (8 GiB recommended)             │",
        " ○  Install        │ │ FAIL    Firmware mode              legacy BIOS; UEFI required              │",
        " ○  Finish         │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Storage,
     {
        "                   │",
        " ●  Welcome        │ Choose the installation disk",
        " ●  Preflight      │ The selected disk will eventually be repartitioned. Mounted disks cannot be",
        " ◆  Storage        │ selected.",
        " ○  Network        │",
        " ○  System         │ ╭ BLOCK DEVICES ─────────────────────────────────────────────────────────────╮",
        " ○  Review         │ │     DISK                              SIZE         BUS        STATE        │",
        " ○  Confirm        │ │ ◆   Ondrix NVMe 1TB  (/dev/nvme0n1)   1.0 TiB      nvme       available    │",
        " ○  Install        │ │     Live USB  (/dev/sda)              32.0 GiB     usb        in use       │",
        " ○  Finish         │ │     Spare Disk  (/dev/sdb)            1024.0 GiB   sata       available    │",
        "                   │ │     /dev/sdc                          1.0 GiB      usb        in use       │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Network,
     {
        "                   │",
        " ●  Welcome        │ Carry network settings forward",
        " ●  Preflight      │ The live ISO already handles dhcpcd and iwctl; the installer can preserve that",
        " ●  Storage        │ work.",
        " ◆  Network        │",
        " ○  System         │ ╭ INTERFACES ────────────────────────────────────────────────────────────────╮",
        " ○  Review         │ │ enp4s0        wired     connected                                          │",
        " ○  Confirm        │ │ wlp5s0        Wi-Fi     down                                               │",
        " ○  Install        │ │ wlx00c0ca123456abWi-Fi     connected                                       │",
        " ○  Finish         │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ TARGET CONFIGURATION ──────────────────────────────────────────────────────╮",
        "                   │ │ Detected  Ethernet via enp4s0                                              │",
        "                   │ │ [ ] Copy live network configuration                                        │",
        "                   │ │ Copies the matching live configuration, then enables services with         │",
        "                   │ │ moriv-service.                                                             │",
        "                   │ │ IWD profiles: Workshop WiFi                                                │",
        "                   │ │ Wi-Fi credentials are never displayed or written to logs.                  │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
     }},
    {Screen::System,
     {
        "                   │",
        " ●  Welcome        │ Name the system",
        " ●  Preflight      │ Create an optional daily user and set credentials for the installed system.",
        " ●  Storage        │",
        " ●  Network        │",
        " ◆  System         │ ╭ Hostname ──────────────────────────────────────────────────────────────────╮",
        " ○  Review         │ │ ondrix                                                                     │",
        " ○  Confirm        │ ╰────────────────────────────────────────────────────────────────────────────╯",
        " ○  Install        │ ╭ User name (optional) ──────────────────────────────────────────────────────╮",
        " ○  Finish         │ │ alice                                                                      │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ Root password ─────────────────────────────────────────────────────────────╮",
        "                   │ │ ••••                                                                       │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ User password ─────────────────────────────────────────────────────────────╮",
        "                   │ │ ••                                                                         │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ Grant sudo permission ─────────────────────────────────────────────────────╮",
        "                   │ │ [ ] disabled                                                               │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ Save sanitized install log ────────────────────────────────────────────────╮",
        "                   │ │ [×] enabled                                                                │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ Passwords may be any non-empty length. Leave the user name empty for a",
        "                   │ root-only install.",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Review,
     {
        "                   │",
        " ●  Welcome        │ Review the install plan",
        " ●  Preflight      │ Confirm every target and setting before arming the destructive executor.",
        " ●  Storage        │",
        " ●  Network        │",
        " ●  System         │ ╭ INSTALLATION PLAN ─────────────────────────────────────────────────────────╮",
        " ◆  Review         │ │ Disk             /dev/disk/by-id/nvme-Ondrix_Demo_1 · 1.0 TiB              │",
        " ○  Confirm        │ │ Partitioning     GPT · 1 GiB FAT32 ESP · remaining space ZFS               │",
        " ○  Install        │ │ ZFS              pool ondrix · dataset ondrix/ROOT/default                 │",
        " ○  Finish         │ │ Packages         base, zfs, limine, linux-firmware, dhcpcd, intel-ucode    │",
        "                   │ │ System           hostname ondrix · user alice · /usr/bin/zivarizar         │",
        "                   │ │ Initramfs        Booster · enable_zfs: true · pool cache embedded          │",
        "                   │ │ Boot             Limine · init=/usr/bin/zivarizar                          │",
        "                   │ │ Network          Ethernet · copy config: yes · profiles: none              │",
        "                   │ │ Privileges       sudo for user: yes · save log: yes                        │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Confirm,
     {
        "                   │",
        " ●  Welcome        │",
        " ●  Preflight      │",
        " ●  Storage        │",
        " ●  Network        │",
        " ●  System         │ ╭ DESTRUCTIVE CONFIRMATION ──────────────────────────────────────────────────╮",
        " ●  Review         │ │                       This is the point of no return.                      │",
        " ◆  Confirm        │ │                                                                            │",
        " ○  Install        │ │   The selected disk will be wiped, repartitioned, and replaced with a new  │",
        " ○  Finish         │ │                               Ondrix system.                               │",
        "                   │ │                                                                            │",
        "                   │ │                      Type exactly:  ERASE /dev/nvme0n1                     │",
        "                   │ │                                                                            │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ Confirmation ──────────────────────────────────────────────────────────────╮",
        "                   │ │ ERASE /dev/nv                                                              │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │            DRY RUN — commands and writes will be shown but skipped.",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
        "                   │",
     }},
    {Screen::Install,
     {
        "                   │",
        " ●  Welcome        │ ╭ INSTALLING ────────────────────────────────────────────────────────────────╮",
        " ●  Preflight      │ │ Step 3 of 14  ·  Partition the disk                                        │",
        " ●  Storage        │ │                                                                            │",
        " ●  Network        │ │ COMMAND                                                                    │",
        " ●  System         │ │ sgdisk --zap-all /dev/nvme0n1                                              │",
        " ●  Review         │ │                                                                            │",
        " ●  Confirm        │ │                                                                            │",
        " ◆  Install        │ ╰────────────────────────────────────────────────────────────────────────────╯",
        " ○  Finish         │ ╭ STDOUT / STDERR ───────────────────────────────────────────────────────────╮",
        "                   │ │   output line 15                                                           │",
        "                   │ │   output line 16                                                           │",
        "                   │ │   output line 17                                                           │",
        "                   │ │   output line 18                                                           │",
        "                   │ │   output line 19                                                           │",
        "                   │ │   output line 20                                                           │",
        "                   │ │   output line 21                                                           │",
        "                   │ │   output line 22                                                           │",
        "                   │ │   output line 23                                                           │",
        "                   │ │   output line 24                                                           │",
        "                   │ │   output line 25                                                           │",
        "                   │ │   output line 26                                                           │",
        "                   │ │   output line 27                                                           │",
        "                   │ │   output line 28                                                           │",
        "                   │ │   output line 29                                                           │",
        "                   │ │   output line 30                                                           │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
     }},
    {Screen::Finish,
     {
        "                   │",
        " ●  Welcome        │ ╭ RESULT ────────────────────────────────────────────────────────────────────╮",
        " ●  Preflight      │ │                             Installation failed                            │",
        " ●  Storage        │ │                                                                            │",
        " ●  Network        │ │    step 3 of 14 (Partition the disk) failed: sgdisk exited with status 4   │",
        " ●  System         │ │                                                                            │",
        " ●  Review         │ │                   Log saved to  /tmp/ondrix-installer.log                  │",
        " ●  Confirm        │ │                                                                            │",
        " ●  Install        │ │                                                                            │",
        " ◆  Finish         │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │ ╭ STDOUT / STDERR  ·  SCROLLED ──────────────────────────────────────────────╮",
        "                   │ │   output line 14                                                           │",
        "                   │ │   output line 15                                                           │",
        "                   │ │   output line 16                                                           │",
        "                   │ │   output line 17                                                           │",
        "                   │ │   output line 18                                                           │",
        "                   │ │   output line 19                                                           │",
        "                   │ │   output line 20                                                           │",
        "                   │ │   output line 21                                                           │",
        "                   │ │   output line 22                                                           │",
        "                   │ │   output line 23                                                           │",
        "                   │ │   output line 24                                                           │",
        "                   │ │   output line 25                                                           │",
        "                   │ │   output line 26                                                           │",
        "                   │ │   output line 27                                                           │",
        "                   │ │   output line 28                                                           │",
        "                   │ ╰────────────────────────────────────────────────────────────────────────────╯",
        "                   │",
     }},
};
// clang-format on

const char* const kHints[] = {
    "Enter begin   q quit",
    "Enter continue   r refresh   Esc back   q quit",
    "↑/↓ select   Enter continue   Esc back   q quit",
    "Space toggle copy   Enter continue   Esc back   q quit",
    "Tab next field   Enter next/continue   Esc back   Ctrl-C quit",
    "Enter arm installation   Esc back   q quit",
    "Type phrase   Enter install   Esc back",
    "↑/↓ scroll output   End follow output",
    "s return to shell   ↑/↓ scroll output",  // the Finish case is a failed run
};

// Each screen's number is its enumerator value plus one, so this relies on Screen listing the nine
// screens in this order starting at zero; the same number picks the counter text and the footer
// hint from kHints.
TEST(UiScreens, EachScreenDrawsItsTextRowByRow) {
  for (const auto& c : kScreens) {
    const int number = static_cast<int>(c.screen) + 1;
    // The trace names the screen, so a failing row comparison says which table entry it came from.
    SCOPED_TRACE("screen " + std::to_string(number));
    // ASSERT stops this test on a table entry of the wrong length, so a short entry is not
    // reported as a whole-screen mismatch.
    ASSERT_EQ(c.body.size(), 28U);
    const auto expected = frame_rows(std::to_string(number) + " / 9", c.body, kHints[number - 1]);
    // Rows are compared after trailing blanks are trimmed, so the table entries can leave out the
    // padding to column 100.
    EXPECT_EQ(trimmed_rows(draw(screen_app(c.screen))), expected);
  }
}

/// The colour and boldness of the cell at (`x`, `y`).
struct Look {
  // An empty foreground or background means that colour is not checked; boldness is always
  // checked.
  std::optional<tui::Color> foreground;
  std::optional<tui::Color> background;
  bool bold = false;
};

// Compares the resolved style at a cell with the expected look, checking only the colours the look
// sets; boldness comes from the cell's own attributes.
void expect_look(const tui::Buffer& buffer, std::uint16_t x, std::uint16_t y, const Look& look) {
  const tui::Style style = buffer.style_at(x, y);
  // The trace shows the cell's coordinates and symbol, so a colour failure names the character
  // that was checked.
  SCOPED_TRACE("cell " + std::to_string(x) + "," + std::to_string(y) + " '" +
               buffer.cell(x, y).symbol + "'");
  if (look.foreground) {
    EXPECT_EQ(style.foreground, look.foreground);
  }
  if (look.background) {
    EXPECT_EQ(style.background, look.background);
  }
  EXPECT_EQ(buffer.cell(x, y).has(tui::Attr::Bold), look.bold);
}

/// Column of the first occurrence of `text` in row `y`, counted in cells.
std::uint16_t column_of(const tui::Buffer& buffer, std::uint16_t y, const std::string& text) {
  // Tries each start column and joins the symbols of the cells from there until at least as many
  // bytes as text are collected; a multi-byte symbol counts all its bytes, so the result is a cell
  // column, not a byte offset.
  for (std::uint16_t x = 0; x < buffer.area().width; ++x) {
    std::string rest;
    for (std::uint16_t i = x; i < buffer.area().width && rest.size() < text.size(); ++i) {
      rest += buffer.cell(i, y).symbol;
    }
    // rfind with start position 0 only matches at the beginning, so this is a prefix test on the
    // gathered symbols.
    if (rest.rfind(text, 0) == 0) {
      return x;
    }
  }
  // A missing text records a failure but returns column 0, so the caller's look check still runs
  // and reports its own mismatch.
  ADD_FAILURE() << "no '" << text << "' in row " << y;
  return 0;
}

// Coordinates follow frame_rows: row 0 is the header, sidebar entries start at row 4 for the first
// screen, row 32 holds the hint and the first panel's top border is row 8.
TEST(UiScreens, FrameColours) {
  const tui::Buffer buffer = draw(screen_app(Screen::Storage));
  // The bottom-right cell, which no text covers, still carries the frame background, so the whole
  // frame is filled.
  expect_look(buffer, 99, 33, {std::nullopt, palette::kFrameBackground, false});
  const auto bg = std::optional<tui::Color>(palette::kFrameBackground);
  expect_look(buffer, 2, 0, {palette::kAccent, bg, false});      // ◆
  expect_look(buffer, 4, 0, {palette::kForeground, bg, true});   // ONDRIX
  expect_look(buffer, 12, 0, {palette::kMuted, bg, false});      // guided installer
  expect_look(buffer, 93, 0, {palette::kMuted, bg, false});      // the counter
  expect_look(buffer, 0, 2, {palette::kBorder, bg, false});      // header rule
  expect_look(buffer, 19, 10, {palette::kBorder, bg, false});    // sidebar edge
  // In the sidebar, screens before the current one are drawn plain in the foreground colour, the
  // current one bold in the accent colour and later ones muted; both the marker (column 1) and the
  // name (column 4) are checked.
  expect_look(buffer, 1, 4, {palette::kForeground, bg, false});  // ● Welcome: done
  expect_look(buffer, 4, 5, {palette::kForeground, bg, false});
  expect_look(buffer, 1, 6, {palette::kAccent, bg, true});  // ◆ Storage: current
  expect_look(buffer, 4, 6, {palette::kAccent, bg, true});
  expect_look(buffer, 1, 7, {palette::kMuted, bg, false});   // ○ Network: ahead
  expect_look(buffer, 2, 32, {palette::kMuted, bg, false});  // the hint
  // Panels: border colour, accent bold title, panel background inside.
  const auto panel_bg = std::optional<tui::Color>(palette::kPanelBackground);
  // Column 21 is the panel's top-left corner and column 24 lies inside its title, so this checks
  // border and title colours on the panel background.
  expect_look(buffer, 21, 8, {palette::kBorder, panel_bg, false});
  expect_look(buffer, 24, 8, {palette::kAccent, panel_bg, true});
}

// Rows 9 to 11 hold the Pass, Warn and Fail checks; column 23 is the first letter of the status
// word, column 31 the check name and column 58 its detail.
TEST(UiScreens, PreflightStatusWordsCarryTheirColours) {
  const tui::Buffer buffer = draw(screen_app(Screen::Preflight));
  // Status words are bold and coloured by status: green for pass, amber for warn, red for fail.
  expect_look(buffer, 23, 9, {palette::kGreen, palette::kPanelBackground, true});
  expect_look(buffer, 23, 10, {palette::kAmber, palette::kPanelBackground, true});
  expect_look(buffer, 23, 11, {palette::kRed, palette::kPanelBackground, true});
  expect_look(buffer, 31, 9, {palette::kForeground, palette::kPanelBackground, false});
  expect_look(buffer, 58, 9, {palette::kMuted, palette::kPanelBackground, false});
}

// Row 9 is the column header, row 10 the selected disk, row 11 a disk in use and row 12 an
// eligible disk that is not selected; columns 23, 27, 61 and 74 fall in the marker, disk, bus and
// state columns.
TEST(UiScreens, DiskRowsShowSelectionAndEligibility) {
  const tui::Buffer buffer = draw(screen_app(Screen::Storage));
  expect_look(buffer, 27, 9, {palette::kAccent, palette::kPanelBackground, true});  // header
  for (std::uint16_t x : {23, 27, 61, 74}) {
    // The selected row is bold foreground on the border colour, which acts as the highlight
    // background across the whole row.
    expect_look(buffer, x, 10, {palette::kForeground, palette::kBorder, true});       // selected
    // An ineligible row is muted across every column, not only in its state column.
    expect_look(buffer, x, 11, {palette::kMuted, palette::kPanelBackground, false});  // in use
    expect_look(buffer, x, 12, {palette::kForeground, palette::kPanelBackground, false});
  }
}

TEST(UiScreens, DiskRowMarkers) {
  model::DiskInfo read_only;
  read_only.path = "/dev/sdz";
  read_only.read_only = true;
  // Joins the spans of each cell into one string per cell, so the test compares cell texts without
  // depending on how a cell is split into spans.
  const auto cell_texts = [](const tui::Row& row) {
    std::vector<std::string> texts;
    for (const auto& cell : row.cells) {
      std::string text;
      for (const auto& span : cell.spans) {
        text += span.content;
      }
      texts.push_back(text);
    }
    return texts;
  };
  // A selected disk that is not eligible is highlighted all the same.
  const tui::Row selected = ui::disk_row(read_only, 3, 3);
  EXPECT_EQ(cell_texts(selected),
            (std::vector<std::string>{"◆", "/dev/sdz", "0.0 GiB", "", "in use"}));
  EXPECT_EQ(selected.style.background, palette::kBorder);
  // No selection, or a selection of another index: no marker, no highlight.
  for (const std::optional<std::uint64_t> other :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2)}) {
    const tui::Row row = ui::disk_row(read_only, 3, other);
    // The marker cell keeps a single space when unselected, so the columns stay aligned with
    // selected rows.
    EXPECT_EQ(cell_texts(row).front(), " ");
    EXPECT_EQ(row.style.foreground, palette::kMuted);
    EXPECT_FALSE(row.style.background.has_value());
  }
}

// Moves focus through all six System fields and checks all six boxes each time, so only the
// focused box is accent-coloured.
TEST(UiScreens, FocusedSystemBoxIsAccent) {
  app::App app = screen_app(Screen::System);
  // Assumes the six SystemField enumerators are 0 to 5 in the order the boxes are drawn.
  for (int focus = 0; focus < 6; ++focus) {
    app.focused_field = static_cast<app::SystemField>(focus);
    const tui::Buffer buffer = draw(app);
    for (int box = 0; box < 6; ++box) {
      SCOPED_TRACE("focus " + std::to_string(focus) + ", box " + std::to_string(box));
      // Boxes are three rows tall and the first top border is row 8, so box 2 (root password)
      // starts at row 14 and its text row is 15.
      const auto top = static_cast<std::uint16_t>(8 + 3 * box);
      const bool focused = box == focus;
      // Column 21 is a box corner and column 24 lies in its title: accent when focused, otherwise
      // border for the corner and muted for the title.
      expect_look(buffer, 21, top,
                  {focused ? palette::kAccent : palette::kBorder, std::nullopt, false});
      expect_look(buffer, 24, top,
                  {focused ? palette::kAccent : palette::kMuted, std::nullopt, false});
      // The text inside each box uses the frame background, not the panel background, whatever the
      // focus.
      expect_look(buffer, 23, static_cast<std::uint16_t>(top + 1),
                  {palette::kForeground, palette::kFrameBackground, false});
    }
  }
}

TEST(UiScreens, PasswordsShowOneBulletPerCharacter) {
  app::App app = screen_app(Screen::System);
  // The bullets count characters: ü, 日, 本, 😀, space and x give six bullets, not fourteen for the
  // bytes nor seven for the columns the wide characters take.
  app.root_password = support::Secret("ü日本😀 x");  // 6 characters, 14 bytes
  // An empty password draws no bullets; row 18 is the user password's text row and holds only
  // blanks.
  app.user_password = support::Secret("");
  const auto rows = trimmed_rows(draw(app));
  // Six bullets plus 69 spaces fill the 75 columns after the one-column pad inside the box.
  EXPECT_EQ(rows[15], "                   │ │ ••••••" + std::string(69, ' ') + "│");
  EXPECT_EQ(rows[18], "                   │ │" + std::string(76, ' ') + "│");
}

TEST(UiScreens, LongTextsShowTheirBeginningCutAtTheBoxEdge) {
  // A paste of 100,000 characters shows the first 74 columns of its box,
  // one bullet per column for a password, and leaves the rest of the screen
  // as a short text does.
  app::App app = screen_app(Screen::System);
  // Each é is one column but more than one byte, so cutting by bytes would show a different count
  // than the 74 columns checked below.
  app.hostname = repeated("é", 100'000);
  // "a" takes column 1 and each 漢 two columns: 1 + 36 × 2 = 73 columns used, so a 37th would need
  // columns 74 and 75 and is left out, leaving two blanks before the border.
  app.user_name = repeated("漢", 50'000, "a");  // the 37th would overhang
  app.root_password = support::Secret(std::string(100'000, 'x'));
  app.user_password = support::Secret(repeated("日本", 50'000));
  // Rows 9, 12, 15 and 18 are the text rows of the hostname, user name, root password and user
  // password boxes.
  const auto rows = trimmed_rows(draw(app));
  // The row starts with the sidebar entry for Review because the sidebar and the body share rows;
  // 74 é fill the text width and one pad column precedes the border.
  EXPECT_EQ(rows[9], repeated("é", 74, " ○  Review         │ │ ") + " │");
  EXPECT_EQ(rows[12], repeated("漢", 36, " ○  Finish         │ │ a") + "  │");
  // A password longer than the box shows one bullet per column, 74 in all, whatever its characters
  // are.
  EXPECT_EQ(rows[15], repeated("•", 74, "                   │ │ ") + " │");
  EXPECT_EQ(rows[18], repeated("•", 74, "                   │ │ ") + " │");
  const auto short_rows = trimmed_rows(draw(screen_app(Screen::System)));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Every other row must equal the short-text drawing, so long input does not push boxes down or
    // change the sidebar and footer.
    if (row != 9 && row != 12 && row != 15 && row != 18) {
      EXPECT_EQ(rows[row], short_rows[row]) << row;
    }
  }
  // Column 96 is the last text column of the hostname box (23 to 96); its text keeps the normal
  // colours up to the cut.
  expect_look(draw(app), 96, 9, {palette::kForeground, palette::kFrameBackground, false});

  // Without the sidebar the boxes are wider than the terminal's half.
  const auto narrow = trimmed_rows(draw(app, 60, 34));
  EXPECT_EQ(narrow[9], repeated("é", 54, " │ ") + " │");
  EXPECT_EQ(narrow[15], repeated("•", 54, " │ ") + " │");

  app::App confirm = screen_app(Screen::Confirm);
  // "ERASE " takes six columns, so 68 slashes fill the remaining 68 of the 74 text columns.
  confirm.confirmation_input = repeated("/", 100'000, "ERASE ");
  EXPECT_EQ(trimmed_rows(draw(confirm))[18],
            repeated("/", 68, "                   │ │ ERASE ") + " │");
  // Each "e" with a combining acute accent is one column, so 74 such pairs fit; counting code
  // points instead would cut the row after 37 pairs.
  confirm.confirmation_input = repeated("e\u0301", 100'000);
  EXPECT_EQ(trimmed_rows(draw(confirm))[18],
            repeated("e\u0301", 74, "                   │ │ ") + " │");
}

// Rows follow the Confirm table: 9 is the warning headline, 11 the explanation, 14 the phrase to
// type, 17 the input box border, 18 its text and 20 the dry-run notice.
TEST(UiScreens, ConfirmAndResultColours) {
  const tui::Buffer confirm = draw(screen_app(Screen::Confirm));
  const auto panel_bg = std::optional<tui::Color>(palette::kPanelBackground);
  expect_look(confirm, column_of(confirm, 9, "This"), 9, {palette::kRed, panel_bg, true});
  expect_look(confirm, column_of(confirm, 11, "The"), 11, {palette::kForeground, panel_bg, false});
  expect_look(confirm, column_of(confirm, 14, "Type"), 14, {palette::kMuted, panel_bg, false});
  // column_of returns the first match, which in row 14 is the required phrase after "Type
  // exactly:", drawn bold amber.
  expect_look(confirm, column_of(confirm, 14, "ERASE"), 14, {palette::kAmber, panel_bg, true});
  // The input box's border and title are red, and its text stays in the foreground colour.
  expect_look(confirm, 21, 17, {palette::kRed, std::nullopt, false});  // input border
  expect_look(confirm, 23, 17, {palette::kRed, std::nullopt, false});  // its title
  expect_look(confirm, 23, 18, {palette::kForeground, std::nullopt, false});
  // The dry-run notice is green because demo_app builds the App with dry_run set to true.
  expect_look(confirm, column_of(confirm, 20, "DRY"), 20, {palette::kGreen, std::nullopt, false});

  const tui::Buffer failed = draw(screen_app(Screen::Finish));
  // For a failed outcome the headline is red, the error message foreground, the "Log saved to"
  // label muted and the log path accent; row 14 lies in the output box, whose lines are muted.
  expect_look(failed, column_of(failed, 5, "Installation"), 5, {palette::kRed, panel_bg, true});
  expect_look(failed, column_of(failed, 7, "step"), 7, {palette::kForeground, panel_bg, false});
  expect_look(failed, column_of(failed, 9, "Log"), 9, {palette::kMuted, panel_bg, false});
  expect_look(failed, column_of(failed, 9, "/tmp"), 9, {palette::kAccent, panel_bg, false});
  expect_look(failed, 25, 14, {palette::kMuted, panel_bg, false});  // output lines

  app::App app = screen_app(Screen::Finish);
  // A default-constructed outcome is drawn as a successful install, and without a log path the log
  // line is not drawn.
  app.outcome = app::InstallOutcome{};
  app.log_path.reset();
  const tui::Buffer done = draw(app);
  const auto rows = trimmed_rows(done);
  EXPECT_EQ(rows[5].find("Installation complete") != std::string::npos, true) << rows[5];
  expect_look(done, column_of(done, 5, "Installation"), 5, {palette::kGreen, panel_bg, true});
  // Row 9 is the line that held the log path; it is now blank inside the box.
  EXPECT_EQ(rows[9], " ●  Review         │ │" + std::string(76, ' ') + "│");  // no log line
  // The success footer adds the reboot hint in front of the hints of a failed run.
  EXPECT_EQ(rows[32], "  r reboot   s return to shell   ↑/↓ scroll output");
}

}  // namespace
