/*
 * Tests the runner that starts installer commands. It covers how a command is shown and how a raw
 * wait status is described, and how each run puts the command and every output line into the
 * runner's log and its event channel. It also covers what a run returns and when it throws, how a
 * program that cannot start is reported, and how save_log writes, replaces and refuses files. Most
 * tests start runner_child, whose arguments script what it writes and reads and how it ends, and
 * then compare the log lines and drained events with exact text.
 */
#include "runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/events.h"
#include "helpers/live_system.h"
#include "helpers/temp_dir.h"
#include "support/error.h"

namespace {

using runner::CommandEvent;
using runner::InstallEvent;
using runner::OutputEvent;
using runner::Runner;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;
using testing_helpers::drain;
using testing_helpers::output_lines;

// The runner_child program's path, given by the RUNNER_CHILD macro.
const std::string kChild = RUNNER_CHILD;

/// A runner on a fresh channel whose receiving end the test keeps.
struct Bench {
  // The delegating constructor lets one make_channel pair feed both members. receiver is declared
  // first, so it is initialized first, and each member takes a different half of the pair.
  explicit Bench(bool dry_run = false) : Bench(support::make_channel<InstallEvent>(), dry_run) {}

  runner::EventReceiver receiver;
  Runner runner;

  /// Runs the test child with `args`; the error chain, or "" on success.
  std::string run_child(const std::vector<std::string>& args,
                        std::optional<std::string_view> input = std::nullopt, bool hide = false) {
    // output is only assigned on success; after a throw it keeps whatever an earlier call left
    // there.
    try {
      output = runner.run_inner(kChild, args, input, hide);
      return "";
    } catch (const std::exception& error) {
      return support::error_chain(error);
    }
  }

  std::string output;

 private:
  Bench(std::pair<runner::EventSender, runner::EventReceiver> channel, bool dry_run)
      : receiver(std::move(channel.second)), runner(dry_run, std::move(channel.first)) {}
};

TEST(ShellishQuote, PlainWordsStayAndOthersAreQuoted) {
  struct Case {
    std::string word;
    std::string shown;
  };
  const Case cases[] = {
      {"--new=1:1MiB:+1GiB", "--new=1:1MiB:+1GiB"},
      {"/dev/sda", "/dev/sda"},
      {"a%b,c@d_e", "a%b,c@d_e"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", R"("tab\there")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"line\nfeed\r", R"("line\nfeed\r")"},
      {"Zürich", "\"Zürich\""},
      {"esc\x1b"
       "del\x7f",
       R"("esc\u{1b}del\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},  // a combining acute accent
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner::shellish_quote(c.word), c.shown) << c.word;
  }
}

TEST(ShellishQuote, NulInsideWordIsEscaped) {
  // The length 3 is needed to keep the NUL inside the view; quoting shows it as \0.
  EXPECT_EQ(runner::shellish_quote(std::string_view("a\0b", 3)), R"("a\0b")");
}

TEST(ExitStatusText, NormalExitsAndSignals) {
  struct Case {
    int status;
    std::string text;
  };
  // These are raw wait values. The exit code sits in the second byte, so 2 << 8 means exit 2. A
  // bare signal number means death by that signal, and 0x80 adds the core-dump flag. A real-time
  // signal has no name here, so it is shown by number alone.
  const Case cases[] = {
      {0, "exit status: 0"},
      {2 << 8, "exit status: 2"},
      {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGRTMIN + 2, "signal: " + std::to_string(SIGRTMIN + 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner::exit_status_text(c.status), c.text);
  }
  EXPECT_TRUE(runner::exit_success(0));
  EXPECT_FALSE(runner::exit_success(1 << 8));
  EXPECT_FALSE(runner::exit_success(SIGKILL));
}

// The returned output joins the lines with line feeds and drops the last one, while the log and
// events get each line indented by two spaces. The command is logged after "$ " and sent twice:
// first as an OutputEvent with that log line, then as a CommandEvent with the bare shown text.
TEST(Runner, CommandIsShownLoggedAndItsOutputReturned) {
  Bench bench;
  EXPECT_EQ(bench.run_child({"out:first\\nsecond\\n"}), "");
  EXPECT_EQ(bench.output, "first\nsecond");

  // The argument holds backslashes, so it is shown quoted.
  const std::string shown_exact = runner::shellish_quote(kChild) + R"( "out:first\\nsecond\\n")";
  EXPECT_THAT(bench.runner.log_lines(), ElementsAre("$ " + shown_exact, "  first", "  second"));
  EXPECT_THAT(drain(bench.receiver), ElementsAre(InstallEvent(OutputEvent{"$ " + shown_exact}),
                                                 InstallEvent(CommandEvent{shown_exact}),
                                                 InstallEvent(OutputEvent{"  first"}),
                                                 InstallEvent(OutputEvent{"  second"})));
}

TEST(Runner, DryRunShowsTheCommandAndSkipsIt) {
  Bench bench(true);
  // In dry run nothing is started, so a program path that does not exist raises no error, the
  // input is ignored, and the result is empty.
  const std::string text =
      bench.runner.run_inner("/nonexistent/wipefs", {"--all", "/dev/sda"}, "ignored input", false);
  EXPECT_EQ(text, "");
  EXPECT_THAT(bench.runner.log_lines(),
              ElementsAre("$ /nonexistent/wipefs --all /dev/sda", "  [dry run] skipped"));
  EXPECT_THAT(drain(bench.receiver),
              ElementsAre(InstallEvent(OutputEvent{"$ /nonexistent/wipefs --all /dev/sda"}),
                          InstallEvent(CommandEvent{"/nonexistent/wipefs --all /dev/sda"}),
                          InstallEvent(OutputEvent{"  [dry run] skipped"})));
}

TEST(Runner, CommandWithoutArgumentsShowsTheProgramAlone) {
  Bench bench(true);
  // With no arguments no space follows the program, and a program name with a blank is quoted like
  // any other word.
  bench.runner.run("sync", {});
  bench.runner.run_owned("two words", {});
  EXPECT_THAT(bench.runner.log_lines(), ElementsAre("$ sync", "  [dry run] skipped",
                                                    R"($ "two words")", "  [dry run] skipped"));
}

TEST(Runner, HiddenInputNeverReachesLogOrEvents) {
  for (const bool dry_run : {false, true}) {
    Bench bench(dry_run);
    // hide appends "< [credentials hidden]" to the shown command in both modes, and the loops
    // below check that the password text reaches no log line and no output event.
    EXPECT_EQ(bench.run_child({"drain"}, "root:hunter2\n", true), "");
    const std::string shown = runner::shellish_quote(kChild) + " drain < [credentials hidden]";
    const auto events = drain(bench.receiver);
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events[0], InstallEvent(OutputEvent{"$ " + shown}));
    EXPECT_EQ(events[1], InstallEvent(CommandEvent{shown}));
    EXPECT_EQ(bench.runner.log_lines().front(), "$ " + shown);
    for (const auto& line : bench.runner.log_lines()) {
      EXPECT_THAT(line, testing::Not(HasSubstr("hunter2")));
    }
    for (const auto& line : output_lines(events)) {
      EXPECT_THAT(line, testing::Not(HasSubstr("hunter2")));
    }
  }
}

TEST(Runner, InputIsWrittenAndClosedBeforeOutputIsRead) {
  Bench bench;
  // The child echoes stdin before it writes done. done can only come last if the runner wrote all
  // the input and then closed the pipe; otherwise echo would never see the end and the run would
  // hang.
  EXPECT_EQ(bench.run_child({"echo", "out:done\\n"}, "one\ntwo\n"), "");
  EXPECT_EQ(bench.output, "one\ntwo\ndone");
}

TEST(Runner, StandardInputIsTheNullDeviceWithoutInput) {
  Bench bench;
  // Without input, echo reads end of file at once from the null device, so only end comes back.
  EXPECT_EQ(bench.run_child({"echo", "out:end\\n"}), "");
  EXPECT_EQ(bench.output, "end");
}

// The test program ignores SIGPIPE as the installer does (helpers/sigpipe.cpp).
TEST(Runner, ChildGetsTheDefaultSigpipeAction) {
  Bench bench;
  // The test program itself ignores SIGPIPE, so this passes only because the child starts with
  // SIG_DFL and not with the inherited ignore.
  EXPECT_EQ(bench.run_child({"sigpipe"}), "");
  EXPECT_EQ(bench.output, "sigpipe default");
}

TEST(Runner, OutputIsSplitIntoLines) {
  struct Case {
    std::string written;
    std::vector<std::string> lines;
  };
  // A line ends at a line feed, and every carriage return just before it is removed (many\r\r\n
  // gives many), while a carriage return inside a line stays. Trailing text without a line feed is
  // still a line, and \r or \n alone gives one empty line, but no output gives no lines. Each
  // invalid byte becomes one replacement sequence, and a multi-byte sequence cut off by the line
  // end becomes a single one.
  const Case cases[] = {
      {"one\\r\\ntwo", {"one", "two"}},
      {"\\n", {""}},
      {"a\\n\\nb\\n", {"a", "", "b"}},
      {"in\\rside\\n", {"in\rside"}},
      {"many\\r\\r\\n", {"many"}},
      {"\\r", {""}},
      {"bad \\xff\\xfe!\\n", {"bad \xEF\xBF\xBD\xEF\xBF\xBD!"}},
      {"cut \\xe2\\x82\\n", {"cut \xEF\xBF\xBD"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Bench bench;
    EXPECT_EQ(bench.run_child({"out:" + c.written}), "") << c.written;
    std::vector<std::string> noted;
    std::string joined;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      noted.push_back("  " + c.lines[i]);
      joined += (i > 0 ? "\n" : "") + c.lines[i];
    }
    EXPECT_EQ(bench.output, joined) << c.written;
    auto logged = bench.runner.log_lines();
    // The first log line and the first output line are the command itself, so each is removed
    // before the comparison.
    logged.erase(logged.begin());
    EXPECT_EQ(logged, noted) << c.written;
    auto shown = output_lines(drain(bench.receiver));
    shown.erase(shown.begin());
    EXPECT_EQ(shown, noted) << c.written;
  }
}

TEST(Runner, LinesLongerThanTheReadBufferStayWhole) {
  Bench bench;
  // Each 20000-byte line is 19999 x's plus a line feed, so every line must be joined back together
  // across reads.
  EXPECT_EQ(bench.run_child({"lines:3:20000"}), "");
  const std::string line(19999, 'x');
  EXPECT_EQ(bench.output, line + "\n" + line + "\n" + line);
}

TEST(Runner, StandardErrorIsNotedButNotReturned) {
  Bench bench;
  EXPECT_EQ(bench.run_child({"err:warning\\n", "out:result\\n"}), "");
  EXPECT_EQ(bench.output, "result");
  auto logged = bench.runner.log_lines();
  logged.erase(logged.begin());
  EXPECT_THAT(logged, UnorderedElementsAreArray({"  warning", "  result"}));
}

TEST(Runner, StreamsInterleaveButEachKeepsItsOrder) {
  Bench bench;
  constexpr int kCount = 300;
  // The two pipes are read together, so out and err lines may arrive in any mix; only the order
  // within each stream is checked.
  EXPECT_EQ(bench.run_child({"interleave:" + std::to_string(kCount)}), "");
  const auto per_stream = [](const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) == 0) {
        kept.push_back(line);
      }
    }
    return kept;
  };
  std::vector<std::string> expected_out;
  std::vector<std::string> expected_err;
  for (int n = 0; n < kCount; ++n) {
    expected_out.push_back("  out " + std::to_string(n));
    expected_err.push_back("  err " + std::to_string(n));
  }
  const auto logged = bench.runner.log_lines();
  const auto shown = output_lines(drain(bench.receiver));
  // One command line plus 2 × 300 output lines makes 601.
  EXPECT_EQ(logged.size(), 2U * kCount + 1);
  EXPECT_EQ(per_stream(logged, "  out "), expected_out);
  EXPECT_EQ(per_stream(logged, "  err "), expected_err);
  EXPECT_EQ(per_stream(shown, "  out "), expected_out);
  EXPECT_EQ(per_stream(shown, "  err "), expected_err);
  // Only stdout is returned. Each "out N" is 4 characters plus the digits of N, with a line feed
  // between lines. For 300 lines that is 1200 + (10 + 180 + 600) digits + 299 line feeds = 2289.
  EXPECT_EQ(
      bench.output.size(), 0U + [&] {
        std::size_t size = 0;
        for (int n = 0; n < kCount; ++n) {
          size += 4 + std::to_string(n).size() + (n > 0 ? 1 : 0);
        }
        return size;
      }());
}

TEST(Runner, UnsuccessfulExitsAreErrorsAfterTheOutputIsNoted) {
  struct Case {
    std::vector<std::string> args;
    std::string status;
  };
  const Case cases[] = {
      {{"out:partial\\n", "exit:2"}, "exit status: 2"},
      {{"out:partial\\n", "kill:9"}, "signal: 9 (SIGKILL)"},
  };
  // Exit code 2 and death by SIGKILL both throw "<program> exited with <status text>", but only
  // after the partial line has been logged.
  for (const auto& c : cases) {
    Bench bench;
    EXPECT_EQ(bench.run_child(c.args), kChild + " exited with " + c.status);
    EXPECT_EQ(bench.runner.log_lines().back(), "  partial");
  }
}

TEST(Runner, ProgramThatCannotStart) {
  // The search is the C library's own: a program without a slash is tried in
  // each directory of PATH; "Permission denied" wins over "No such file" when
  // some directory or file on the way refused access. PATH is set here, so
  // the answer does not depend on the PATH of whoever runs the tests.
  const std::string name = "ondrix-unstartable";
  const testing_helpers::TempDir dir;
  const auto empty = dir / "empty";
  const auto not_executable = dir / "not-executable";
  const auto locked = dir / "locked";
  // One directory stays empty, one holds a file that may only be read (not run), and one has no
  // permission bits at all.
  for (const auto& made : {empty, not_executable, locked}) {
    std::filesystem::create_directory(made);
  }
  testing_helpers::write_text(not_executable / name, "#!/bin/sh\n");
  std::filesystem::permissions(not_executable / name, std::filesystem::perms::owner_read);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Root searches a directory without any permission bits; others may not.
  const bool locked_refuses = access(locked.c_str(), X_OK) != 0;

  const std::string no_file = "No such file or directory (os error 2)";
  const std::string denied = "Permission denied (os error 13)";
  struct Case {
    std::string program;
    std::string search;
    std::string error;
  };
  // A missing absolute path and a name found nowhere both give ENOENT. A non-executable match
  // gives EACCES whether its directory comes before or after the empty one. The locked directory
  // gives EACCES only for a user it refuses, and /dev/null exists but cannot be run.
  const Case cases[] = {
      {"/nonexistent/program", empty.string(), no_file},
      {name, empty.string(), no_file},
      {name, not_executable.string() + ":" + empty.string(), denied},
      {name, empty.string() + ":" + not_executable.string(), denied},
      {name, locked.string() + ":" + empty.string(), locked_refuses ? denied : no_file},
      {"/dev/null", empty.string(), denied},
  };
  for (const auto& c : cases) {
    // PATH is set before the Bench is made, for this case only.
    const testing_helpers::ScopedEnv path("PATH", c.search);
    Bench bench;
    try {
      bench.runner.run(c.program, {"arg"});
      ADD_FAILURE() << "no error for " << c.program << " on " << c.search;
    } catch (const std::exception& error) {
      EXPECT_EQ(support::error_chain(error), "failed to start " + c.program + ": " + c.error)
          << c.search;
    }
    const std::string shown = runner::shellish_quote(c.program) + " arg";
    // A failed start still logs and sends the command, and nothing more after it.
    EXPECT_THAT(bench.runner.log_lines(), ElementsAre("$ " + shown));
    EXPECT_THAT(drain(bench.receiver), ElementsAre(InstallEvent(OutputEvent{"$ " + shown}),
                                                   InstallEvent(CommandEvent{shown})));
  }
}

TEST(Runner, WordWithANulByteCannotBeStarted) {
  Bench bench;
  // A NUL inside a word cannot pass into an exec argument, so the start fails with EINVAL and only
  // the command line is logged.
  EXPECT_THAT(bench.run_child({std::string("nul\0byte", 8)}),
              testing::EndsWith(": Invalid argument (os error 22)"));
  EXPECT_EQ(bench.runner.log_lines().size(), 1U);
}

TEST(Runner, ProgramWithoutSlashIsLookedUpOnPath) {
  const std::filesystem::path child(kChild);
  const char* saved = std::getenv("PATH");
  // Put back as it was afterwards, unset included.
  std::string search = child.parent_path().string();
  // With PATH unset, the child's own directory is the whole search list.
  if (saved != nullptr) {
    search += ':';
    search += saved;
  }
  const testing_helpers::ScopedEnv path("PATH", search);
  Bench bench;
  std::string error;
  try {
    // Only the file name is passed, so the program can be found only through the search of PATH,
    // where the child's directory comes first.
    bench.output =
        bench.runner.run_inner(child.filename().string(), {"out:found\\n"}, std::nullopt, false);
  } catch (const std::exception& e) {
    error = support::error_chain(e);
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(bench.output, "found");
}

TEST(Runner, InputToAChildThatClosedItsStdinFailsAfterTheReaders) {
  // More than a pipe holds, so the write is still going when stdin closes.
  const std::string input(1 << 20, 'p');
  // The write error wins over an unsuccessful exit, and lines read are noted.
  for (const char* last : {"out:still here\\n", "exit:3"}) {
    Bench bench;
    // The child writes its line and closes stdin before reading anything, so writing 1 MiB fails
    // with EPIPE. Because the test program ignores SIGPIPE, the failure arrives as this error
    // instead of ending the test process.
    EXPECT_EQ(bench.run_child({"out:still here\\n", "close-stdin", last}, input),
              "failed to write input to " + kChild + ": Broken pipe (os error 32)");
    EXPECT_EQ(bench.runner.log_lines().back(), "  still here");
  }
}

TEST(Runner, ReaderCopiesAreReleasedWithTheCommand) {
  auto [sender, receiver] = support::make_channel<InstallEvent>();
  {
    const Runner runner(false, std::move(sender));
    runner.run(kChild, {"out:x\\n", "err:y\\n"});
  }
  // The four events are the log line, the command, x and y. Disconnected means no sender is left
  // once the runner is destroyed, including any copy used while the command ran.
  EXPECT_EQ(drain(receiver).size(), 4U);
  InstallEvent event;
  EXPECT_EQ(receiver.try_recv(event), support::RecvStatus::Disconnected);
}

TEST(ReadLines, ReadErrorIsReturnedWithoutContext) {
  const Bench bench;
  // A directory can be opened read-only but not read, so read fails with EISDIR, and the error
  // text carries no added context.
  const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  try {
    runner::read_lines(bench.runner, fd);
    ADD_FAILURE() << "reading a directory succeeded";
  } catch (const std::exception& error) {
    EXPECT_EQ(support::error_chain(error), "Is a directory (os error 21)");
  }
  // The descriptor was taken over and closed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(ReadLines, ReadsAPipeToItsEnd) {
  const Bench bench;
  const Runner& runner = bench.runner;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "alpha\r\nbeta\n\ngamma";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  // The whole text is in the pipe and the write end is closed, so read_lines reaches end of file
  // after gamma. The CR before a line feed is dropped, an empty line is kept, and it is logged as
  // two spaces.
  EXPECT_THAT(runner::read_lines(runner, fds[0]), ElementsAre("alpha", "beta", "", "gamma"));
  EXPECT_THAT(runner.log_lines(), ElementsAre("  alpha", "  beta", "  ", "  gamma"));
}

TEST(Note, AppendsThenSendsAndSurvivesAClosedChannel) {
  auto [sender, receiver] = support::make_channel<InstallEvent>();
  const Runner runner(false, std::move(sender));
  // A copied Runner shares the original's log and sender, so lines noted through either land in
  // one log and one channel in call order. Once the receiver is closed, note still appends to the
  // log without throwing.
  const Runner copy = runner;
  runner.note("one");
  copy.note("two");
  EXPECT_THAT(runner.log_lines(), ElementsAre("one", "two"));
  EXPECT_THAT(drain(receiver),
              ElementsAre(InstallEvent(OutputEvent{"one"}), InstallEvent(OutputEvent{"two"})));
  receiver.close();
  copy.note("three");
  EXPECT_THAT(runner.log_lines(), ElementsAre("one", "two", "three"));
}

TEST(Note, PoisonedLogTakesNoLinesButEventsStillGo) {
  Bench bench;
  bench.runner.note("before");
  // After poison_log, note still sends events but adds nothing to the log, and save_log refuses
  // with a lock error without creating the file.
  bench.runner.poison_log();
  bench.runner.note("after");
  EXPECT_THAT(bench.runner.log_lines(), ElementsAre("before"));
  EXPECT_THAT(output_lines(drain(bench.receiver)), ElementsAre("before", "after"));
  const testing_helpers::TempDir dir;
  try {
    bench.runner.save_log(dir / "install.log");
    ADD_FAILURE() << "a poisoned log was saved";
  } catch (const std::exception& error) {
    EXPECT_EQ(support::error_chain(error), "installer log lock was poisoned");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "install.log"));
}

TEST(SaveLog, WritesEveryLineWithALineFeed) {
  const testing_helpers::TempDir dir;
  Bench bench;
  for (const char* line : {"first", "", "third"}) {
    bench.runner.note(line);
  }
  // var/log does not exist yet, so save_log must create the parent directories. Every line, the
  // empty one included, ends in a line feed.
  const auto path = dir / "var/log/ondrix-installer.log";
  bench.runner.save_log(path);
  EXPECT_EQ(testing_helpers::read_text(path), "first\n\nthird\n");
  // Saving again replaces the file and keeps the log as it was.
  bench.runner.note("fourth");
  bench.runner.save_log(path);
  EXPECT_EQ(testing_helpers::read_text(path), "first\n\nthird\nfourth\n");
  EXPECT_EQ(bench.runner.log_lines().size(), 4U);
}

TEST(SaveLog, ReplacesALongerOldFile) {
  const testing_helpers::TempDir dir;
  testing_helpers::write_text(dir / "log", "an old and much longer file\n");
  Bench bench;
  bench.runner.note("new");
  // The old file is truncated, so none of its longer text survives behind the new line.
  bench.runner.save_log(dir / "log");
  EXPECT_EQ(testing_helpers::read_text(dir / "log"), "new\n");
}

TEST(SaveLog, DryRunOnlyNotesThePath) {
  const testing_helpers::TempDir dir;
  Bench bench(true);
  bench.runner.note("line");
  const auto path = dir / "missing/ondrix-installer.log";
  // In dry run nothing is written and no parent is created; the log only gains a line naming the
  // path.
  bench.runner.save_log(path);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_THAT(bench.runner.log_lines(),
              ElementsAre("line", "[dry run] would save log to " + path.string()));
}

TEST(SaveLog, RefusesASymbolicLinkAtThePath) {
  const testing_helpers::TempDir dir;
  testing_helpers::write_text(dir / "victim", "keep me\n");
  // The log path is a symbolic link to another file. save_log fails with ELOOP instead of
  // following it, and the target keeps its text.
  std::filesystem::create_symlink(dir / "victim", dir / "ondrix-installer.log");
  Bench bench;
  bench.runner.note("line");
  try {
    bench.runner.save_log(dir / "ondrix-installer.log");
    ADD_FAILURE() << "the log followed a symbolic link";
  } catch (const std::exception& error) {
    EXPECT_EQ(support::error_chain(error), "failed to save " +
                                               (dir / "ondrix-installer.log").string() +
                                               ": Too many levels of symbolic links (os error 40)");
  }
  EXPECT_EQ(testing_helpers::read_text(dir / "victim"), "keep me\n");
}

TEST(SaveLog, ACallerWithRulesOfItsOwnMakesTheParentAndOpensTheFile) {
  const testing_helpers::TempDir dir;
  const std::filesystem::path kept = dir / "kept.log";
  Bench bench;
  bench.runner.note("line");
  std::vector<std::string> calls;
  // A LogFile holds the path to report, a function that makes the parent, and a function that
  // returns the opened descriptor. save_log calls them in that order and writes the lines to
  // whatever descriptor comes back, here kept.log.
  bench.runner.save_log(runner::LogFile{
      "/mnt/var/log/ondrix-installer.log", [&] { calls.emplace_back("parent"); },
      [&] {
        calls.emplace_back("open");
        return support::UniqueFd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      }});
  EXPECT_EQ(calls, (std::vector<std::string>{"parent", "open"}));
  EXPECT_EQ(testing_helpers::read_text(kept), "line\n");
  // Its failures are told with the path it names.
  try {
    // The parent function throws, so the error names the directory of the given path, not any real
    // file.
    bench.runner.save_log(runner::LogFile{"/mnt/var/log/ondrix-installer.log",
                                          [] { support::throw_os_error(EROFS); },
                                          [] { return support::UniqueFd(); }});
    ADD_FAILURE() << "saved without a parent";
  } catch (const std::exception& error) {
    EXPECT_EQ(support::error_chain(error),
              "failed to create /mnt/var/log: Read-only file system (os error 30)");
  }
}

TEST(SaveLog, ParentThatCannotBeCreated) {
  const testing_helpers::TempDir dir;
  testing_helpers::write_text(dir / "file", "");
  Bench bench;
  try {
    // dir/file is a regular file, so creating its subdirectory fails with ENOTDIR, and the error
    // names the parent being created.
    bench.runner.save_log(dir / "file/sub/log");
    ADD_FAILURE() << "saved below a regular file";
  } catch (const std::exception& error) {
    EXPECT_EQ(support::error_chain(error), "failed to create " + (dir / "file/sub").string() +
                                               ": Not a directory (os error 20)");
  }
}

TEST(SaveLog, EmptyLogIsALoneLineFeed) {
  const testing_helpers::TempDir dir;
  Bench bench;
  // With no lines noted, the file is not left empty: it holds a single line feed.
  bench.runner.save_log(dir / "log");
  EXPECT_EQ(testing_helpers::read_text(dir / "log"), "\n");
}

}  // namespace
