/*
 * Tests the installer's file steps: creating directories, writing files, copying one file and
 * copying a tree. Each runs against a temporary directory used as the target root, and the test
 * checks the resulting modes, contents, runner lines and error chains. A Target owns the
 * directory, the installer and the receiving end of the installer's event channel, so a test can
 * compare both the runner's log and the events it sent. Process-wide changes, such as the umask, a
 * file size limit, a dropped user or a system call filter, are made only in forked children, whose
 * effects on the shared directory are then checked from the parent. Path helpers, partition names
 * and installer defaults are covered at the end.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "executor/installer.h"
#include "helpers/events.h"
#include "helpers/live_system.h"
#include "helpers/seccomp.h"
#include "helpers/skip.h"
#include "helpers/temp_dir.h"
#include "support/error.h"

namespace {

namespace fs = std::filesystem;
using executor::FileSelection;
using executor::Installer;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;
using testing_helpers::read_text;
using testing_helpers::write_text;

/// Sets the process umask while it lives.
class Umask {
 public:
  // `umask` returns the previous mask, which the destructor puts back.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

/// An installer over a temporary directory, with the runner's lines at hand.
struct Target {
  // Delegates so the channel exists before the members. Its sender goes to the runner and its
  // receiver is kept.
  explicit Target(bool dry_run = false)
      : Target(support::make_channel<runner::InstallEvent>(), dry_run) {}

  // Declared first, so it is constructed before `installer`, whose environment reads its path.
  testing_helpers::TempDir dir;
  runner::EventReceiver receiver;
  Installer installer;

  // A host path inside the temporary directory, used for sources and for checking results.
  [[nodiscard]] fs::path operator/(std::string_view relative) const { return dir / relative; }
  /// The path of the target (the temporary directory) at `relative`.
  [[nodiscard]] static executor::TargetPath at(std::string_view relative) {
    // The path stays relative. The installer resolves it under its target root, the temporary
    // directory, as the expected lines built with `str` show.
    return executor::TargetPath(relative);
  }
  [[nodiscard]] std::vector<std::string> lines() const { return installer.runner.log_lines(); }
  [[nodiscard]] std::string str(std::string_view relative) const {
    return (dir / relative).string();
  }

  /// Runs `operation`; the error chain, or "" on success.
  static std::string error_of(const std::function<void()>& operation) {
    // Success yields "". A failure yields the whole chain of causes joined into one string.
    try {
      operation();
      return "";
    } catch (const std::exception& error) {
      return support::error_chain(error);
    }
  }

 private:
  // The installer gets an empty request, a runner that is or is not a dry run, and an environment
  // that sets only the target root.
  Target(std::pair<runner::EventSender, runner::EventReceiver> channel, bool dry_run)
      : receiver(std::move(channel.second)),
        installer(executor::InstallRequest{}, runner::Runner(dry_run, std::move(channel.first)),
                  environment_of(dir)) {}

  static executor::Environment environment_of(const testing_helpers::TempDir& dir) {
    executor::Environment environment;
    environment.target_root = dir.path();
    return environment;
  }
};

// lstat does not follow a symlink. A missing path gives 0, so a mode check fails cleanly instead
// of throwing. The mask keeps the permission bits together with setuid, setgid and sticky.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

/// Every path below `root`, relative to it, sorted.
std::set<std::string> tree_of(const fs::path& root) {
  // A set, so comparisons ignore the order of traversal. The iterator does not descend into
  // directory symlinks.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}

// In a dry run, each operation gives exactly one line, both in the log and as an output event, and
// leaves every path and content as it was. A missing source still shows "copy tree" here, not the
// skip line it gets in a real run.
TEST(FileOperations, DryRunNotesOneLineEachAndTouchesNothing) {
  struct Case {
    std::function<void(Target&)> operation;
    std::function<std::string(const Target&)> line;
  };
  const Case cases[] = {
      {[](Target& t) { t.installer.create_dir(t.at("etc/new"), 0755); },
       [](const Target& t) { return "mkdir -p " + t.str("etc/new"); }},
      {[](Target& t) { t.installer.write_file(t.at("etc/hostname"), "box\n", 0644); },
       [](const Target& t) { return "write " + t.str("etc/hostname"); }},
      {[](Target& t) { t.installer.write_file(t.at("present"), "new", 0600); },
       [](const Target& t) { return "write " + t.str("present"); }},
      {[](Target& t) { t.installer.copy_file(t / "present", t.at("boot/copy"), 0644); },
       [](const Target& t) { return "copy " + t.str("present") + " -> " + t.str("boot/copy"); }},
      {[](Target& t) {
         t.installer.copy_tree(t / "missing", t.at("dst"), 0700, FileSelection::NetworkProfiles);
       },
       [](const Target& t) { return "copy tree " + t.str("missing") + " -> " + t.str("dst"); }},
      {[](Target& t) { t.installer.copy_tree(t / "tree", t.at("dst"), 0755, FileSelection::All); },
       [](const Target& t) { return "copy tree " + t.str("tree") + " -> " + t.str("dst"); }},
  };
  for (const auto& c : cases) {
    Target target(true);
    write_text(target / "present", "old");
    fs::create_directories(target / "tree/sub");
    write_text(target / "tree/sub/a.psk", "x");
    // The tree is recorded after the fixtures are made and before the operation runs.
    const auto before = tree_of(target.dir.path());
    c.operation(target);
    EXPECT_THAT(target.lines(), ElementsAre(c.line(target)));
    // The same line must also have reached the receiver as output.
    EXPECT_THAT(testing_helpers::output_lines(testing_helpers::drain(target.receiver)),
                ElementsAre(c.line(target)));
    EXPECT_EQ(tree_of(target.dir.path()), before);
    EXPECT_EQ(read_text(target / "present"), "old");
  }
}

// Under umask 022, the last directory still gets exactly 0777. Parents made on the way get 0755,
// which is 0777 less the umask.
TEST(CreateDir, CreatesParentsAndSetsTheExactMode) {
  const Umask mask(022);
  Target target;
  target.installer.create_dir(target.at("a/b/c"), 0777);
  EXPECT_EQ(mode_of(target / "a/b/c"), 0777U);
  EXPECT_EQ(mode_of(target / "a/b"), 0755U);
  EXPECT_EQ(mode_of(target / "a"), 0755U);
  EXPECT_THAT(target.lines(), ElementsAre("mkdir -p " + target.str("a/b/c")));
}

// An existing directory is not an error, and its mode is set again, from 0700 to 0750.
TEST(CreateDir, ExistingDirectoryGetsTheModeAgain) {
  Target target;
  fs::create_directory(target / "sudoers.d");
  ::chmod((target / "sudoers.d").c_str(), 0700);
  target.installer.create_dir(target.at("sudoers.d"), 0750);
  EXPECT_EQ(mode_of(target / "sudoers.d"), 0750U);
}

// A file at the path itself gives EEXIST, and a file as a parent gives ENOTDIR. Both errors name
// the full path requested.
TEST(CreateDir, RegularFileInTheWayFails) {
  Target target;
  write_text(target / "file", "");
  EXPECT_EQ(Target::error_of([&] { target.installer.create_dir(target.at("file"), 0755); }),
            "could not create " + target.str("file") + ": File exists (os error 17)");
  EXPECT_EQ(Target::error_of([&] { target.installer.create_dir(target.at("file/sub"), 0755); }),
            "could not create " + target.str("file/sub") + ": Not a directory (os error 20)");
}

// Under umask 077, the file still gets exactly 0644, while its new parents get 0700.
TEST(WriteFile, CreatesTheFileAndItsParents) {
  const Umask mask(077);
  Target target;
  target.installer.write_file(target.at("etc/boot/limine.conf"), "timeout: 3\n", 0644);
  EXPECT_EQ(read_text(target / "etc/boot/limine.conf"), "timeout: 3\n");
  EXPECT_EQ(mode_of(target / "etc/boot/limine.conf"), 0644U);
  EXPECT_EQ(mode_of(target / "etc/boot"), 0700U);
  EXPECT_THAT(target.lines(), ElementsAre("write " + target.str("etc/boot/limine.conf")));
}

// Replacing a longer file leaves none of its old tail. The mode moves from 0600 to 0644, and 0440,
// which lacks owner write, is accepted.
TEST(WriteFile, ReplacesTheWholeFileAndItsMode) {
  Target target;
  write_text(target / "fstab", "a much longer old content that must not survive\n");
  ::chmod((target / "fstab").c_str(), 0600);
  target.installer.write_file(target.at("fstab"), "short\n", 0644);
  EXPECT_EQ(read_text(target / "fstab"), "short\n");
  EXPECT_EQ(mode_of(target / "fstab"), 0644U);
  target.installer.write_file(target.at("sudoers"), "%wheel ALL=(ALL:ALL) ALL\n", 0440);
  EXPECT_EQ(mode_of(target / "sudoers"), 0440U);
}

// A directory at the file path fails at opening. When a parent is a regular file, the error names
// the parent that could not be created, not the file.
TEST(WriteFile, Failures) {
  Target target;
  write_text(target / "file", "");
  fs::create_directory(target / "dir");
  EXPECT_EQ(Target::error_of([&] { target.installer.write_file(target.at("dir"), "x", 0644); }),
            "could not open " + target.str("dir") + ": Is a directory (os error 21)");
  EXPECT_EQ(
      Target::error_of([&] { target.installer.write_file(target.at("file/sub/x"), "x", 0644); }),
      "could not create " + target.str("file/sub") + ": Not a directory (os error 20)");
}

// A symlinked source is followed, and its content is copied. The copy gets 0600 whatever the
// source's 0755, and it replaces a longer existing file completely.
TEST(CopyFile, CopiesContentsWithTheGivenMode) {
  const Umask mask(022);
  Target target;
  write_text(target / "live.conf", "[General]\n");
  ::chmod((target / "live.conf").c_str(), 0755);
  write_text(target / "old", "an older and longer destination file\n");
  fs::create_symlink(target / "live.conf", target / "link");
  struct Case {
    std::string source;
    std::string destination;
  };
  const Case cases[] = {
      {"live.conf", "mnt/etc/iwd/main.conf"},
      {"live.conf", "old"},
      {"link", "via-link"},
  };
  for (const auto& c : cases) {
    target.installer.copy_file(target / c.source, target.at(c.destination), 0600);
    EXPECT_EQ(read_text(target / c.destination), "[General]\n") << c.destination;
    EXPECT_EQ(mode_of(target / c.destination), 0600U) << c.destination;
  }
  // The directory made for the first copy follows the umask (0777 less 022).
  EXPECT_EQ(mode_of(target / "mnt/etc/iwd"), 0755U);
  EXPECT_EQ(target.lines().front(),
            "copy " + target.str("live.conf") + " -> " + target.str("mnt/etc/iwd/main.conf"));
}

TEST(CopyFile, Failures) {
  Target target;
  fs::create_directory(target / "dir");
  write_text(target / "file", "");
  ASSERT_EQ(::mkfifo((target / "fifo").c_str(), 0644), 0);
  // A destination that leads back to its source would empty it.
  write_text(target / "kept", "kept\n");
  // The link's absolute target "/kept" resolves under the target root to the source file itself.
  // The copy must detect this instead of truncating the source.
  fs::create_symlink("/kept", target / "back");
  struct Case {
    std::string source;
    std::string destination;
    std::string error;
  };
  const Case cases[] = {
      {"kept", "back", "could not copy {S} to {D}: the source and the destination are the same file"},
      {"dir", "out",
       "could not copy {S} to {D}: the source path is neither a regular file nor a symlink to a "
       "regular file"},
      {"missing", "out", "could not copy {S} to {D}: No such file or directory (os error 2)"},
      {"fifo", "out",
       "could not copy {S} to {D}: the source path is neither a regular file nor a symlink to a "
       "regular file"},
      {"file", "dir", "could not copy {S} to {D}: Is a directory (os error 21)"},
      {"file", "file/sub/out", "could not create {P}: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    std::string expected = c.error;
    // Replaces the first occurrence of a placeholder. Each message holds each placeholder at most
    // once.
    const auto fill = [&](const std::string& key, const std::string& value) {
      if (const auto at = expected.find(key); at != std::string::npos) {
        expected.replace(at, key.size(), value);
      }
    };
    fill("{S}", target.str(c.source));
    fill("{D}", target.str(c.destination));
    fill("{P}", (target / c.destination).parent_path().string());
    EXPECT_EQ(Target::error_of([&] {
                target.installer.copy_file(target / c.source, target.at(c.destination), 0644);
              }),
              expected);
  }
  // No failing case leaves a destination behind, and the source behind the link still holds its
  // content.
  EXPECT_FALSE(fs::exists(target / "out"));
  EXPECT_EQ(read_text(target / "kept"), "kept\n");
}

// A missing path, a regular file and a dangling symlink each give one skip line, and no
// destination is created.
TEST(CopyTree, SourceThatIsNoDirectoryIsSkipped) {
  for (const char* source : {"missing", "file", "dangling"}) {
    Target target;
    write_text(target / "file", "");
    fs::create_symlink(target / "nowhere", target / "dangling");
    target.installer.copy_tree(target / source, target.at("dst"), 0700,
                               FileSelection::NetworkProfiles);
    EXPECT_THAT(target.lines(), ElementsAre("skip missing live config " + target.str(source)));
    EXPECT_FALSE(fs::exists(target / "dst"));
  }
}

// Only names ending in ".psk", ".open" or ".8021x" are copied. The match is case-sensitive, a name
// that is only ".psk" does not count, and a later suffix such as ".bak" excludes a file. Symlinks
// to files or directories are skipped with a line. The FIFO is skipped with no line and is not
// copied.
TEST(CopyTree, NetworkProfilesTakeOnlyTheirExtensions) {
  const Umask mask(022);
  Target target;
  const fs::path src = target / "live";
  fs::create_directories(src / "empty");
  fs::create_directories(src / "nested/deeper");
  fs::create_directories(target / "elsewhere");
  for (const char* name : {"home.psk", "cafe.open", "corp.8021x", "nested/deeper/inner.psk",
                           "UPPER.PSK", "notes.txt", "noext", ".psk", "tail.psk.bak"}) {
    write_text(src / name, name);
    ::chmod((src / name).c_str(), 0644);
  }
  fs::create_symlink(src / "home.psk", src / "link.psk");
  fs::create_symlink(target / "elsewhere", src / "linkdir");
  ASSERT_EQ(::mkfifo((src / "pipe.psk").c_str(), 0644), 0);

  target.installer.copy_tree(src, target.at("mnt/var/lib/iwd"), 0700,
                             FileSelection::NetworkProfiles);

  const fs::path dst = target / "mnt/var/lib/iwd";
  // Empty directories are still copied. "linkdir" is absent because the link itself is skipped,
  // not followed.
  EXPECT_EQ(tree_of(dst),
            (std::set<std::string>{"cafe.open", "corp.8021x", "empty", "home.psk", "nested",
                                   "nested/deeper", "nested/deeper/inner.psk"}));
  // Files get 0600 and directories the given 0700, whatever the sources' 0644 and the umask.
  for (const char* file : {"cafe.open", "corp.8021x", "home.psk", "nested/deeper/inner.psk"}) {
    EXPECT_EQ(mode_of(dst / file), 0600U) << file;
    EXPECT_EQ(read_text(dst / file), file);
  }
  for (const char* dir : {"", "empty", "nested", "nested/deeper"}) {
    EXPECT_EQ(mode_of(dst / dir), 0700U) << dir;
  }
  const auto copy = [&](const std::string& name) {
    return "copy " + (src / name).string() + " -> " + (dst / name).string();
  };
  const std::vector<std::string> expected = {
      "mkdir -p " + dst.string(),
      "mkdir -p " + (dst / "empty").string(),
      "mkdir -p " + (dst / "nested").string(),
      "mkdir -p " + (dst / "nested/deeper").string(),
      copy("home.psk"),
      copy("cafe.open"),
      copy("corp.8021x"),
      copy("nested/deeper/inner.psk"),
      "skip symlink in live network config: " + (src / "link.psk").string(),
      "skip symlink in live network config: " + (src / "linkdir").string(),
  };
  const auto lines = target.lines();
  // Lines may come in any order, except that the destination root is created before anything else.
  EXPECT_THAT(lines, UnorderedElementsAreArray(expected));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "mkdir -p " + dst.string());
}

// With every regular file selected, README is copied as well. Directories take the given 0755,
// while each file still gets 0600.
TEST(CopyTree, ConfigurationTreeTakesEveryRegularFile) {
  Target target;
  const fs::path src = target / "etc-iwd";
  fs::create_directories(src / "sub");
  write_text(src / "main.conf", "[General]\n");
  write_text(src / "sub/README", "notes");
  ::chmod((src / "main.conf").c_str(), 0644);
  fs::create_symlink(target / "etc-iwd", target / "via-link");

  // A link to a directory counts as the directory itself.
  target.installer.copy_tree(target / "via-link", target.at("dst"), 0755, FileSelection::All);

  EXPECT_EQ(tree_of(target / "dst"), (std::set<std::string>{"main.conf", "sub", "sub/README"}));
  EXPECT_EQ(mode_of(target / "dst"), 0755U);
  EXPECT_EQ(mode_of(target / "dst/sub"), 0755U);
  EXPECT_EQ(mode_of(target / "dst/main.conf"), 0600U);
  EXPECT_EQ(mode_of(target / "dst/sub/README"), 0600U);
}

/// Runs `body` in a forked child and returns what it wrote to the pipe it is
/// given, so a test can change process-wide settings (user, limits, umask)
/// without touching the test program.
std::string run_in_child(const std::function<std::string()>& body) {
  // The child writes its message into the pipe, and the parent reads it.
  int fds[2];
  if (::pipe(fds) != 0) {
    return "pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return "fork failed";
  }
  if (pid == 0) {
    ::close(fds[0]);
    // `_exit` ends the child without running exit handlers or the test framework's teardown in the
    // copied process. A short write makes the child exit with 1.
    const std::string message = body();
    const ssize_t written = ::write(fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n = 0;
  // Reading ends at end of file, which comes only once every write end is closed. That is why the
  // parent closes its own write end first.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The wait reaps the child. The result is the message alone.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return message;
}

/// Runs `body` in a child process that is not root (when the test runs as
/// root, it becomes "nobody" first, for whom permissions count).
std::string run_unprivileged(const std::function<std::string()>& body) {
  // Supplementary groups are dropped while still root. The group id is changed before the user id,
  // because after setuid the process may no longer change it. 65534 is used for both ids.
  return run_in_child([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return std::string("could not drop privileges");
    }
    return body();
  });
}

// With a file size limit of 0, creating a file succeeds but writing to it fails with EFBIG.
// Ignoring SIGXFSZ turns the kill into that error. Umask 0 means only the installer's own creation
// mode can narrow the file, so the mode it was created with stays visible.
TEST(FileOperations, NewFilesAreNeverWiderThanTheirFinalMode) {
  // The write is made to fail after the file was created (a file size limit
  // of zero), so the mode it was created with stays visible.
  Target target;
  write_text(target / "live.psk", "Passphrase=secret\n");
  ::chmod((target / "live.psk").c_str(), 0644);
  struct Case {
    std::function<void()> operation;
    std::string created;
    mode_t mode;
    std::string error;
  };
  const Case cases[] = {
      {[&] { target.installer.write_file(target.at("etc/sudoers.d/x"), "%wheel\n", 0440); },
       "etc/sudoers.d/x", 0440, "could not write " + target.str("etc/sudoers.d/x")},
      {[&] { target.installer.copy_file(target / "live.psk", target.at("iwd/home.psk"), 0600); },
       "iwd/home.psk", 0600,
       "could not copy " + target.str("live.psk") + " to " + target.str("iwd/home.psk")},
  };
  for (const auto& c : cases) {
    const std::string outcome = run_in_child([&] {
      ::umask(0);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
        return std::string("could not limit the file size");
      }
      return Target::error_of(c.operation);
    });
    EXPECT_EQ(outcome, c.error + ": File too large (os error 27)");
    // The child's file stays in the shared temporary directory, so the parent can check the mode
    // it was created with.
    EXPECT_EQ(mode_of(target / c.created), c.mode) << c.created;
  }
}

// With openat2 refused in the child, writing a target file fails at its first missing parent,
// "etc". The error names the kernel's lack and ENOSYS, and no other method is tried.
TEST(FileOperations, AKernelWithoutOpenat2FailsClearlyInsteadOfFallingBack) {
  Target target;
  write_text(target / "live", "live\n");
  std::string outcome;
  {
    outcome = run_in_child([&] {
      // openat2 answers ENOSYS, as on a kernel older than 5.6.
      if (!testing_helpers::refuse_syscall(SYS_openat2)) {
        return std::string("could not install the filter");
      }
      // The boot entry's title falls back to its default; a file of the
      // target is not written.
      return target.installer.target_pretty_name(false) + "|" + Target::error_of([&] {
               target.installer.write_file(target.at("etc/hostname"), "x", 0644);
             });
    });
    // The parent confirms that the child left no hostname file behind.
    EXPECT_FALSE(fs::exists(target / "etc/hostname"));
  }
  EXPECT_EQ(outcome, "Ondrix Linux|could not create " + target.str("etc") +
                         ": the kernel lacks openat2 (Linux 5.6 or later), without which paths "
                         "cannot be resolved safely: Function not implemented (os error 38)");
}

// Root ignores directory permissions, so the copy runs as an unprivileged user, for whom the
// directory of mode 0 cannot be read.
TEST(CopyTree, UnreadableSubdirectoryEndsTheCopy) {
  Target target;
  const fs::path src = target / "live";
  fs::create_directories(src / "outer/locked");
  write_text(src / "outer/locked/secret.psk", "x");
  fs::create_directory(target / "out");
  // Reachable for an unprivileged user, except the locked directory.
  for (const fs::path& dir : {target.dir.path(), src, src / "outer", target / "out"}) {
    ::chmod(dir.c_str(), 0777);
  }
  ::chmod((src / "outer/locked").c_str(), 0);
  // A private temporary directory (TMPDIR of mode 0700, as pam_tmpdir makes)
  // keeps the unprivileged user out of the whole tree.
  const bool reachable =
      run_unprivileged([&] {
        // If the unprivileged user cannot even reach the tree, the test cannot prove anything and
        // is skipped, or fails under CI.
        return std::string(::access((src / "outer").c_str(), R_OK | X_OK) == 0 ? "reachable" : "");
      }) == "reachable";
  if (!reachable) {
    SKIP_OR_FAIL_UNDER_CI("an unprivileged user cannot reach \"" + src.string() + "\"");
  }

  const std::string error = run_unprivileged([&] {
    return Target::error_of([&] {
      target.installer.copy_tree(src, target.at("out/iwd"), 0700, FileSelection::NetworkProfiles);
    });
  });

  // The error names the directory that could not be read, and the copy stops there.
  EXPECT_EQ(error, "could not read " + (src / "outer/locked").string() +
                       ": Permission denied (os error 13)");
  // What was made before the failure stays.
  EXPECT_TRUE(fs::is_directory(target / "out/iwd/outer/locked"));
  // The destination for the locked directory was made before the read failed, but nothing from
  // inside it was copied.
  EXPECT_FALSE(fs::exists(target / "out/iwd/outer/locked/secret.psk"));
}

TEST(PathStr, ValidPathsAreViewsAndInvalidOnesFail) {
  const fs::path path = "/mnt/etc/hostname";
  const std::string_view text = executor::path_str(path);
  EXPECT_EQ(text, "/mnt/etc/hostname");
  // The view points into the path's own storage, so it is valid only while `path` lives.
  EXPECT_EQ(text.data(), path.native().data());
  // A byte that is not valid UTF-8 makes path_str throw. The message shows that byte as U+FFFD (EF
  // BF BD).
  EXPECT_EQ(Target::error_of([] {
              executor::path_str(
                  fs::path("/mnt/a\xff"
                           "b"));
            }),
            "path is not valid UTF-8: /mnt/a\xEF\xBF\xBD"
            "b");
  // display_path shows the replacement character instead of throwing.
  EXPECT_EQ(executor::display_path(fs::path("x\xffy")), "x\xEF\xBF\xBDy");
}

TEST(FileOperations, InvalidUtf8PathsAreNotedWithReplacement) {
  Target target;
  // The file is created under the raw byte name. Only the logged line uses the replacement
  // character.
  target.installer.write_file(target.at("bad\xffname"), "x", 0644);
  EXPECT_THAT(target.lines(), ElementsAre("write " + target.str("bad\xEF\xBF\xBDname")));
  EXPECT_EQ(read_text(target / "bad\xffname"), "x");
}

// Disk names ending in a digit get a "p" before the partition number, and others take the number
// directly.
TEST(PartitionPaths, DigitAtTheEndTakesAP) {
  struct Case {
    std::string disk;
    std::string efi;
    std::string root;
  };
  const Case cases[] = {
      {"/dev/nvme0n1", "/dev/nvme0n1p1", "/dev/nvme0n1p2"},
      {"/dev/mmcblk0", "/dev/mmcblk0p1", "/dev/mmcblk0p2"},
      {"/dev/sda", "/dev/sda1", "/dev/sda2"},
      {"/dev/vda", "/dev/vda1", "/dev/vda2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executor::partition_paths(c.disk), std::make_pair(c.efi, c.root));
    executor::InstallRequest request;
    request.plan.disk.path = c.disk;
    request.plan.disk.install_path = "/dev/disk/by-id/ata-1";
    // The partition names come from the disk path, not from the by-id install path set just above.
    const Installer installer(std::move(request), runner::Runner(true, {}));
    EXPECT_EQ(installer.efi_partition, c.efi);
    EXPECT_EQ(installer.root_partition, c.root);
  }
}

// An installer built without a discovery or a user id gets defaults for both, with the user id
// being the process's own. host_path puts host_root in front of the path, and without an
// environment the path is used unchanged.
TEST(Installer, StartsEmptyWithDefaultsAndHostPaths) {
  executor::Environment environment;
  environment.host_root = "/tmp/fake-root";
  const Installer installer(executor::InstallRequest{}, runner::Runner(true, {}), environment);
  EXPECT_TRUE(installer.mounts.empty());
  EXPECT_FALSE(installer.pool_created);
  EXPECT_FALSE(installer.efi_mounted);
  EXPECT_TRUE(static_cast<bool>(installer.environment.discover));
  ASSERT_TRUE(static_cast<bool>(installer.environment.euid));
  EXPECT_EQ(installer.environment.euid(), ::geteuid());
  EXPECT_EQ(installer.host_path("/var/lib/iwd"), fs::path("/tmp/fake-root/var/lib/iwd"));
  const Installer on_host(executor::InstallRequest{}, runner::Runner(true, {}));
  EXPECT_EQ(on_host.host_path("/etc/iwd"), fs::path("/etc/iwd"));
}

}  // namespace
