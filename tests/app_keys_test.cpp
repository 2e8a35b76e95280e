// Key handling of the App: scripted key sequences against the demonstration
// snapshot and small hand-made snapshots, with the host replaced.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"
#include "support/error.h"

namespace {

using app::App;
using app::Screen;
using app::SystemField;
using model::CheckStatus;
using tui::KeyCode;
using tui::KeyEvent;

KeyEvent key(KeyCode code, std::uint8_t modifiers = tui::kNone) {
  return KeyEvent::key(code, modifiers);
}
KeyEvent ch(char32_t c, std::uint8_t modifiers = tui::kNone) {
  return KeyEvent::character(c, modifiers);
}
// F keys share one KeyCode, and the key's number field tells F1 from F13.
KeyEvent function_key(std::uint8_t number, std::uint8_t modifiers = tui::kNone) {
  KeyEvent event = KeyEvent::key(KeyCode::F, modifiers);
  event.number = number;
  return event;
}
const KeyEvent kEnter = key(KeyCode::Enter);
const KeyEvent kEsc = key(KeyCode::Esc);
const KeyEvent kTab = key(KeyCode::Tab);
const KeyEvent kBackspace = key(KeyCode::Backspace);
const KeyEvent kUp = key(KeyCode::Up);
const KeyEvent kDown = key(KeyCode::Down);
const KeyEvent kEnd = key(KeyCode::End);
// Ctrl+C comes as the character 'c' with the Ctrl modifier, not as a named key.
const KeyEvent kCtrlC = ch(U'c', tui::kCtrl);

/// One key per character of `text`.
std::vector<KeyEvent> text(std::u32string_view typed) {
  // One char32_t per key, so a character outside the BMP such as an emoji is still a single key.
  std::vector<KeyEvent> keys;
  for (char32_t c : typed) {
    keys.push_back(ch(c));
  }
  return keys;
}

// Keys are fed in order through the same handle_key path the terminal uses.
void press(App& app, const std::vector<KeyEvent>& keys) {
  for (const auto& k : keys) {
    app.handle_key(k);
  }
}

/// Stands in for discovery, the worker and the reboot sequence.
struct FakeHost {
  // The default fails the test when called, so any test that has not set `discover` catches an
  // unexpected refresh.
  std::function<model::DiscoverySnapshot()> discover = [] {
    ADD_FAILURE() << "unexpected discovery";
    return model::DiscoverySnapshot{};
  };
  // Each request handed to spawn, in the order the App started installations.
  std::vector<executor::InstallRequest> requests;
  // The sending end of the channel from the latest spawn, so a test can play the worker.
  std::optional<runner::EventSender> events;
  // The pool name and dry-run flag of each reboot call.
  std::vector<std::pair<std::string, bool>> reboots;
  // When set, called inside the reboot so the test can make it throw.
  std::function<void()> reboot_fails;

  // The lambdas capture this, so the FakeHost has to outlive every App built from the returned
  // Host; the fixture keeps it as a member for that reason.
  app::Host host() {
    app::Host host;
    host.discover = [this] { return discover(); };
    // Each spawn records its request and opens a fresh channel, keeping the sender and giving the
    // receiver to the App.
    host.spawn = [this](executor::InstallRequest request) {
      requests.push_back(std::move(request));
      auto [sender, receiver] = support::make_channel<runner::InstallEvent>();
      events = std::move(sender);
      return std::move(receiver);
    };
    host.reboot_installed_system = [this](const std::string& pool, bool dry_run) {
      reboots.emplace_back(pool, dry_run);
      if (reboot_fails) {
        reboot_fails();
      }
    };
    return host;
  }
};

// substr(5) drops "/dev/", so "/dev/sda" gets the stable path "/dev/disk/by-id/ata-sda" and the
// serial "S-sda"; a path shorter than five characters would make substr throw. The size is 512 GiB
// (512 shifted left by 30), and an ineligible disk is made by marking it read-only.
model::DiskInfo disk(std::string path, bool eligible = true) {
  model::DiskInfo d;
  d.path = std::move(path);
  d.stable_path = "/dev/disk/by-id/ata-" + d.path.substr(5);
  d.size_bytes = 512ULL << 30;
  d.model = "Disk";
  d.serial = "S-" + d.path.substr(5);
  d.read_only = !eligible;
  return d;
}

// Everything but the disks is left at its default: no preflight checks and no network
// configuration.
model::DiscoverySnapshot snapshot_with(std::vector<model::DiskInfo> disks) {
  model::DiscoverySnapshot snapshot;
  snapshot.disks = std::move(disks);
  return snapshot;
}

/// Fills the System settings with valid values.
void fill_valid_account(App& app) {
  // Values that pass validate_account, so a test reaches the confirmation or plan checks instead.
  app.hostname = "box";
  app.user_name = "alice";
  app.root_password = support::Secret("root-pw");
  app.user_password = support::Secret("user-pw");
}

/// One row of a scripted walk: keys, then what the App shows.
struct WalkStep {
  std::vector<KeyEvent> keys;
  Screen screen;
  std::optional<std::string> status;
};

// The trace labels each failure with its step index; the status must match exactly, and nullopt
// means no message at all.
void walk(App& app, const std::vector<WalkStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("walk step " + std::to_string(i));
    press(app, steps[i].keys);
    EXPECT_EQ(app.screen, steps[i].screen);
    EXPECT_EQ(app.status_message, steps[i].status);
  }
}

class AppKeys : public ::testing::Test {
 protected:
  // The App gets a Host built from the fixture's fake, and runs for real unless dry_run is given.
  App make(model::DiscoverySnapshot snapshot, bool dry_run = false) {
    return App(std::move(snapshot), dry_run, fake.host());
  }
  FakeHost fake;
};

TEST_F(AppKeys, StartStateFromDemonstrationSnapshot) {
  App app = make(discovery::demo_snapshot(), true);
  EXPECT_EQ(app.screen, Screen::Welcome);
  // The first disk of the demonstration snapshot is eligible, so it is selected at start.
  EXPECT_EQ(app.selected_disk, 0u);
  EXPECT_EQ(app.snapshot, discovery::demo_snapshot());
  EXPECT_EQ(app.hostname, "ondrix");
  EXPECT_TRUE(app.user_name.empty());
  EXPECT_TRUE(app.root_password.empty());
  EXPECT_TRUE(app.user_password.empty());
  EXPECT_TRUE(app.confirmation_input.empty());
  EXPECT_FALSE(app.current_step);
  EXPECT_TRUE(app.current_command.empty());
  EXPECT_TRUE(app.output_lines.empty());
  EXPECT_EQ(app.output_scroll, 0u);
  EXPECT_FALSE(app.outcome);
  EXPECT_FALSE(app.log_path);
  EXPECT_FALSE(app.status_message);
  EXPECT_FALSE(app.worker_events);
  EXPECT_EQ(app.focused_field, SystemField::Hostname);
  EXPECT_TRUE(app.copy_live_config);
  EXPECT_TRUE(app.grant_sudo);
  EXPECT_TRUE(app.save_log);
  EXPECT_TRUE(app.dry_run);
  EXPECT_FALSE(app.should_quit);
}

TEST_F(AppKeys, FirstEligibleDiskAndLiveConfigFlag) {
  auto snapshot = snapshot_with({disk("/dev/sda", false), disk("/dev/sdb"), disk("/dev/sdc")});
  // The read-only disk at index 0 is skipped, so the first eligible disk is index 1.
  EXPECT_EQ(make(snapshot).selected_disk, 1u);
  // snapshot_with sets no network configuration; the cases below show that any one of dhcpcd
  // config, iwd config or an iwd profile is enough to set the flag.
  EXPECT_FALSE(make(snapshot).copy_live_config);

  struct Case {
    bool dhcpcd;
    bool iwd;
    std::vector<std::string> profiles;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{true, false, {}, true},
                                         {false, true, {}, true},
                                         {false, false, {"Home"}, true},
                                         {false, false, {}, false}}) {
    auto s = snapshot;
    s.network.dhcpcd_config_present = c.dhcpcd;
    s.network.iwd_config_present = c.iwd;
    s.network.iwd_profiles = c.profiles;
    EXPECT_EQ(make(s).copy_live_config, c.expected);
  }
  // With no eligible disk there is no selection at all, not index 0.
  EXPECT_FALSE(make(snapshot_with({disk("/dev/sda", false)})).selected_disk);
}

TEST_F(AppKeys, WalkWelcomeToFinishInDryRun) {
  App app = make(discovery::demo_snapshot(), true);
  // Down on Storage keeps index 0, so the demo has no second eligible disk; the two spaces on
  // Network toggle copy_live_config off and on again. On System, Tab moves from Hostname to
  // UserName and Enter moves on from RootPassword, and the three Enters pass GrantSudo and
  // SaveLog, the last one validating and opening Review.
  walk(app, {
                {{kEnter}, Screen::Preflight, std::nullopt},
                {{kEnter}, Screen::Storage, std::nullopt},
                {{kDown}, Screen::Storage, std::nullopt},  // the live medium is mounted
                {{kEnter}, Screen::Network, std::nullopt},
                {{ch(U' ')}, Screen::Network, std::nullopt},
                {{ch(U' ')}, Screen::Network, std::nullopt},
                {{kEnter}, Screen::System, std::nullopt},
                {{kTab}, Screen::System, std::nullopt},
                {text(U"alice"), Screen::System, std::nullopt},
                {{kTab}, Screen::System, std::nullopt},
                {text(U"root pw"), Screen::System, std::nullopt},
                {{kEnter}, Screen::System, std::nullopt},
                {text(U"user-pw"), Screen::System, std::nullopt},
                {{kEnter, kEnter, kEnter}, Screen::Review, std::nullopt},
                {{kEnter}, Screen::Confirm, std::nullopt},
                {text(U"ERASE /dev/nvme0n1"), Screen::Confirm, std::nullopt},
                {{kEnter}, Screen::Install, std::nullopt},
            });
  EXPECT_EQ(app.selected_disk, 0u);
  EXPECT_TRUE(app.copy_live_config);
  EXPECT_EQ(app.confirmation_input, "ERASE /dev/nvme0n1");
  EXPECT_TRUE(app.worker_events);
  // Starting moved both passwords out of the App and into the request.
  EXPECT_TRUE(app.root_password.empty());
  EXPECT_TRUE(app.user_password.empty());

  ASSERT_EQ(fake.requests.size(), 1u);
  const auto& request = fake.requests[0];
  // The plan sent matches what install_plan() still computes after the start.
  EXPECT_EQ(request.plan, *app.install_plan());
  EXPECT_EQ(request.plan.disk.path, "/dev/nvme0n1");
  EXPECT_EQ(request.plan.system.user_name, "alice");
  EXPECT_EQ(request.credentials.root_password.view(), "root pw");
  EXPECT_EQ(request.credentials.user_password.view(), "user-pw");
  EXPECT_TRUE(request.grant_sudo);
  EXPECT_TRUE(request.save_log);
  EXPECT_TRUE(request.dry_run);

  // Only scrolling works while the worker runs.
  walk(app, {{{kEsc, ch(U'q'), ch(U'r'), kEnter}, Screen::Install, std::nullopt}});
  EXPECT_FALSE(app.should_quit);

  ASSERT_TRUE(fake.events);
  fake.events->send(runner::StepEvent{"Wipe disk", 0, 14});
  fake.events->send(runner::OutputEvent{"[1/14] Wipe disk"});
  fake.events->send(runner::CommandEvent{"wipefs --all /dev/nvme0n1"});
  app.tick();
  EXPECT_EQ(app.screen, Screen::Install);
  EXPECT_EQ(app.current_step, (app::StepProgress{"Wipe disk", 0, 14}));
  EXPECT_EQ(app.current_command, "wipefs --all /dev/nvme0n1");
  EXPECT_EQ(app.output_lines, std::vector<std::string>{"[1/14] Wipe disk"});

  // A FinishedEvent with neither error nor log path is a success, equal to a default
  // InstallOutcome.
  fake.events->send(runner::FinishedEvent{std::nullopt, std::nullopt});
  // The sender is dropped before the tick, so the events already queued are still delivered.
  fake.events.reset();
  app.tick();
  EXPECT_EQ(app.screen, Screen::Finish);
  EXPECT_EQ(app.outcome, app::InstallOutcome{});
  EXPECT_FALSE(app.worker_events);

  // In dry run the host reboot is still called, with dry_run true, and the App reports the skip;
  // the q that quits also clears that status.
  walk(app, {{{ch(U'r')}, Screen::Finish, "Dry run: reboot was intentionally skipped."},
             {{ch(U'q')}, Screen::Finish, std::nullopt}});
  EXPECT_EQ(fake.reboots, (std::vector<std::pair<std::string, bool>>{{"ondrix", true}}));
  EXPECT_TRUE(app.should_quit);
}

TEST_F(AppKeys, CtrlCQuitsEverywhereButInstall) {
  // Each screen is reached by casting the ints from 0 up to Finish.
  for (int s = 0; s <= static_cast<int>(Screen::Finish); ++s) {
    const auto screen = static_cast<Screen>(s);
    SCOPED_TRACE(s);
    App app = make(discovery::demo_snapshot());
    app.screen = screen;
    // Whatever other modifiers are held.
    app.handle_key(ch(U'c', tui::kCtrl | tui::kAlt | tui::kShift));
    EXPECT_EQ(app.screen, screen);
    if (screen == Screen::Install) {
      EXPECT_FALSE(app.should_quit);
      EXPECT_EQ(app.status_message, "Installation is active; wait for cleanup to finish.");
    } else {
      EXPECT_TRUE(app.should_quit);
      EXPECT_FALSE(app.status_message);
    }
  }
}

TEST_F(AppKeys, TextScreensTakeQAsText) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::System;
  // Plain q is typed into the focused hostname, and Ctrl with an upper-case C neither quits nor
  // types.
  press(app, {ch(U'q'), ch(U'C', tui::kCtrl)});
  EXPECT_EQ(app.hostname, "ondrixq");
  EXPECT_FALSE(app.should_quit);
  app.handle_key(kCtrlC);
  EXPECT_TRUE(app.should_quit);

  App confirm = make(discovery::demo_snapshot());
  confirm.screen = Screen::Confirm;
  // On Confirm, q, r, j and k are text, not commands.
  press(confirm, text(U"qrjk"));
  EXPECT_EQ(confirm.confirmation_input, "qrjk");
  EXPECT_FALSE(confirm.should_quit);
}

TEST_F(AppKeys, StatusKeptByCtrlCAndClearedByAnyOtherKey) {
  // Keys that do nothing on Storage, including F with number 0, F13 and Shift+F1, still clear the
  // status.
  const std::vector<KeyEvent> idle_keys = {key(KeyCode::Left), ch(U'x'),
                                           key(KeyCode::F, 0), key(KeyCode::PageUp),
                                           ch(U'c'),           key(KeyCode::Begin),
                                           function_key(13),   function_key(1, tui::kShift)};
  for (const auto& idle : idle_keys) {
    App app = make(snapshot_with({disk("/dev/sda", false)}));
    app.screen = Screen::Storage;
    app.handle_key(kEnter);
    ASSERT_EQ(app.status_message, "No eligible installation disk is available.");
    app.handle_key(idle);
    EXPECT_FALSE(app.status_message);
    EXPECT_EQ(app.screen, Screen::Storage);
  }

  App app = make(snapshot_with({disk("/dev/sda", false)}));
  app.screen = Screen::Storage;
  app.handle_key(kEnter);
  // Ctrl+C quits but leaves the status in place.
  app.handle_key(kCtrlC);
  EXPECT_TRUE(app.should_quit);
  EXPECT_EQ(app.status_message, "No eligible installation disk is available.");

  app.screen = Screen::Install;
  // On Install, End and two Ctrl+C presses end with the warning, and the later Up clears it like
  // any other key.
  app.handle_key(kEnd);
  app.handle_key(kCtrlC);
  app.handle_key(kCtrlC);
  EXPECT_EQ(app.status_message, "Installation is active; wait for cleanup to finish.");
  app.handle_key(kUp);
  EXPECT_FALSE(app.status_message);
}

TEST_F(AppKeys, PreflightGate) {
  struct Case {
    std::vector<CheckStatus> checks;
    bool dry_run;
    Screen screen;
    std::optional<std::string> status;
  };
  // The gate is two Enters, Welcome then Preflight: a Fail check blocks only outside dry run, Warn
  // never blocks, and no checks at all pass.
  const std::optional<std::string> blocked = "Resolve failed checks before continuing.";
  const std::vector<Case> cases = {
      {{CheckStatus::Pass, CheckStatus::Warn}, false, Screen::Storage, std::nullopt},
      {{CheckStatus::Pass, CheckStatus::Fail, CheckStatus::Warn},
       false,
       Screen::Preflight,
       blocked},
      {{CheckStatus::Fail}, true, Screen::Storage, std::nullopt},
      {{}, false, Screen::Storage, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto snapshot = snapshot_with({disk("/dev/sda")});
    for (auto status : cases[i].checks) {
      // Constructs each PreflightCheck from a label, a detail and a status.
      snapshot.checks.emplace_back("check", "detail", status);
    }
    App app = make(snapshot, cases[i].dry_run);
    walk(app, {{{kEnter, kEnter}, cases[i].screen, cases[i].status}});
  }
}

TEST_F(AppKeys, CharacterKeysAreCaseSensitiveAndIgnoreModifiersOffTextScreens) {
  App app = make(discovery::demo_snapshot());
  // Upper-case Q is not quit, Shift+Enter still advances, and Ctrl+Esc still goes back.
  walk(app, {{{ch(U'Q'), key(KeyCode::Enter, tui::kShift)}, Screen::Preflight, std::nullopt},
             {{key(KeyCode::Esc, tui::kCtrl)}, Screen::Welcome, std::nullopt}});
  EXPECT_FALSE(app.should_quit);
  // Alt does not stop the lower-case q from quitting.
  app.handle_key(ch(U'q', tui::kAlt));
  EXPECT_TRUE(app.should_quit);

  App storage = make(snapshot_with({disk("/dev/sda"), disk("/dev/sdb")}));
  storage.screen = Screen::Storage;
  // Alt+j still moves down, while upper-case J does nothing.
  storage.handle_key(ch(U'j', tui::kAlt));
  EXPECT_EQ(storage.selected_disk, 1u);
  storage.handle_key(ch(U'J'));
  EXPECT_EQ(storage.selected_disk, 1u);
}

TEST_F(AppKeys, BackAndForthBetweenScreens) {
  App app = make(discovery::demo_snapshot());
  // Each Esc goes back exactly one screen.
  walk(app, {
                {{kEnter, kEnter, kEnter, kEnter}, Screen::System, std::nullopt},
                {{kEsc}, Screen::Network, std::nullopt},
                {{kEsc}, Screen::Storage, std::nullopt},
                {{kEsc}, Screen::Preflight, std::nullopt},
                {{kEsc}, Screen::Welcome, std::nullopt},
            });
  // q quits on these screens, where no text box is open.
  for (Screen screen : {Screen::Preflight, Screen::Storage, Screen::Network, Screen::Review}) {
    App quitter = make(discovery::demo_snapshot());
    quitter.screen = screen;
    quitter.handle_key(ch(U'q'));
    EXPECT_TRUE(quitter.should_quit);
  }
  App review = make(discovery::demo_snapshot());
  review.screen = Screen::Review;
  review.confirmation_input = "stale";
  // Entering Confirm from Review with i empties any earlier input.
  walk(review, {{{ch(U'i')}, Screen::Confirm, std::nullopt}});
  EXPECT_EQ(review.confirmation_input, "");
  press(review, text(U"ERA"));
  // Leaving Confirm with Esc also throws away the partly typed phrase.
  walk(review, {{{kEsc}, Screen::Review, std::nullopt}});
  EXPECT_EQ(review.confirmation_input, "");
  walk(review, {{{kEsc}, Screen::System, std::nullopt}});
}

TEST_F(AppKeys, RefreshSelectsFirstEligibleDiskOfNewSnapshot) {
  auto before = snapshot_with({disk("/dev/sda"), disk("/dev/sdb"), disk("/dev/sdc")});
  auto after = before;
  // A mounted disk is not eligible, so after the refresh index 1 is the first eligible disk.
  after.disks[0].mountpoints = {"/run/live"};
  after.network.dhcpcd_config_present = true;
  after.checks.emplace_back("Memory", "8.0 GiB", CheckStatus::Pass);
  int calls = 0;
  // Captured by reference, so a later change to `after` changes the next refresh.
  fake.discover = [&] {
    ++calls;
    return after;
  };

  App app = make(before);
  app.hostname = "kept";
  app.screen = Screen::Storage;
  // Up from index 0 wraps to the last eligible disk, index 2.
  press(app, {kUp});
  ASSERT_EQ(app.selected_disk, 2u);
  app.screen = Screen::Preflight;
  walk(app, {{{ch(U'r')}, Screen::Preflight, "Hardware checks refreshed."}});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(app.snapshot, after);
  // The refresh selects the first eligible disk of the new snapshot, although index 2 would still
  // have been eligible.
  EXPECT_EQ(app.selected_disk, 1u);
  EXPECT_FALSE(app.copy_live_config);  // not recomputed
  EXPECT_EQ(app.hostname, "kept");

  after.disks = {disk("/dev/sda", false)};
  app.handle_key(ch(U'r'));
  // With no eligible disk in the new snapshot, the selection is cleared.
  EXPECT_FALSE(app.selected_disk);
}

TEST_F(AppKeys, FailedRefreshThrowsDiscoveryErrorUnchanged) {
  // Throws an os error wrapped with context, the way a failing discovery reports.
  fake.discover = []() -> model::DiscoverySnapshot {
    try {
      support::throw_os_error(ENOENT);
    } catch (...) {
      support::rethrow_with_context("failed to discover block devices");
    }
  };
  auto snapshot = snapshot_with({disk("/dev/sda")});
  snapshot.checks.emplace_back("Firmware mode", "BIOS", CheckStatus::Fail);
  App app = make(snapshot);
  app.screen = Screen::Preflight;
  // With a Fail check outside dry run, Enter only sets the blocking status.
  app.handle_key(kEnter);
  ASSERT_TRUE(app.status_message);
  try {
    app.handle_key(ch(U'r'));
    FAIL() << "no error";
  } catch (const support::Error& error) {
    // The error leaves handle_key with its message chain as discovery made it.
    EXPECT_EQ(support::error_chain(error),
              "failed to discover block devices: No such file or directory (os error 2)");
  }
  // The old snapshot stays and the status is gone after the failed refresh.
  EXPECT_EQ(app.snapshot, snapshot);
  EXPECT_FALSE(app.status_message);
  EXPECT_EQ(app.screen, Screen::Preflight);
}

TEST_F(AppKeys, DiskSelectionWrapsOverEligibleDisksOnly) {
  App app = make(snapshot_with({disk("/dev/sda"), disk("/dev/sdb", false), disk("/dev/sdc")}));
  app.screen = Screen::Storage;
  struct Step {
    KeyEvent key;
    std::uint64_t selected;
  };
  // Eligible disks are 0 and 2: Down from 0 skips the read-only 1 to reach 2, Down from 2 wraps to
  // 0, and Up wraps the other way; k moves up and j moves down.
  for (const auto& step : std::vector<Step>{
           {kDown, 2}, {kDown, 0}, {kUp, 2}, {ch(U'k'), 0}, {ch(U'j'), 2}, {kUp, 0}}) {
    app.handle_key(step.key);
    EXPECT_EQ(app.selected_disk, step.selected);
  }

  // A selection that is not an eligible disk counts as the first position.
  app.selected_disk = 1;
  app.select_adjacent_disk(1);
  EXPECT_EQ(app.selected_disk, 2u);
  // An index past the list is also position 0, and -1 from there wraps to the last eligible disk,
  // 2.
  app.selected_disk = 7;
  app.select_adjacent_disk(-1);
  EXPECT_EQ(app.selected_disk, 2u);
  // No selection also starts at position 0.
  app.selected_disk.reset();
  app.select_adjacent_disk(1);
  EXPECT_EQ(app.selected_disk, 2u);
}

TEST_F(AppKeys, NoEligibleDisk) {
  App app = make(snapshot_with({disk("/dev/sda", false), disk("/dev/sdb", false)}));
  app.screen = Screen::Storage;
  // Up and Down do nothing when no disk is eligible, and Enter cannot leave Storage.
  walk(app, {{{kUp}, Screen::Storage, std::nullopt},
             {{kDown}, Screen::Storage, std::nullopt},
             {{kEnter}, Screen::Storage, "No eligible installation disk is available."}});
  EXPECT_FALSE(app.selected_disk);

  // The stale index is dropped, not kept, when no eligible disk exists.
  app.selected_disk = 0;  // stale index of a disk that became ineligible
  app.select_adjacent_disk(1);
  EXPECT_FALSE(app.selected_disk);
}

TEST_F(AppKeys, NetworkSpaceTogglesWhateverModifiers) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::Network;
  // Space toggles the flag whichever modifier is held.
  press(app, {ch(U' ', tui::kCtrl)});
  EXPECT_FALSE(app.copy_live_config);
  press(app, {ch(U' ', tui::kAlt)});
  EXPECT_TRUE(app.copy_live_config);
}

TEST_F(AppKeys, SystemFocusOrder) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::System;
  struct Step {
    KeyEvent key;
    SystemField focus;
  };
  // The field order is Hostname, UserName, RootPassword, UserPassword, GrantSudo, SaveLog. BackTab
  // from the first wraps to the last and Down from the last wraps to the first; Tab, Down and
  // Enter move forward, and Up moves back.
  for (const auto& step : std::vector<Step>{
           {key(KeyCode::BackTab), SystemField::SaveLog},
           {kTab, SystemField::Hostname},
           {kDown, SystemField::UserName},
           {kEnter, SystemField::RootPassword},
           {kEnter, SystemField::UserPassword},
           {kEnter, SystemField::GrantSudo},  // no validation yet
           {kTab, SystemField::SaveLog},
           {kDown, SystemField::Hostname},
           {kUp, SystemField::SaveLog},
           {kUp, SystemField::GrantSudo},
       }) {
    app.handle_key(step.key);
    EXPECT_EQ(app.focused_field, step.focus);
    EXPECT_FALSE(app.status_message);
    EXPECT_EQ(app.screen, Screen::System);
  }
}

TEST_F(AppKeys, SystemTyping) {
  struct Case {
    const char* name;
    SystemField focus;
    std::vector<KeyEvent> keys;
    std::string user_name;  // the text box under test starts as "ab"
    bool grant_sudo;
  };
  // Alt and Ctrl add nothing while Shift and Super keep the character. Backspace removes a whole
  // UTF-8 character: "ab" plus é then Backspace is "ab" again, the same for the emoji, and the
  // third Backspace leaves "a". Newline and DEL are dropped as control characters, and on a toggle
  // only space acts.
  const std::vector<Case> cases = {
      {"alt and ctrl add nothing",
       SystemField::UserName,
       {ch(U'x', tui::kAlt), ch(U'x', tui::kCtrl), ch(U' ', tui::kCtrl)},
       "ab",
       true},
      {"shift keeps the upper-case letter",
       SystemField::UserName,
       {ch(U'X', tui::kShift), ch(U'y', tui::kSuper)},
       "abXy",
       true},
      {"space is text in a text box", SystemField::UserName, {ch(U' ')}, "ab ", true},
      {"non-ascii characters", SystemField::UserName, {ch(U'é'), ch(U'😀')}, "abé😀", true},
      {"backspace removes a whole character",
       SystemField::UserName,
       {ch(U'é'), kBackspace, ch(U'😀'), kBackspace, kBackspace},
       "a",
       true},
      {"backspace on an empty box",
       SystemField::UserName,
       {kBackspace, kBackspace, kBackspace},
       "",
       true},
      {"space toggles a toggle even with ctrl",
       SystemField::GrantSudo,
       {ch(U' ', tui::kCtrl)},
       "ab",
       false},
      {"characters and backspace do nothing on a toggle",
       SystemField::GrantSudo,
       {ch(U'x'), kBackspace},
       "ab",
       true},
      {"control characters are not text", SystemField::UserName, {ch(U'\n'), ch(0x7F)}, "ab", true},
      {"keys that are not characters type nothing",
       SystemField::UserName,
       {key(KeyCode::Left), key(KeyCode::Right), key(KeyCode::Home), key(KeyCode::End),
        key(KeyCode::Insert), key(KeyCode::Delete), key(KeyCode::PageUp), key(KeyCode::PageDown),
        key(KeyCode::Begin), function_key(1), function_key(13), function_key(20),
        function_key(1, tui::kShift), key(KeyCode::Delete, tui::kCtrl)},
       "ab",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make(discovery::demo_snapshot());
    app.screen = Screen::System;
    app.user_name = "ab";
    app.focused_field = c.focus;
    press(app, c.keys);
    EXPECT_EQ(app.user_name, c.user_name);
    EXPECT_EQ(app.grant_sudo, c.grant_sudo);
    EXPECT_EQ(app.hostname, "ondrix");
    EXPECT_EQ(app.focused_field, c.focus);
  }

  App app = make(discovery::demo_snapshot());
  app.screen = Screen::System;
  app.focused_field = SystemField::SaveLog;
  // Alt+space toggles SaveLog as well.
  app.handle_key(ch(U' ', tui::kAlt));
  EXPECT_FALSE(app.save_log);
  app.focused_field = SystemField::Hostname;
  // Backspace takes the final "x" off the demo hostname "ondrix" before "-1" is typed.
  press(app, {kBackspace, ch(U'-'), ch(U'1')});
  EXPECT_EQ(app.hostname, "ondri-1");
}

TEST_F(AppKeys, PasswordBoxesEditWholeCharacters) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::System;
  app.focused_field = SystemField::RootPassword;
  press(app, text(U"pä😀"));
  // Three characters take one, two and four UTF-8 bytes, and one Backspace takes the four-byte
  // emoji.
  EXPECT_EQ(app.root_password.view(), "pä😀");
  press(app, {kBackspace});
  EXPECT_EQ(app.root_password.view(), "pä");
  app.focused_field = SystemField::UserPassword;
  // Shift+Z is typed and Alt+z is not, so the Backspace removes the Z.
  press(app, {ch(U' '), ch(U'Z', tui::kShift), ch(U'z', tui::kAlt), kBackspace, ch(U'w')});
  EXPECT_EQ(app.user_password.view(), " w");
  EXPECT_EQ(app.root_password.view(), "pä");
}

TEST_F(AppKeys, ValidateAccount) {
  struct Case {
    std::string hostname;
    std::string user_name;
    std::string root_password;
    std::string user_password;
    std::optional<std::string> message;
  };
  // These cases show the rules. The hostname has 1 to 63 ASCII letters, digits or hyphens, may
  // hold upper case and may not start or end with a hyphen. An empty user name skips the user
  // checks and the user password. Otherwise the name has at most 32 characters, starts with a
  // lowercase letter and holds lowercase letters, digits or hyphens, a trailing hyphen allowed.
  // The root password may be a single space. Checks run hostname, user name, root password, user
  // password, so the first failing one gives the message.
  const std::string host_msg = "Hostname must use 1-63 letters, digits, or hyphens.";
  const std::string user_msg =
      "User name must start lowercase and use lowercase letters, digits, or hyphens.";
  const std::string root_msg = "Root password cannot be empty.";
  const std::string user_pw_msg = "The user password cannot be empty.";
  const std::vector<Case> cases = {
      {std::string(63, 'h'), "", "pw", "", std::nullopt},
      {std::string(64, 'h'), "", "pw", "", host_msg},
      {"-box", "", "pw", "", host_msg},
      {"box-", "", "pw", "", host_msg},
      {"Box-7-of-9", "", "pw", "", std::nullopt},
      {"", "", "", "", host_msg},
      {"b_x", "", "pw", "", host_msg},
      {"bóx", "", "pw", "", host_msg},
      {"box.lan", "", "pw", "", host_msg},
      {"box", std::string(32, 'u'), "pw", "pw", std::nullopt},
      {"box", std::string(33, 'u'), "pw", "pw", user_msg},
      {"box", "1alice", "pw", "pw", user_msg},
      {"box", "Alice", "pw", "pw", user_msg},
      {"box", "al_ice", "pw", "pw", user_msg},
      {"box", "alicE", "pw", "pw", user_msg},
      {"box", "alice-", "pw", "pw", std::nullopt},
      {"box", "a1-b", "pw", "pw", std::nullopt},
      {"box", "-alice", "", "", user_msg},
      {"box", "", "pw", "", std::nullopt},
      {"box", "", "pw", "ignored", std::nullopt},
      {"box", "alice", "", "", root_msg},
      {"box", "alice", "pw", "", user_pw_msg},
      {"box", "", " ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname + "|" + c.user_name + "|" + c.root_password);
    App app = make(discovery::demo_snapshot());
    app.hostname = c.hostname;
    app.user_name = c.user_name;
    app.root_password = support::Secret(c.root_password);
    app.user_password = support::Secret(c.user_password);
    EXPECT_EQ(app.validate_account(), c.message);
  }
}

TEST_F(AppKeys, EnterOnSaveLogValidates) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::System;
  app.focused_field = SystemField::SaveLog;
  // The demo's root password is empty, so Enter on SaveLog stays on System; with no user name, no
  // user password is needed to reach Review.
  walk(app, {{{kEnter}, Screen::System, "Root password cannot be empty."}});
  app.focused_field = SystemField::RootPassword;
  press(app, text(U"pw"));
  app.focused_field = SystemField::SaveLog;
  walk(app, {{{kEnter}, Screen::Review, std::nullopt}});
}

TEST_F(AppKeys, ConfirmationPhraseMustMatchExactly) {
  const std::string mismatch = "Confirmation does not exactly match the required phrase.";
  // The phrase uses the disk's /dev path and must match with no case folding and no trimming, so a
  // stable path or a space at either end fails.
  for (const char32_t* typed :
       {U"ERASE /dev/nvme0n1 ", U"erase /dev/nvme0n1", U"ERASE /dev/disk/by-id/nvme-Ondrix_Demo_1",
        U"ERASE /dev/nvme0n", U"", U" ERASE /dev/nvme0n1"}) {
    App app = make(discovery::demo_snapshot());
    fill_valid_account(app);
    app.screen = Screen::Confirm;
    press(app, text(typed));
    const std::string before = app.confirmation_input;
    walk(app, {{{kEnter}, Screen::Confirm, mismatch}});
    // A mismatch keeps the input so it can be corrected.
    EXPECT_EQ(app.confirmation_input, before);
    EXPECT_TRUE(fake.requests.empty());
  }

  // A trailing space is corrected with Backspace.
  App app = make(discovery::demo_snapshot());
  fill_valid_account(app);
  app.screen = Screen::Confirm;
  press(app, text(U"ERASE /dev/nvme0n1 "));
  // Ctrl+x and Alt+x add nothing but still clear the status, and Backspace removes the trailing
  // space.
  walk(app, {{{kEnter}, Screen::Confirm, mismatch},
             {{ch(U'x', tui::kCtrl), ch(U'x', tui::kAlt)}, Screen::Confirm, std::nullopt},
             {{kBackspace, kEnter}, Screen::Install, std::nullopt}});
  EXPECT_EQ(fake.requests.size(), 1u);
}

TEST_F(AppKeys, ConfirmationChecksAccountThenPlan) {
  App app = make(discovery::demo_snapshot());
  fill_valid_account(app);
  app.hostname = "-bad";
  app.screen = Screen::Confirm;
  press(app, text(U"ERASE /dev/nvme0n1"));
  // The account is checked before the phrase and plan, even when the phrase matches.
  walk(app, {{{kEnter}, Screen::Confirm, "Hostname must use 1-63 letters, digits, or hyphens."}});

  App no_disk = make(snapshot_with({disk("/dev/sda", false)}));
  fill_valid_account(no_disk);
  no_disk.screen = Screen::Confirm;
  // With no eligible disk, the phrase holds a placeholder; it can be typed, but no plan can be
  // built.
  EXPECT_EQ(no_disk.required_phrase(), "ERASE <no disk>");
  press(no_disk, text(U"ERASE <no disk>"));
  walk(no_disk, {{{kEnter}, Screen::Confirm, "No eligible disk is selected."}});

  // An index past the end of the disk list has no phrase and no plan.
  App stale = make(snapshot_with({disk("/dev/sda")}));
  fill_valid_account(stale);
  // Index 3 is past the end of a one-disk list.
  stale.selected_disk = 3;
  stale.screen = Screen::Confirm;
  press(stale, text(U"ERASE <no disk>"));
  walk(stale, {{{kEnter}, Screen::Confirm, "No eligible disk is selected."}});
  EXPECT_TRUE(fake.requests.empty());
  // A start that fails leaves the passwords in the App.
  EXPECT_EQ(stale.root_password.view(), "root-pw");
}

TEST_F(AppKeys, StartResetsProgressAndMovesPasswordsOut) {
  App app = make(discovery::demo_snapshot());
  fill_valid_account(app);
  // With no user name, the plan has no user, yet the user password is still sent.
  app.user_name.clear();  // the user password still goes with the request
  app.grant_sudo = false;
  app.output_lines = {"old"};
  app.current_command = "old";
  app.current_step = app::StepProgress{"old", 3, 14};
  app.outcome = app::InstallOutcome{"old failure"};
  app.log_path = "/tmp/old.log";
  app.output_scroll = 4;
  // Buffer addresses taken before start, to prove the request holds the same buffers.
  const char* root_buffer = app.root_password.data();
  const char* user_buffer = app.user_password.data();
  app.screen = Screen::Confirm;
  press(app, text(U"ERASE /dev/nvme0n1"));
  walk(app, {{{kEnter}, Screen::Install, std::nullopt}});

  EXPECT_TRUE(app.output_lines.empty());
  EXPECT_TRUE(app.current_command.empty());
  EXPECT_FALSE(app.current_step);
  EXPECT_FALSE(app.outcome);
  EXPECT_FALSE(app.log_path);
  EXPECT_EQ(app.output_scroll, 0u);
  EXPECT_TRUE(app.worker_events);
  // A moved-from Secret holds no buffer.
  EXPECT_EQ(app.root_password.capacity(), 0u);
  EXPECT_EQ(app.user_password.capacity(), 0u);

  ASSERT_EQ(fake.requests.size(), 1u);
  const auto& credentials = fake.requests[0].credentials;
  EXPECT_EQ(credentials.root_password.view(), "root-pw");
  EXPECT_EQ(credentials.user_password.view(), "user-pw");
  // The very buffers typed into: handed over, not copied.
  EXPECT_EQ(credentials.root_password.data(), root_buffer);
  EXPECT_EQ(credentials.user_password.data(), user_buffer);
  EXPECT_FALSE(fake.requests[0].grant_sudo);
  EXPECT_FALSE(fake.requests[0].dry_run);
  EXPECT_FALSE(fake.requests[0].plan.system.user_name);
}

/// Counts released password buffers and whether each was wiped.
struct ReleaseLog {
  // Static so that the plain function pointer given as the hook can reach them.
  static inline std::size_t released = 0;
  static inline std::size_t unwiped = 0;
  // Called for each released buffer; a buffer counts as unwiped at its first non-zero byte, so it
  // counts at most once.
  static void hook(const unsigned char* data, std::size_t capacity) {
    ++released;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (data[i] != 0) {
        ++unwiped;
        return;
      }
    }
  }
};

TEST_F(AppKeys, TypedPasswordsLeaveNoUnwipedBuffer) {
  static_assert(std::is_same_v<decltype(App::root_password), support::Secret>);
  static_assert(std::is_same_v<decltype(App::user_password), support::Secret>);
  support::Secret::set_release_hook(&ReleaseLog::hook);
  {
    App app = make(discovery::demo_snapshot());
    fill_valid_account(app);
    app.root_password.clear();
    app.user_password.clear();
    // Counters are reset only here, so releases from filling and clearing the account are not
    // counted.
    ReleaseLog::released = 0;
    ReleaseLog::unwiped = 0;
    app.screen = Screen::System;
    app.focused_field = SystemField::RootPassword;
    // Long enough to make the buffer grow twice.
    const std::u32string long_password(100, U'p');
    // Typing 100 bytes one at a time grows the buffer, and each growth releases the old one, which
    // must already be wiped.
    press(app, text(long_password));
    press(app, {kBackspace, kBackspace});
    EXPECT_GE(ReleaseLog::released, 2u);
    const char* buffer = app.root_password.data();
    // After the two Backspaces the buffer keeps its capacity, and bytes 98 and 99 have been
    // zeroed.
    EXPECT_EQ(buffer[98], '\0');  // the removed characters are wiped in place
    EXPECT_EQ(buffer[99], '\0');
    app.focused_field = SystemField::UserPassword;
    press(app, text(U"user-pw"));

    app.screen = Screen::Confirm;
    const std::size_t before_start = ReleaseLog::released;
    press(app, text(U"ERASE /dev/nvme0n1"));
    walk(app, {{{kEnter}, Screen::Install, std::nullopt}});
    // Starting moves both Secrets, so no buffer is released.
    EXPECT_EQ(ReleaseLog::released, before_start);  // moved, nothing copied or freed
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].credentials.root_password.view(), std::string(98, 'p'));
    fake.requests.clear();
    // Destroying the request frees the two Secrets it holds.
    EXPECT_EQ(ReleaseLog::released, before_start + 2);
  }
  // The hook is removed first, and the count covers every release while it was set, including the
  // App's at the end of the block.
  support::Secret::set_release_hook(nullptr);
  EXPECT_EQ(ReleaseLog::unwiped, 0u);
}

TEST_F(AppKeys, InstallAndFinishKeys) {
  App app = make(discovery::demo_snapshot());
  app.screen = Screen::Install;
  app.output_lines = {"a", "b", "c"};
  struct Step {
    KeyEvent key;
    std::uint64_t scroll;
  };
  // Up and k raise the scroll, capped at the three lines held; Down and j lower it to 0; Alt does
  // not stop k; End jumps back to following. Finish starts from 0, where the Install pass left it.
  const std::vector<Step> steps = {{kUp, 1},   {ch(U'k'), 2}, {kUp, 3},
                                   {kUp, 3},   {kDown, 2},    {ch(U'j'), 1},
                                   {kDown, 0}, {kDown, 0},    {ch(U'k', tui::kAlt), 1},
                                   {kEnd, 0}};
  for (Screen screen : {Screen::Install, Screen::Finish}) {
    app.screen = screen;
    for (const auto& step : steps) {
      app.handle_key(step.key);
      EXPECT_EQ(app.output_scroll, step.scroll);
    }
  }

  // A count at the top of its range still stops at the lines held.
  app.output_scroll = std::numeric_limits<std::uint64_t>::max();
  app.handle_key(kUp);
  EXPECT_EQ(app.output_scroll, 3u);

  // While installing, none of these keys leaves, quits or reboots.
  for (const KeyEvent& k : {kEsc, ch(U'q'), ch(U's'), ch(U'r'), kEnter}) {
    App install = make(discovery::demo_snapshot());
    install.screen = Screen::Install;
    install.handle_key(k);
    EXPECT_FALSE(install.should_quit);
    EXPECT_EQ(install.screen, Screen::Install);
  }
  // On Finish, Esc, q and s all quit, and none of them reboots.
  for (const KeyEvent& k : {kEsc, ch(U'q'), ch(U's')}) {
    App finish = make(discovery::demo_snapshot());
    finish.screen = Screen::Finish;
    finish.handle_key(k);
    EXPECT_TRUE(finish.should_quit);
  }
  EXPECT_TRUE(fake.reboots.empty());
}

TEST_F(AppKeys, NamedKeysActWhateverModifiersAreHeld) {
  const std::vector<KeyEvent> named = {kEnter, kEsc,  kBackspace, kTab, key(KeyCode::BackTab),
                                       kUp,    kDown, kEnd};
  const std::uint8_t held[] = {tui::kAlt, tui::kCtrl, tui::kShift,
                               tui::kAlt | tui::kCtrl | tui::kShift | tui::kSuper};
  const Screen screens[] = {Screen::Welcome, Screen::Preflight, Screen::Storage,
                            Screen::Network, Screen::System,    Screen::Review,
                            Screen::Confirm, Screen::Install,   Screen::Finish};
  // Each App starts the same way: a partial phrase and a mid-list scroll, so the keys have
  // something to act on. Dry run means no spawn happens.
  auto start = [&](Screen screen) {
    App app = make(discovery::demo_snapshot(), true);
    app.screen = screen;
    app.confirmation_input = "ERASE";
    app.output_lines = {"a", "b", "c"};
    app.output_scroll = 1;
    return app;
  };
  for (const Screen screen : screens) {
    for (const KeyEvent& plain : named) {
      // The plain key's result is the reference that every modified press must equal.
      App expected = start(screen);
      expected.handle_key(plain);
      for (const std::uint8_t mods : held) {
        SCOPED_TRACE(testing::Message()
                     << "screen " << static_cast<int>(screen) << ", key "
                     << static_cast<int>(plain.code) << ", modifiers " << static_cast<int>(mods));
        App app = start(screen);
        app.handle_key(key(plain.code, mods));
        EXPECT_EQ(app.screen, expected.screen);
        EXPECT_EQ(app.focused_field, expected.focused_field);
        EXPECT_EQ(app.selected_disk, expected.selected_disk);
        EXPECT_EQ(app.hostname, expected.hostname);
        EXPECT_EQ(app.confirmation_input, expected.confirmation_input);
        EXPECT_EQ(app.output_scroll, expected.output_scroll);
        EXPECT_EQ(app.status_message, expected.status_message);
        EXPECT_EQ(app.should_quit, expected.should_quit);
      }
    }
  }
}

TEST_F(AppKeys, RebootRequest) {
  struct Case {
    const char* name;
    std::optional<app::InstallOutcome> outcome;
    bool dry_run;
    bool has_disk;
    std::function<void()> fails;
    std::size_t reboots;
    std::optional<std::string> status;
  };
  // Reboot needs a successful outcome and a plan: with no outcome, a failed one, or no selected
  // disk, the host is not called and no status is set. A throwing reboot becomes a status with
  // "Could not reboot: " before the error chain, and the App never quits.
  const std::vector<Case> cases = {
      {"before any result", std::nullopt, true, true, nullptr, 0, std::nullopt},
      {"after a failure", app::InstallOutcome{"step 1 (Wipe) failed"}, true, true, nullptr, 0,
       std::nullopt},
      {"dry run", app::InstallOutcome{}, true, true, nullptr, 1,
       "Dry run: reboot was intentionally skipped."},
      {"real reboot", app::InstallOutcome{}, false, true, nullptr, 1, std::nullopt},
      {"no plan", app::InstallOutcome{}, true, false, nullptr, 0, std::nullopt},
      {"reboot fails", app::InstallOutcome{}, false, true,
       [] {
         try {
           support::throw_os_error(ENOENT);
         } catch (...) {
           support::rethrow_with_context("could not invoke reboot");
         }
       },
       1, "Could not reboot: could not invoke reboot: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reboots.clear();
    fake.reboot_fails = c.fails;
    App app = make(discovery::demo_snapshot(), c.dry_run);
    if (!c.has_disk) {
      // Clearing the selection leaves no plan and so no pool to reboot into.
      app.selected_disk.reset();
    }
    app.screen = Screen::Finish;
    app.outcome = c.outcome;
    walk(app, {{{ch(U'r')}, Screen::Finish, c.status}});
    ASSERT_EQ(fake.reboots.size(), c.reboots);
    if (c.reboots != 0) {
      EXPECT_EQ(fake.reboots[0], std::make_pair(std::string("ondrix"), c.dry_run));
    }
    EXPECT_FALSE(app.should_quit);
  }
}

}  // namespace
