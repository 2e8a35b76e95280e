// Paths resolved inside a root: a temporary directory stands for the root,
// and a sibling directory for everything outside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

#include "helpers/temp_dir.h"
#include "support/error.h"
#include "support/rooted.h"

namespace {

namespace fs = std::filesystem;
using testing_helpers::read_text;
using testing_helpers::tree_contents;
using testing_helpers::write_text;

/// The error number of the operating-system error `f` throws or leaves in
/// the `Opened` it returns, or 0.
template <typename F>
int errno_of(F&& f) {
  try {
    if constexpr (std::is_same_v<decltype(f()), support::Opened>) {
      return f().error;
    } else {
      f();
    }
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

/// A root and, next to it, the outside with one file of its own. `outside`
/// is also recreated inside the root, so an absolute link naming it leads
/// to the root's copy when resolved inside the root.
struct Rooted {
  Rooted() {
    fs::create_directories(outside);
    write_text(outside / "hostname", "live\n");
    fs::create_directories(inside(outside));
    fs::create_directories(root / "etc");
    root_fd = support::UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  /// The place below the root that the absolute path `path` names there.
  [[nodiscard]] fs::path inside(const fs::path& path) const { return root / path.relative_path(); }

  /// Writes `text` to `path` as the installation does: parents first.
  void write(const fs::path& path, const std::string& text) const {
    (void)create_dirs(path.parent_path());
    support::Opened file = support::open_in_root(root_fd.get(), path.lexically_relative(root),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) {
      support::throw_os_error(file.error);
    }
    ASSERT_EQ(support::write_all(file.fd.get(), text), 0);
  }

  /// create_dirs_in_root for `path` (below the root), admitting everything.
  [[nodiscard]] support::UniqueFd create_dirs(const fs::path& path) const {
    return support::create_dirs_in_root(root_fd.get(), path.lexically_relative(root), 0,
                                        [](int) {});
  }

  testing_helpers::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  support::UniqueFd root_fd;
};

TEST(RootedPaths, LinksAndDotDotLeadOnlyToPlacesInsideTheRoot) {
  struct Case {
    const char* name;
    std::string link;     ///< below the root
    std::string text;     ///< the link's text; {O} is the outside's absolute path
    std::string written;  ///< the path written to, below the root
    std::string lands;    ///< where the text lands, below the root; {O} as above
  };
  const Case cases[] = {
      {"absolute link to a file", "etc/hostname", "{O}/hostname", "etc/hostname", "{O}/hostname"},
      {"dangling absolute link", "etc/booster.yaml", "{O}/booster/booster.yaml", "etc/booster.yaml",
       "{O}/booster/booster.yaml"},
      {"relative link climbing past the root", "boot/limine.conf", "../../outside/limine.conf",
       "boot/limine.conf", "outside/limine.conf"},
      {"absolute link to a parent directory", "etc/zivarizar", "{O}/zivarizar.d",
       "etc/zivarizar/conf.d/dhcpcd", "{O}/zivarizar.d/conf.d/dhcpcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rooted r;
    const auto fill = [&](std::string text, const fs::path& outside) {
      if (const auto at = text.find("{O}"); at != std::string::npos) {
        text.replace(at, 3, outside.string());
      }
      return text;
    };
    // The places the links lead to exist inside the root and outside it.
    for (const fs::path& base : {r.inside(r.outside), r.outside, r.root / "outside"}) {
      fs::create_directories(base / "booster");
      fs::create_directories(base / "zivarizar.d");
    }
    fs::create_directories((r.root / c.link).parent_path());
    fs::create_symlink(fill(c.text, r.outside), r.root / c.link);
    const auto outside_before = tree_contents(r.outside);

    r.write(r.root / c.written, "written\n");

    EXPECT_EQ(read_text(r.root / fill(c.lands, r.inside(r.outside).lexically_relative(r.root))),
              "written\n");
    EXPECT_EQ(fs::read_symlink(r.root / c.link), fill(c.text, r.outside));
    EXPECT_EQ(tree_contents(r.outside), outside_before);
  }
}

TEST(RootedPaths, LinksThatLoopOrJumpThroughProcAreRefused) {
  const Rooted r;
  // Read inside the root, the link's text names the link itself; read
  // outside it, a file of the outside.
  const fs::path loop = r.outside / "loop";
  fs::create_symlink(loop, r.inside(loop));
  EXPECT_EQ(errno_of([&] { r.write(r.root / loop.relative_path(), "x"); }), ELOOP);
  EXPECT_FALSE(fs::exists(loop));
  // /proc/self/root is a magic link to the process's own root: with /proc
  // as the root, following it would leave the root.
  const support::UniqueFd proc(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(errno_of([&] {
              return support::open_in_root(proc.get(), "self/root/etc/hostname", O_RDONLY);
            }),
            ELOOP);
  EXPECT_EQ(errno_of([&] { return support::open_in_root(proc.get(), "self/status", O_RDONLY); }),
            0);
}

TEST(RootedPaths, EveryPathIsTheRootsOwnAndNoLinkMayBeFollowedWhenAsked) {
  const Rooted r;
  // An absolute path names a place inside the root, never the live one.
  EXPECT_EQ(errno_of([&] {
              return support::open_in_root(r.root_fd.get(), r.outside / "hostname", O_RDONLY);
            }),
            ENOENT);
  EXPECT_TRUE(r.create_dirs(r.root));
  EXPECT_TRUE(
      support::create_dirs_in_root(r.root_fd.get(), r.dir / "elsewhere/new", 0, [](int) {}));
  EXPECT_TRUE(fs::is_directory(r.inside(r.dir.path()) / "elsewhere/new"));
  EXPECT_FALSE(fs::exists(r.dir / "elsewhere"));
  // RESOLVE_NO_SYMLINKS refuses a link at the path or above it.
  fs::create_directory_symlink("etc", r.root / "conf");
  for (const char* path : {"conf", "conf/zfs"}) {
    EXPECT_EQ(errno_of([&] {
                (void)support::create_dirs_in_root(r.root_fd.get(), path, RESOLVE_NO_SYMLINKS,
                                                   [](int) {});
              }),
              ELOOP)
        << path;
  }
  EXPECT_FALSE(fs::exists(r.root / "etc/zfs"));
  // What `admit` refuses gets nothing made in it.
  EXPECT_THROW((void)support::create_dirs_in_root(r.root_fd.get(), "etc/new", 0,
                                                  [](int) { throw support::Error("refused"); }),
               support::Error);
  EXPECT_FALSE(fs::exists(r.root / "etc/new"));
}

TEST(RootedPaths, CreatingDirectoriesKeepsMkdirErrors) {
  const Rooted r;
  write_text(r.root / "file", "");
  fs::create_symlink("/nowhere", r.root / "dangling");
  fs::create_directory_symlink(r.outside, r.root / "away");
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"file", EEXIST},
      {"file/sub", ENOTDIR},
      {"file/sub/deeper", ENOTDIR},
      {"dangling", EEXIST},
      {"dangling/sub", EEXIST},
      {"etc", 0},
      {"a/b/c", 0},
      {"a/./b/../c/", 0},
      // The root's own copy of the outside, not the outside itself.
      {"away/new", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(errno_of([&] { (void)r.create_dirs(r.root / c.path); }), c.error);
  }
  EXPECT_TRUE(fs::is_directory(r.root / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(r.inside(r.outside) / "new"));
  EXPECT_FALSE(fs::exists(r.outside / "new"));
  EXPECT_FALSE(fs::exists(r.root / "nowhere"));
}

TEST(RootedPaths, RemovingATreeNeverFollowsItsLinks) {
  const Rooted r;
  fs::create_directories(r.root / "var/cache/storn/pkgs");
  write_text(r.root / "var/cache/storn/pkgs/a.pkg", "a");
  fs::create_directory_symlink(r.outside, r.root / "var/cache/storn/to-outside");
  fs::create_symlink(r.outside / "hostname", r.root / "var/cache/storn/pkgs/to-file");
  const auto outside_before = tree_contents(r.outside);

  const auto [dir, name] = support::open_parent_in_root(r.root_fd.get(), "var/cache/storn");
  EXPECT_EQ(name, "storn");
  support::remove_tree_at(dir.get(), name);

  EXPECT_FALSE(fs::exists(fs::symlink_status(r.root / "var/cache/storn")));
  EXPECT_TRUE(fs::is_directory(r.root / "var/cache"));
  EXPECT_TRUE(fs::is_directory(r.root / "etc"));
  EXPECT_EQ(tree_contents(r.outside), outside_before);
  // A link is no directory to descend into.
  fs::create_directory_symlink(r.outside, r.root / "link");
  const auto [root_dir, link] = support::open_parent_in_root(r.root_fd.get(), "link");
  EXPECT_EQ(errno_of([&] { support::remove_tree_at(root_dir.get(), link); }), ENOTDIR);
  EXPECT_EQ(tree_contents(r.outside), outside_before);
}

}  // namespace
