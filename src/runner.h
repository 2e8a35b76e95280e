#pragma once
// The command runner: every external program of an installation starts
// here, is shown to the operator and recorded in the install log.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/channel.h"
#include "support/fd.h"

namespace runner {

/// A step starts: its title, its position counted from 0, the number of steps.
struct StepEvent {
  std::string title;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  bool operator==(const StepEvent&) const = default;
};
/// An external command starts: its display form.
struct CommandEvent {
  std::string text;
  bool operator==(const CommandEvent&) const = default;
};
/// One line for the output panel.
struct OutputEvent {
  std::string line;
  bool operator==(const OutputEvent&) const = default;
};
/// The installation is over; always the last event.
struct FinishedEvent {
  std::optional<std::string> error;
  std::optional<std::string> log_path;
  bool operator==(const FinishedEvent&) const = default;
};

/// One message from the engine to the interface.
using InstallEvent = std::variant<StepEvent, CommandEvent, OutputEvent, FinishedEvent>;
using EventSender = support::Sender<InstallEvent>;
using EventReceiver = support::Receiver<InstallEvent>;

class InstallLog;
class OutputBatch;

/// Where `Runner::save_log` writes the install log, for a caller with rules
/// of its own for the path (the engine's target).
struct LogFile {
  std::filesystem::path path;               ///< shown in notes and messages
  std::function<void()> create_parent;      ///< makes the parent directory; throws
  std::function<support::UniqueFd()> open;  ///< the file for writing, empty; throws
};

/// Runs commands, notes lines. Copies share one install log and send on the
/// same channel.
class Runner {
 public:
  /// A runner with an empty install log.
  Runner(bool dry_run, EventSender events);

  /// Appends `line` to the install log, then sends it as an `OutputEvent`.
  void note(std::string line) const;

  /// Runs a program without input; throws on failure.
  void run(std::string_view program, const std::vector<std::string_view>& args) const;
  /// As `run`, for arguments built at run time.
  void run_owned(std::string_view program, const std::vector<std::string>& args) const;
  /// Runs a program, optionally feeding `input` on standard input and hiding
  /// it in the display form; returns standard output's lines joined by "\n".
  std::string run_inner(std::string_view program, const std::vector<std::string>& args,
                        std::optional<std::string_view> input, bool hide) const;

  /// Writes every noted line, each with a line feed, to the live `path`:
  /// its parent is made when missing; a symbolic link at the path is not
  /// followed (ELOOP), and anything but a regular file is refused unopened.
  void save_log(const std::filesystem::path& path) const;
  /// As above, to a file whose owner says how it is reached.
  void save_log(const LogFile& file) const;

  [[nodiscard]] bool dry_run() const { return dry_run_; }
  [[nodiscard]] const EventSender& events() const { return events_; }
  /// A copy of the install log's lines (for tests and diagnostics).
  [[nodiscard]] std::vector<std::string> log_lines() const;
  /// Bytes the install log holds on the heap (for the benchmark).
  [[nodiscard]] std::size_t log_memory() const;
  /// Test seam: the install log behaves as after a failed append; it takes
  /// no further lines and cannot be saved.
  void poison_log() const;

 private:
  friend class OutputBatch;

  /// `run_inner`; `keep_output` false spares gathering standard output for
  /// a caller that drops it.
  std::string run_command(std::string_view program, const std::vector<std::string>& args,
                          std::optional<std::string_view> input, bool hide,
                          bool keep_output) const;

  EventSender events_;
  std::shared_ptr<InstallLog> log_;
  bool dry_run_ = false;
};

/// The display text of one word: unchanged when plain, else double-quoted
/// with backslash escapes.
std::string shellish_quote(std::string_view word);

/// Reads `fd` (taken over) line by line, noting "  {}" for each line through
/// `runner`; returns the lines. Throws the read error.
std::vector<std::string> read_lines(Runner runner, int fd);

/// The standard text of a wait status: "exit status: 2",
/// "signal: 9 (SIGKILL)", with " (core dumped)" when a core was written.
std::string exit_status_text(int wait_status);

/// True when a wait status is a normal exit with code 0.
bool exit_success(int wait_status);

}  // namespace runner
