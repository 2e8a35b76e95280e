#pragma once
// The whole state of the guided interface: keys in, state out.
//
// The App draws nothing and touches no terminal. It reaches the host only
// through the three operations of `Host` (discovery, starting the worker and
// the reboot sequence), which tests replace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "executor/executor.h"
#include "model.h"
#include "runner.h"
#include "support/secret.h"
#include "tui/event.h"

namespace app {

/// The nine screens, in walking order; each name is also its sidebar label.
enum class Screen : std::uint8_t {
  Welcome,
  Preflight,
  Storage,
  Network,
  System,
  Review,
  Confirm,
  Install,
  Finish,
};

/// The six boxes of the System screen, in focus order.
enum class SystemField : std::uint8_t {
  Hostname,
  UserName,
  RootPassword,
  UserPassword,
  GrantSudo,
  SaveLog,
};

/// The last step event of a running installation.
struct StepProgress {
  std::string title;
  std::uint64_t index = 0;  ///< counted from 0
  std::uint64_t total = 0;
  bool operator==(const StepProgress&) const = default;
};

/// The result of a finished installation.
struct InstallOutcome {
  std::optional<std::string> error;  ///< the whole error chain; none on success
  [[nodiscard]] bool succeeded() const { return !error.has_value(); }
  bool operator==(const InstallOutcome&) const = default;
};

/// What the App asks of the host. The program always uses the defaults.
struct Host {
  /// Probes the host afresh (Preflight refresh); throws on failure.
  std::function<model::DiscoverySnapshot()> discover = [] { return discovery::discover(); };
  /// Starts the installation worker; returns its event receiver at once.
  std::function<runner::EventReceiver(executor::InstallRequest)> spawn = executor::spawn;
  /// Releases the target and reboots (nothing in a dry run); throws on failure.
  std::function<void(const std::string& pool, bool dry_run)> reboot_installed_system =
      executor::reboot_installed_system;
};

/// Most lines `App::output_lines` holds after an output event.
inline constexpr std::size_t kMaxOutputLines = 4000;
/// How many of the oldest lines go at once when the bound is passed.
inline constexpr std::size_t kOutputTrimLines = 1000;

/// The interface state. Fields are read directly by the screens.
class App {
 public:
  /// Builds the start state from a snapshot and the dry-run flag.
  App(model::DiscoverySnapshot snapshot, bool dry_run, Host host = Host{});

  /// Applies one key. Throws only the error of a failed Preflight refresh,
  /// unchanged; refused input sets `status_message` instead.
  void handle_key(const tui::KeyEvent& key);

  /// Applies every worker event already queued; never waits, never fails.
  void tick();

  /// Moves the disk selection by `step` positions over the eligible disks,
  /// wrapping at both ends.
  void select_adjacent_disk(std::int64_t step);

  /// The first broken rule of the System settings as a status message;
  /// none when the settings are valid.
  [[nodiscard]] std::optional<std::string> validate_account() const;

  /// The keys of the Finish screen (scrolling, reboot request, quit).
  void handle_complete_key(const tui::KeyEvent& key);

  /// A fresh plan from the current state; none without a selected disk.
  [[nodiscard]] std::optional<model::InstallPlan> install_plan() const;

  /// Wraps `plan` into a request, moving both passwords out of the App
  /// (which keeps empty texts).
  executor::InstallRequest take_install_request(model::InstallPlan plan);

  /// The phrase the Confirm screen asks for: "ERASE " and the selected
  /// disk's device path, or "ERASE <no disk>".
  [[nodiscard]] std::string required_phrase() const;

  Screen screen = Screen::Welcome;
  std::optional<std::uint64_t> selected_disk;
  model::DiscoverySnapshot snapshot;
  std::string hostname = "ondrix";
  std::string user_name;
  support::Secret root_password;
  support::Secret user_password;
  std::string confirmation_input;
  std::optional<StepProgress> current_step;
  std::string current_command;
  std::vector<std::string> output_lines;
  std::uint64_t output_scroll = 0;
  std::optional<InstallOutcome> outcome;
  std::optional<std::string> log_path;
  std::optional<std::string> status_message;
  std::optional<runner::EventReceiver> worker_events;
  SystemField focused_field = SystemField::Hostname;
  bool copy_live_config = false;
  bool grant_sudo = true;
  bool save_log = true;
  bool dry_run = false;
  bool should_quit = false;

 private:
  void handle_system_key(const tui::KeyEvent& key);
  void handle_confirm_key(const tui::KeyEvent& key);
  void refresh_preflight();
  void confirm();
  void apply_event(runner::InstallEvent event);

  Host host_;
};

/// The uplink a plan is built for: the default route's interface kind, else
/// Wi-Fi when a wireless interface is up, else wired when any is up, else
/// offline.
model::LinkKind detect_link_kind(const model::NetworkSnapshot& network);

}  // namespace app
