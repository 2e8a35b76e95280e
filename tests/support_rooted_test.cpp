// Paths resolved inside a root: a temporary directory stands for the root,
// and a sibling directory for everything outside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "helpers/temp_dir.h"
#include "support/error.h"
#include "support/rooted.h"

namespace {

namespace fs = std::filesystem;
using testing_helpers::read_text;
using testing_helpers::tree_contents;
using testing_helpers::write_text;

/// The error number of the operating-system error `f` throws, or 0.
template <typename F>
int errno_of(F&& f) {
  try {
    f();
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
  }

  /// The place below the root that the absolute path `path` names there.
  [[nodiscard]] fs::path inside(const fs::path& path) const { return root / path.relative_path(); }

  /// Writes `text` to `path` as the installation does: parents first.
  void write(const fs::path& path, const std::string& text) const {
    support::create_dirs_in_root(root.native(), path.parent_path());
    const support::UniqueFd file =
        support::open_in_root(root.native(), path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(support::write_all(file.get(), text), 0);
  }

  testing_helpers::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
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
  EXPECT_EQ(
      errno_of([&] { support::open_in_root("/proc", "/proc/self/root/etc/hostname", O_RDONLY); }),
      ELOOP);
  EXPECT_EQ(errno_of([&] { support::open_in_root("/proc", "/proc/self/status", O_RDONLY); }), 0);
}

TEST(RootedPaths, PathsOutsideTheRootAndTheRootItselfAreTakenAsTheyAre) {
  const Rooted r;
  fs::create_symlink(r.outside / "hostname", r.outside / "link");
  const support::UniqueFd file =
      support::open_in_root(r.root.native(), r.outside / "link", O_RDONLY);
  char buffer[8] = {};
  EXPECT_EQ(::read(file.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "live\n");
  EXPECT_TRUE(support::create_dirs_in_root(r.root.native(), r.root));
  EXPECT_TRUE(support::create_dirs_in_root(r.root.native(), r.dir / "elsewhere/new"));
  EXPECT_TRUE(fs::is_directory(r.dir / "elsewhere/new"));
  // An empty root puts nothing inside it.
  EXPECT_TRUE(support::open_in_root("", r.outside / "link", O_RDONLY));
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
    EXPECT_EQ(errno_of([&] { support::create_dirs_in_root(r.root.native(), r.root / c.path); }),
              c.error);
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

  const auto [dir, name] =
      support::open_parent_in_root(r.root.native(), r.root / "var/cache/storn");
  EXPECT_EQ(name, "storn");
  support::remove_tree_at(dir.get(), name);

  EXPECT_FALSE(fs::exists(fs::symlink_status(r.root / "var/cache/storn")));
  EXPECT_TRUE(fs::is_directory(r.root / "var/cache"));
  EXPECT_TRUE(fs::is_directory(r.root / "etc"));
  EXPECT_EQ(tree_contents(r.outside), outside_before);
  // A link is no directory to descend into.
  fs::create_directory_symlink(r.outside, r.root / "link");
  const auto [root_dir, link] = support::open_parent_in_root(r.root.native(), r.root / "link");
  EXPECT_EQ(errno_of([&] { support::remove_tree_at(root_dir.get(), link); }), ENOTDIR);
  EXPECT_EQ(tree_contents(r.outside), outside_before);
}

}  // namespace
