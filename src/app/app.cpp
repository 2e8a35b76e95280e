/*
 * This file implements the installer's screen-by-screen state. handle_key routes each key
 * according to the current screen, moving through Welcome, Preflight, Storage, Network, System,
 * Review and Confirm, and edits the text boxes along the way. confirm checks the typed phrase and
 * the account fields, then starts the install through the host and keeps the returned event
 * receiver. tick drains that receiver once per pass, and apply_event folds step, command, output
 * and finished events into the fields the screens show. Ctrl+C sets should_quit on every screen
 * except Install.
 */
#include "app/app.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <limits>
#include <utility>

#include "support/error.h"
#include "support/utf8.h"

namespace app {
namespace {

using tui::KeyCode;
using tui::KeyEvent;

// These texts are stored into status_message, which lasts until the next key that is not Ctrl+C.
constexpr const char* kInstallActive = "Installation is active; wait for cleanup to finish.";
constexpr const char* kResolveFailed = "Resolve failed checks before continuing.";
constexpr const char* kRefreshed = "Hardware checks refreshed.";
constexpr const char* kNoEligibleDisk = "No eligible installation disk is available.";
constexpr const char* kPhraseMismatch = "Confirmation does not exactly match the required phrase.";
constexpr const char* kNoDiskSelected = "No eligible disk is selected.";
constexpr const char* kRebootSkipped = "Dry run: reboot was intentionally skipped.";

/// A character as UTF-8: up to four bytes, `size` of them used.
struct Utf8Char {
  // The bytes start zeroed; only the first `size` of them are meaningful.
  char bytes[4] = {};
  std::size_t size = 0;

  [[nodiscard]] std::string_view view() const { return {bytes, size}; }
  // Wipes the bytes on destruction, since a typed character may belong to a password.
  // explicit_bzero is not dropped by the optimizer the way a plain memset can be.
  ~Utf8Char() { explicit_bzero(bytes, sizeof bytes); }
};

/// Encodes a typed character. Refuses what no text box should hold:
/// control characters (a line feed would split a password line of
/// `chpasswd`), surrogates and values beyond Unicode.
std::optional<Utf8Char> typed_char(char32_t c) {
  // Refuses C0 controls below 0x20, DEL and the C1 range 0x7F to 0x9F, UTF-16 surrogates, and
  // anything past U+10FFFF. For example, U'é' (0xE9) passes and encodes as two bytes.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    return std::nullopt;
  }
  Utf8Char out;
  out.size = support::utf8::encode(c, out.bytes);
  return out;
}

/// A character key that text boxes take: no Ctrl, no Alt.
bool is_text_key(const KeyEvent& key) {
  // Keys with Ctrl or Alt held never type into a box.
  return key.code == KeyCode::Char && !key.ctrl() && !key.alt();
}

/// Removes the last UTF-8 character (all of its bytes) of `text`.
void pop_char(std::string& text) {
  if (text.empty()) {
    return;
  }
  // For example, "aé" (three bytes) becomes "a" instead of ending in half a character.
  text.resize(support::utf8::last_char_start(text));
}

// This overload lets the generic lambdas passed to edit_text_box work on Secret boxes as well as
// on strings.
void pop_char(support::Secret& text) { text.pop_char(); }

/// Applies `edit` to the focused text box of the System screen; nothing on
/// a toggle box.
template <typename Edit>
void edit_text_box(App& app, Edit&& edit) {
  // `edit` is instantiated once per box type, so one lambda serves both the std::string and the
  // Secret boxes.
  switch (app.focused_field) {
    case SystemField::Hostname:
      edit(app.hostname);
      break;
    case SystemField::UserName:
      edit(app.user_name);
      break;
    case SystemField::RootPassword:
      edit(app.root_password);
      break;
    case SystemField::UserPassword:
      edit(app.user_password);
      break;
    case SystemField::GrantSudo:
    case SystemField::SaveLog:
      break;
  }
}

// k and j act as Up and Down wherever these helpers are used.
bool is_up(const KeyEvent& key) { return key.code == KeyCode::Up || key.is_char(U'k'); }
bool is_down(const KeyEvent& key) { return key.code == KeyCode::Down || key.is_char(U'j'); }

// Returns the index of the first eligible disk, or nullopt when the list is empty or none is
// eligible.
std::optional<std::uint64_t> first_eligible(const std::vector<model::DiskInfo>& disks) {
  for (std::size_t i = 0; i < disks.size(); ++i) {
    if (model::is_eligible(disks[i])) {
      return i;
    }
  }
  return std::nullopt;
}

// Decides the default of copy_live_config: any dhcpcd or iwd configuration, or any iwd profile,
// turns it on.
bool has_live_network_config(const model::NetworkSnapshot& network) {
  return network.dhcpcd_config_present || network.iwd_config_present ||
         !network.iwd_profiles.empty();
}

// Wraps from SaveLog to Hostname, and otherwise takes the next enumerator. The fields must
// therefore be declared in order with no gaps.
SystemField next_field(SystemField field) {
  return field == SystemField::SaveLog
             ? SystemField::Hostname
             : static_cast<SystemField>(static_cast<std::uint8_t>(field) + 1);
}

SystemField previous_field(SystemField field) {
  return field == SystemField::Hostname
             ? SystemField::SaveLog
             : static_cast<SystemField>(static_cast<std::uint8_t>(field) - 1);
}

}  // namespace

// The initializers run in the members' declared order. selected_disk must come before snapshot,
// since it reads snapshot_ before the move. snapshot must come before copy_live_config, since that
// reads the member.
App::App(model::DiscoverySnapshot snapshot_, bool dry_run_, Host host)
    : selected_disk(first_eligible(snapshot_.disks)),
      snapshot(std::move(snapshot_)),
      copy_live_config(has_live_network_config(snapshot.network)),
      dry_run(dry_run_),
      host_(std::move(host)) {}

void App::handle_key(const KeyEvent& key) {
  // Handled before anything else. During an install, Ctrl+C only sets a message and leaves
  // should_quit untouched.
  if (key.ctrl() && key.is_char(U'c')) {
    if (screen == Screen::Install) {
      status_message = kInstallActive;
    } else {
      should_quit = true;
    }
    return;
  }
  // Any other key clears the previous message, so a message lasts until the next key.
  status_message.reset();

  switch (screen) {
    case Screen::Welcome:
      if (key.code == KeyCode::Enter) {
        screen = Screen::Preflight;
      } else if (key.code == KeyCode::Esc || key.is_char(U'q')) {
        should_quit = true;
      }
      break;

    case Screen::Preflight:
      if (key.code == KeyCode::Enter) {
        const bool failed =
            std::any_of(snapshot.checks.begin(), snapshot.checks.end(),
                        [](const auto& check) { return check.status == model::CheckStatus::Fail; });
        // A dry run may continue past failed checks; otherwise any Fail blocks Enter.
        if (!failed || dry_run) {
          screen = Screen::Storage;
        } else {
          status_message = kResolveFailed;
        }
      } else if (key.is_char(U'r')) {
        refresh_preflight();
      } else if (key.code == KeyCode::Esc) {
        screen = Screen::Welcome;
      } else if (key.is_char(U'q')) {
        should_quit = true;
      }
      break;

    case Screen::Storage:
      // Enter continues only when a disk is selected, and select_adjacent_disk keeps that choice
      // eligible.
      if (key.code == KeyCode::Enter) {
        if (selected_disk) {
          screen = Screen::Network;
        } else {
          status_message = kNoEligibleDisk;
        }
      } else if (is_up(key)) {
        select_adjacent_disk(-1);
      } else if (is_down(key)) {
        select_adjacent_disk(1);
      } else if (key.code == KeyCode::Esc) {
        screen = Screen::Preflight;
      } else if (key.is_char(U'q')) {
        should_quit = true;
      }
      break;

    case Screen::Network:
      if (key.is_char(U' ')) {
        copy_live_config = !copy_live_config;
      } else if (key.code == KeyCode::Enter) {
        screen = Screen::System;
      } else if (key.code == KeyCode::Esc) {
        screen = Screen::Storage;
      } else if (key.is_char(U'q')) {
        should_quit = true;
      }
      break;

    case Screen::System:
      handle_system_key(key);
      break;

    case Screen::Review:
      if (key.code == KeyCode::Enter || key.is_char(U'i')) {
        // The phrase starts empty each time Confirm is entered.
        confirmation_input.clear();
        screen = Screen::Confirm;
      } else if (key.code == KeyCode::Esc) {
        screen = Screen::System;
      } else if (key.is_char(U'q')) {
        should_quit = true;
      }
      break;

    case Screen::Confirm:
      handle_confirm_key(key);
      break;

    case Screen::Install:
    case Screen::Finish:
      handle_complete_key(key);
      break;
  }
}

void App::handle_system_key(const KeyEvent& key) {
  // Computed before the switch. Every case that moves focus returns, so the value still describes
  // the focused field below.
  const bool toggle =
      focused_field == SystemField::GrantSudo || focused_field == SystemField::SaveLog;
  switch (key.code) {
    case KeyCode::Tab:
    case KeyCode::Down:
      focused_field = next_field(focused_field);
      return;
    case KeyCode::BackTab:
    case KeyCode::Up:
      focused_field = previous_field(focused_field);
      return;
    case KeyCode::Enter:
      // Enter moves focus forward until SaveLog. On SaveLog it validates the account and, if
      // validation passes, goes to Review.
      if (focused_field != SystemField::SaveLog) {
        focused_field = next_field(focused_field);
      } else if (auto message = validate_account()) {
        status_message = std::move(message);
      } else {
        screen = Screen::Review;
      }
      return;
    case KeyCode::Esc:
      screen = Screen::Network;
      return;
    case KeyCode::Backspace:
      edit_text_box(*this, [](auto& text) { pop_char(text); });
      return;
    case KeyCode::Char:
      break;
    default:
      return;
  }

  if (toggle) {
    // Space flips the focused toggle; any other character is ignored on a toggle.
    if (key.ch == U' ') {
      bool& flag = focused_field == SystemField::GrantSudo ? grant_sudo : save_log;
      flag = !flag;
    }
    return;
  }
  if (!is_text_key(key)) {
    return;
  }
  const auto typed = typed_char(key.ch);
  if (!typed) {
    return;
  }
  // Appends the encoded character to whichever text box has focus.
  edit_text_box(*this, [&](auto& text) { text.append(typed->view()); });
}

void App::handle_confirm_key(const KeyEvent& key) {
  switch (key.code) {
    case KeyCode::Char:
      if (is_text_key(key)) {
        if (const auto typed = typed_char(key.ch)) {
          confirmation_input.append(typed->view());
        }
      }
      break;
    case KeyCode::Backspace:
      pop_char(confirmation_input);
      break;
    case KeyCode::Enter:
      confirm();
      break;
    case KeyCode::Esc:
      // Leaving Confirm discards the typed phrase.
      confirmation_input.clear();
      screen = Screen::Review;
      break;
    default:
      break;
  }
}

void App::handle_complete_key(const KeyEvent& key) {
  // output_scroll counts lines back from the newest; 0 follows the output.
  if (is_up(key)) {
    // Saturating: output arriving while scrolled back can push the count to
    // the top of its range, and one more must not wrap it to "follow".
    const std::uint64_t back =
        output_scroll == std::numeric_limits<std::uint64_t>::max() ? output_scroll
                                                                   : output_scroll + 1;
    // Capped at the line count. For example, with 10 lines and a scroll of 10, Up keeps it at 10.
    output_scroll = std::min<std::uint64_t>(back, output_lines.size());
  } else if (is_down(key)) {
    // Down moves toward the newest line and stops at 0.
    output_scroll = output_scroll == 0 ? 0 : output_scroll - 1;
  } else if (key.code == KeyCode::End) {
    output_scroll = 0;
  } else if (screen != Screen::Finish) {
    // Nothing leaves the Install screen.
  } else if (key.is_char(U'r')) {
    // A reboot is offered only after a successful install with a plan still available.
    if (!outcome || !outcome->succeeded()) {
      return;
    }
    const auto plan = install_plan();
    if (!plan) {
      return;
    }
    try {
      // dry_run goes to the host along with the plan's pool. A throw ends the reboot attempt with
      // its error chain shown as the message.
      host_.reboot_installed_system(plan->storage.pool, dry_run);
    } catch (const std::exception& error) {
      status_message = "Could not reboot: " + support::error_chain(error);
      return;
    }
    if (dry_run) {
      status_message = kRebootSkipped;
    }
  } else if (key.code == KeyCode::Esc || key.is_char(U'q') || key.is_char(U's')) {
    should_quit = true;
  }
}

void App::refresh_preflight() {
  // Replaces the whole snapshot and chooses the disk again, since old indices may not match the
  // new list.
  snapshot = host_.discover();
  selected_disk = first_eligible(snapshot.disks);
  status_message = kRefreshed;
}

void App::select_adjacent_disk(std::int64_t step) {
  // Positions among the eligible disks only, so stepping skips ineligible ones and wraps at both
  // ends.
  std::vector<std::uint64_t> eligible;
  for (std::size_t i = 0; i < snapshot.disks.size(); ++i) {
    if (model::is_eligible(snapshot.disks[i])) {
      eligible.push_back(i);
    }
  }
  if (eligible.empty()) {
    selected_disk.reset();
    return;
  }
  std::int64_t position = 0;
  // When nothing is selected, or the selection is no longer eligible, stepping starts from
  // position 0.
  if (selected_disk) {
    const auto found = std::find(eligible.begin(), eligible.end(), *selected_disk);
    if (found != eligible.end()) {
      position = found - eligible.begin();
    }
  }
  const auto count = static_cast<std::int64_t>(eligible.size());
  // Euclidean remainder: stays in [0, count) for negative steps too.
  std::int64_t next = (position + step % count) % count;
  // For example, with count 3, position 0 and step -1: (0 + -1) % 3 is -1, and adding 3 gives 2,
  // the last eligible disk.
  if (next < 0) {
    next += count;
  }
  selected_disk = eligible[static_cast<std::size_t>(next)];
}

// Returns the message of the first rule that fails. An empty user name skips both user checks, so
// only the host name and root password are required.
std::optional<std::string> App::validate_account() const {
  if (!model::valid_hostname(hostname)) {
    return "Hostname must use 1-63 letters, digits, or hyphens.";
  }
  if (!user_name.empty() && !model::valid_user_name(user_name)) {
    return "User name must start lowercase and use lowercase letters, digits, or hyphens.";
  }
  if (root_password.empty()) {
    return "Root password cannot be empty.";
  }
  if (!user_name.empty() && user_password.empty()) {
    return "The user password cannot be empty.";
  }
  return std::nullopt;
}

std::string App::required_phrase() const {
  // The bounds check covers an index that no longer fits the disk list.
  if (selected_disk && *selected_disk < snapshot.disks.size()) {
    return "ERASE " + snapshot.disks[*selected_disk].path;
  }
  return "ERASE <no disk>";
}

void App::confirm() {
  // An exact byte-for-byte comparison with "ERASE " followed by the disk path.
  if (confirmation_input != required_phrase()) {
    status_message = kPhraseMismatch;
    return;
  }
  if (auto message = validate_account()) {
    status_message = std::move(message);
    return;
  }
  auto plan = install_plan();
  if (!plan) {
    status_message = kNoDiskSelected;
    return;
  }
  worker_events.reset();
  // The install runs through host_.spawn; the receiver it returns is what tick drains.
  worker_events.emplace(host_.spawn(take_install_request(std::move(*plan))));

  // Clears the previous run's output and outcome, so the Install screen starts fresh and follows
  // the newest output.
  output_lines.clear();
  current_command.clear();
  current_step.reset();
  outcome.reset();
  log_path.reset();
  output_scroll = 0;
  screen = Screen::Install;
}

void App::tick() {
  if (!worker_events) {
    return;
  }
  // All available events are received first and applied afterwards. A FinishedEvent resets
  // worker_events, which the receive loop still dereferences, so the two phases must stay
  // separate.
  std::vector<runner::InstallEvent> events;
  runner::InstallEvent event;
  while (worker_events->try_recv(event) == support::RecvStatus::Value) {
    events.push_back(std::move(event));
  }
  for (auto& queued : events) {
    apply_event(std::move(queued));
  }
}

void App::apply_event(runner::InstallEvent event) {
  if (auto* step = std::get_if<runner::StepEvent>(&event)) {
    current_step = StepProgress{std::move(step->title), step->index, step->total};
    current_command.clear();
  } else if (auto* command = std::get_if<runner::CommandEvent>(&event)) {
    current_command = std::move(command->text);
  } else if (auto* output = std::get_if<runner::OutputEvent>(&event)) {
    output_lines.push_back(std::move(output->line));
    // Trims a chunk of the oldest lines at once instead of one per new line, so the erase's
    // shifting happens rarely.
    if (output_lines.size() > kMaxOutputLines) {
      output_lines.erase(output_lines.begin(),
                         output_lines.begin() + static_cast<std::ptrdiff_t>(kOutputTrimLines));
    }
    // A scrolled-back view stays on the same lines as new ones arrive. At 0 it keeps following,
    // and at the maximum it stays put.
    if (output_scroll != 0 && output_scroll != std::numeric_limits<std::uint64_t>::max()) {
      ++output_scroll;
    }
  } else if (auto* finished = std::get_if<runner::FinishedEvent>(&event)) {
    outcome = InstallOutcome{std::move(finished->error)};
    log_path = std::move(finished->log_path);
    // Dropping the receiver makes every later tick return at once.
    worker_events.reset();
    screen = Screen::Finish;
  }
}

}  // namespace app
