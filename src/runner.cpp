#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "support/error.h"
#include "support/fd.h"
#include "support/spawn.h"
#include "support/utf8.h"

namespace runner {

// ---------------------------------------------------------------------------
// The install log

/// Every noted line, in the order appended. The text is kept as one rope of
/// fixed-size chunks ("line\n" after "line\n") plus the end offset of every
/// line, so a long installation costs little more than the bytes it logged.
class InstallLog {
 public:
  /// Appends one line; a failure poisons the log, which then takes no more.
  void append(std::string_view line) noexcept {
    std::lock_guard lock(mutex_);
    append_locked(line);
  }

  /// Appends the line of every output event of `batch` in order, taking the
  /// lock once.
  void append_all(const std::vector<InstallEvent>& batch) noexcept {
    std::lock_guard lock(mutex_);
    for (const auto& event : batch) {
      if (const auto* output = std::get_if<OutputEvent>(&event)) {
        append_locked(output->line);
      }
    }
  }

  /// The file form: every line followed by a line feed (a lone line feed for
  /// an empty log). Throws when the log is poisoned.
  [[nodiscard]] std::string file_text() {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      throw support::Error("installer log lock was poisoned");
    }
    if (ends_.empty()) {
      return "\n";
    }
    return joined_locked();
  }

  [[nodiscard]] std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    const std::string text = joined_locked();
    std::vector<std::string> out;
    out.reserve(ends_.size());
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      out.emplace_back(text, start, end - 1 - start);
      start = end;
    }
    return out;
  }

  [[nodiscard]] std::size_t memory() {
    std::lock_guard lock(mutex_);
    std::size_t bytes =
        chunks_.capacity() * sizeof(std::string) + ends_.capacity() * sizeof(std::size_t);
    for (const auto& chunk : chunks_) {
      bytes += chunk.capacity();
    }
    return bytes;
  }

  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  void append_locked(std::string_view line) noexcept {
    if (poisoned_) {
      return;
    }
    try {
      // Room for the offset first, so a failed append leaves no line half
      // recorded.
      if (ends_.size() == ends_.capacity()) {
        ends_.reserve(std::max<std::size_t>(1024, ends_.capacity() * 2));
      }
      put(line);
      put("\n");
      ends_.push_back(size_);
    } catch (...) {
      poisoned_ = true;
    }
  }

  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (chunks_.empty() || chunks_.back().size() == kChunk) {
        chunks_.emplace_back().reserve(kChunk);
      }
      std::string& chunk = chunks_.back();
      const std::size_t take = std::min(bytes.size(), kChunk - chunk.size());
      chunk.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      size_ += take;
    }
  }

  [[nodiscard]] std::string joined_locked() const {
    std::string text;
    text.reserve(size_);
    for (const auto& chunk : chunks_) {
      text += chunk;
    }
    return text;
  }

  std::mutex mutex_;
  bool poisoned_ = false;
  std::vector<std::string> chunks_;
  std::vector<std::size_t> ends_;  ///< offset just past each line's line feed
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Helpers

namespace {

std::string display(const std::filesystem::path& path) {
  return support::utf8::to_text_lossy(path.native());
}

bool is_plain(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
      (byte >= '0' && byte <= '9')) {
    return true;
  }
  switch (byte) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '_':
      return true;
    default:
      return false;
  }
}

/// Characters written as \u{...} inside quotes: the ones that do not print
/// (controls, format characters, separators other than the space, unassigned
/// and private-use code points) and the combining marks that extend the
/// character before them.
bool needs_unicode_escape(utf8proc_int32_t code) {
  if (code == ' ') {
    return false;
  }
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      break;
  }
  // Grapheme extenders outside Mn and Me (some spacing marks), but not the
  // emoji skin-tone modifiers, which print on their own.
  const bool modifier = code >= 0x1F3FB && code <= 0x1F3FF;
  return !modifier && utf8proc_get_property(code)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

void append_hex_escape(std::string& out, const char* prefix, std::uint32_t value,
                       const char* suffix) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  out += prefix;
  out += buffer;
  out += suffix;
}

/// A started child. It is reaped when released unless it was waited for
/// already (or waiting failed); the pipe ends are released before it, so a
/// child blocked on them gets end of file or a broken pipe.
class Child {
 public:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      int status = 0;
      support::wait_program(pid_, status);
    }
  }

  /// Waits for the child to end; the wait status, or -1 with errno set.
  int wait(int& status) noexcept { return support::wait_program(std::exchange(pid_, -1), status); }

 private:
  pid_t pid_;
};

/// The capacity asked for the standard-output pipe (the default limit for
/// unprivileged processes).
constexpr int kPipeBytes = 1024 * 1024;

struct Pipe {
  support::UniqueFd read;
  support::UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw support::os_error(errno);
  }
  return {support::UniqueFd(fds[0]), support::UniqueFd(fds[1])};
}

}  // namespace

/// Lines read but not yet noted. A reader notes what it has before it
/// waits for more output, each line appended to the install log, then sent
/// as an output event, in order: one lock of each for the lot instead of one
/// per line.
class OutputBatch {
 public:
  explicit OutputBatch(const Runner& runner) : runner_(runner) {}
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;
  ~OutputBatch() { flush(); }

  void add(std::string line) { pending_.emplace_back(OutputEvent{std::move(line)}); }

  void flush() noexcept {
    if (pending_.empty()) {
      return;
    }
    runner_.log_->append_all(pending_);
    try {
      runner_.events_.send_all(pending_);
    } catch (...) {
      // Like a send to a closed channel, a send that cannot be queued is lost.
    }
    pending_.clear();
  }

 private:
  const Runner& runner_;
  std::vector<InstallEvent> pending_;
};

namespace {

/// What a reader thread hands back: its lines joined by line feeds (no line
/// holds one) when they were asked for, or the read error.
struct ReadResult {
  std::string text;
  std::size_t count = 0;
  int error = 0;
};

/// True when every byte is ASCII (a quick way past the full UTF-8 check).
bool is_ascii(std::string_view bytes) {
  unsigned char seen = 0;
  for (const char c : bytes) {
    seen |= static_cast<unsigned char>(c);
  }
  return (seen & 0x80) == 0;
}

/// Reads `fd` to its end through an 8192-byte buffer, noting every line;
/// `keep_text` asks for the lines back.
ReadResult read_stream(const Runner& runner, int fd, bool keep_text) {
  std::array<char, 8192> buffer;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string pieces;  // a line that spans more than one read
  OutputBatch batch(runner);
  ReadResult result;
  for (;;) {
    pieces.clear();
    // The line with its line feed: a view into the buffer when it came in
    // one read, else the pieces gathered.
    std::string_view line;
    bool complete = false;
    while (!complete) {
      if (start == end) {
        batch.flush();
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
          if (errno == EINTR) {
            continue;
          }
          result.error = errno;
          return result;
        }
        if (n == 0) {
          break;
        }
        start = 0;
        end = static_cast<std::size_t>(n);
      }
      const char* first = buffer.data() + start;
      const auto* feed = static_cast<const char*>(std::memchr(first, '\n', end - start));
      const std::size_t take =
          feed != nullptr ? static_cast<std::size_t>(feed - first) + 1 : end - start;
      start += take;
      complete = feed != nullptr;
      if (complete && pieces.empty()) {
        line = std::string_view(first, take);
      } else {
        pieces.append(first, take);
        line = pieces;
      }
    }
    if (line.empty()) {
      return result;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    std::string noted;
    noted.reserve(line.size() + 2);
    noted += "  ";
    if (is_ascii(line) || support::utf8::is_valid(line)) {
      noted += line;
    } else {
      noted += support::utf8::to_text_lossy(line);
    }
    if (keep_text) {
      if (result.count > 0) {
        result.text += '\n';
      }
      result.text.append(noted, 2);
    }
    ++result.count;
    batch.add(std::move(noted));
  }
}

/// One reader thread and the future of its result.
struct Reader {
  std::thread thread;
  std::future<ReadResult> result;
};

Reader start_reader(const Runner& runner, support::UniqueFd fd, bool keep_text) {
  std::promise<ReadResult> promise;
  Reader reader;
  reader.result = promise.get_future();
  reader.thread =
      std::thread([copy = runner, stream = std::move(fd), done = std::move(promise),
                   keep_text]() mutable {
        try {
          done.set_value(read_stream(copy, stream.get(), keep_text));
        } catch (...) {
          done.set_exception(std::current_exception());
        }
      });
  return reader;
}

/// Joins `reader` and returns its lines joined by line feeds; throws
/// `panic_text` when it ended abnormally and its read error when reading
/// failed.
std::string finish_reader(Reader& reader, const char* panic_text) {
  reader.thread.join();
  ReadResult result;
  try {
    result = reader.result.get();
  } catch (...) {
    throw support::Error(panic_text);
  }
  if (result.error != 0) {
    support::throw_os_error(result.error);
  }
  return std::move(result.text);
}

/// Lets a reader that will not be joined end by itself.
void abandon(Reader& reader) {
  if (reader.thread.joinable()) {
    reader.thread.detach();
  }
}

/// The standard names of the signals that have one.
const char* signal_name(int signal) {
  struct Name {
    int number;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
      {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
      {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
      {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "SIGSTKFLT"},
#endif
      {SIGCHLD, "SIGCHLD"},     {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"},
      {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},
      {SIGURG, "SIGURG"},       {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
      {SIGIO, "SIGIO"},
#ifdef SIGPWR
      {SIGPWR, "SIGPWR"},
#endif
      {SIGSYS, "SIGSYS"},
  };
  for (const auto& entry : kNames) {
    if (entry.number == signal) {
      return entry.name;
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runner

Runner::Runner(bool dry_run, EventSender events)
    : events_(std::move(events)), log_(std::make_shared<InstallLog>()), dry_run_(dry_run) {}

void Runner::note(std::string line) const {
  log_->append(line);
  try {
    events_.send(OutputEvent{std::move(line)});
  } catch (...) {
    // Like a send to a closed channel, a send that cannot be queued is lost.
  }
}

void Runner::run(std::string_view program, const std::vector<std::string_view>& args) const {
  run_command(program, std::vector<std::string>(args.begin(), args.end()), std::nullopt, false,
              false);
}

void Runner::run_owned(std::string_view program, const std::vector<std::string>& args) const {
  run_command(program, args, std::nullopt, false, false);
}

std::string Runner::run_inner(std::string_view program, const std::vector<std::string>& args,
                              std::optional<std::string_view> input, bool hide) const {
  return run_command(program, args, input, hide, true);
}

std::string Runner::run_command(std::string_view program, const std::vector<std::string>& args,
                                std::optional<std::string_view> input, bool hide,
                                bool keep_output) const {
  std::string shown = shellish_quote(program);
  for (const auto& arg : args) {
    shown += ' ';
    shown += shellish_quote(arg);
  }
  if (hide) {
    shown += " < [credentials hidden]";
  }
  note("$ " + shown);
  try {
    events_.send(CommandEvent{std::move(shown)});
  } catch (...) {
  }
  if (dry_run_) {
    note("  [dry run] skipped");
    return {};
  }

  const std::string program_text(program);
  const std::string start_context = "failed to start " + program_text;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  Pipe in;
  Pipe out;
  Pipe err;
  try {
    if (input) {
      in = make_pipe();
    }
    out = make_pipe();
    err = make_pipe();
    // A roomier pipe lets a talkative child run ahead of its reader instead
    // of waiting for every 64 KiB to be taken; the kernel may refuse it.
    (void)::fcntl(out.write.get(), F_SETPIPE_SZ, kPipeBytes);
  } catch (const std::system_error& error) {
    support::throw_os_error(error.code().value(), start_context);
  }

  pid_t pid = 0;
  try {
    pid = support::spawn_program(argv, input ? in.read.get() : -1, out.write.get(),
                                 err.write.get());
  } catch (const std::system_error& error) {
    support::throw_os_error(error.code().value(), start_context);
  }
  // Declared before the pipe ends' owners below, so it is released after them.
  Child child(pid);
  support::UniqueFd in_write = std::move(in.write);
  support::UniqueFd out_read = std::move(out.read);
  support::UniqueFd err_read = std::move(err.read);
  in = {};
  out = {};
  err = {};

  int write_error = 0;
  if (input) {
    write_error = support::write_all(in_write.get(), *input);
    in_write.reset();
  }

  Reader out_reader;
  Reader err_reader;
  try {
    out_reader = start_reader(*this, std::move(out_read), keep_output);
    err_reader = start_reader(*this, std::move(err_read), false);
  } catch (const std::system_error& error) {
    // No thread to read one of the streams: close what is left unread so the
    // child cannot block on it, reap it, and let a started reader finish.
    err_read.reset();
    int status = 0;
    child.wait(status);
    if (out_reader.thread.joinable()) {
      out_reader.thread.join();
    }
    support::throw_os_error(error.code().value(), "failed to spawn thread");
  }

  int status = 0;
  if (child.wait(status) != 0) {
    const int wait_error = errno;
    abandon(out_reader);
    abandon(err_reader);
    support::throw_os_error(wait_error, "failed waiting for " + program_text);
  }

  std::string text;
  try {
    text = finish_reader(out_reader, "stdout reader panicked");
  } catch (...) {
    abandon(err_reader);
    throw;
  }
  finish_reader(err_reader, "stderr reader panicked");

  if (write_error != 0) {
    support::throw_os_error(write_error, "failed to write input to " + program_text);
  }
  if (!exit_success(status)) {
    throw support::Error(program_text + " exited with " + exit_status_text(status));
  }
  return text;
}

void Runner::save_log(const std::filesystem::path& path) const {
  const std::filesystem::path parent = path.parent_path();
  save_log(LogFile{
      path,
      [&] {
        std::error_code error;
        if (!parent.empty() && !std::filesystem::create_directories(parent, error) && error) {
          support::throw_os_error(error.value());
        }
      },
      [&] {
        // The log goes to a fixed name in a world-writable directory: a link
        // someone placed there is never followed.
        const support::Opened dir =
            support::open_file(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY);
        if (!dir) {
          support::throw_os_error(dir.error);
        }
        support::ForWriting file =
            support::open_for_writing_at(dir.fd.get(), path.filename().string(), 0666);
        if (file.link) {
          support::throw_os_error(ELOOP);
        }
        return std::move(file.fd);
      }});
}

void Runner::save_log(const LogFile& destination) const {
  const std::filesystem::path& path = destination.path;
  if (dry_run_) {
    note("[dry run] would save log to " + display(path));
    return;
  }
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    support::with_context("failed to create " + display(parent), destination.create_parent);
  }
  const std::string text = log_->file_text();
  const std::string save_context = "failed to save " + display(path);
  support::UniqueFd file = support::with_context(save_context, destination.open);
  if (const int err = support::write_all(file.get(), text); err != 0) {
    support::throw_os_error(err, save_context);
  }
  if (const int err = file.close(); err != 0) {
    support::throw_os_error(err, save_context);
  }
}

std::vector<std::string> Runner::log_lines() const { return log_->lines(); }

std::size_t Runner::log_memory() const { return log_->memory(); }

void Runner::poison_log() const { log_->poison(); }

// ---------------------------------------------------------------------------
// Free functions

std::string shellish_quote(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return is_plain(static_cast<unsigned char>(c));
      })) {
    return std::string(word);
  }
  std::string out;
  out.reserve(word.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < word.size()) {
    const support::utf8::Decoded character = support::utf8::decode(word.substr(pos));
    if (!character.valid) {
      // A byte that starts no valid character: shown by its value.
      append_hex_escape(out, "\\x", static_cast<unsigned char>(word[pos]), "");
      ++pos;
      continue;
    }
    switch (character.code) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(static_cast<utf8proc_int32_t>(character.code))) {
          append_hex_escape(out, "\\u{", static_cast<std::uint32_t>(character.code), "}");
        } else {
          out.append(word.substr(pos, character.length));
        }
    }
    pos += character.length;
  }
  out += '"';
  return out;
}

std::vector<std::string> read_lines(Runner runner, int fd) {
  const support::UniqueFd stream(fd);
  ReadResult result = read_stream(runner, stream.get(), true);
  if (result.error != 0) {
    support::throw_os_error(result.error);
  }
  std::vector<std::string> lines;
  lines.reserve(result.count);
  std::size_t start = 0;
  for (std::size_t i = 0; i < result.count; ++i) {
    const std::size_t end = std::min(result.text.find('\n', start), result.text.size());
    lines.emplace_back(result.text, start, end - start);
    start = end + 1;
  }
  return lines;
}

bool exit_success(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = signal_name(signal)) {
      text += " (";
      text += name;
      text += ')';
    }
    if (WCOREDUMP(wait_status)) {
      text += " (core dumped)";
    }
    return text;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%#x", static_cast<unsigned>(wait_status));
  return "unrecognised wait status: " + std::to_string(wait_status) + " " + buffer;
}

}  // namespace runner
