// The target file operations: directories, written files, copied files and
// copied trees below the target, each announced through the runner. Every
// path below the target is resolved with the target as its root, the way the
// installed system will see it; live paths are taken as they are.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "executor/installer.h"
#include "support/error.h"
#include "support/fd.h"
#include "support/rooted.h"

namespace executor {

namespace {

/// Creates the parent directory of `path`, if it has one.
void create_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) {
    return;
  }
  support::with_context("could not create " + display_path(parent),
                        [&] { support::create_dirs_in_root(kTarget, parent); });
}

void set_mode(const support::UniqueFd& file, const std::filesystem::path& path, mode_t mode) {
  if (::fchmod(file.get(), mode) != 0) {
    support::throw_os_error(errno, "could not chmod " + display_path(path));
  }
}

/// Copies the contents of regular file `source` into `destination`, created
/// with `mode` (less the umask) when missing, truncated when present.
/// Returns the destination, still open.
support::UniqueFd copy_contents(const std::filesystem::path& source,
                                const std::filesystem::path& destination, mode_t mode) {
  // Non-blocking, so a named pipe at the source is refused below instead of
  // waiting for a writer; it changes nothing for a regular file.
  const support::UniqueFd in = support::open_in_root(kTarget, source, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    support::throw_os_error(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw support::Error(
        "the source path is neither a regular file nor a symlink to a regular file");
  }
  // Created no wider than its final mode, so a copied secret is never open
  // to others before the mode is set.
  support::UniqueFd out =
      support::open_in_root(kTarget, destination, O_WRONLY | O_CREAT | O_TRUNC, mode & 07777);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      support::throw_os_error(errno);
    }
    if (n == 0) {
      return out;
    }
    if (const int err = support::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)});
        err != 0) {
      support::throw_os_error(err);
    }
  }
}

/// True when the tree copy takes a regular file of this name.
bool selected(FileSelection selection, std::string_view name) {
  if (selection == FileSelection::All) {
    return true;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  const std::string_view extension = name.substr(dot + 1);
  return extension == "psk" || extension == "open" || extension == "8021x";
}

}  // namespace

void Installer::create_dir(const std::filesystem::path& path, mode_t mode) {
  runner.note("mkdir -p " + display_path(path));
  if (runner.dry_run()) {
    return;
  }
  const support::UniqueFd dir =
      support::with_context("could not create " + display_path(path),
                            [&] { return support::create_dirs_in_root(kTarget, path); });
  set_mode(dir, path, mode);
}

void Installer::write_file(const std::filesystem::path& path, std::string_view contents,
                           mode_t mode) {
  runner.note("write " + display_path(path));
  if (runner.dry_run()) {
    return;
  }
  create_parent(path);
  const support::UniqueFd file = support::with_context("could not open " + display_path(path), [&] {
    return support::open_in_root(kTarget, path, O_WRONLY | O_CREAT | O_TRUNC, mode & 07777);
  });
  if (const int err = support::write_all(file.get(), contents); err != 0) {
    support::throw_os_error(err, "could not write " + display_path(path));
  }
  set_mode(file, path, mode);
}

void Installer::copy_file(const std::filesystem::path& source,
                          const std::filesystem::path& destination, mode_t mode) {
  runner.note("copy " + display_path(source) + " -> " + display_path(destination));
  if (runner.dry_run()) {
    return;
  }
  create_parent(destination);
  const support::UniqueFd copy = support::with_context(
      "could not copy " + display_path(source) + " to " + display_path(destination),
      [&] { return copy_contents(source, destination, mode); });
  set_mode(copy, destination, mode);
}

void Installer::copy_tree(const std::filesystem::path& source,
                          const std::filesystem::path& destination, mode_t directory_mode,
                          FileSelection selection) {
  if (runner.dry_run()) {
    runner.note("copy tree " + display_path(source) + " -> " + display_path(destination));
    return;
  }
  try {
    support::open_in_root(kTarget, source, O_PATH | O_DIRECTORY);
  } catch (const std::system_error&) {
    runner.note("skip missing live config " + display_path(source));
    return;
  }
  create_dir(destination, directory_mode);
  const support::UniqueDir dir =
      support::with_context("could not read " + display_path(source), [&] {
        support::UniqueFd fd = support::open_in_root(kTarget, source, O_RDONLY | O_DIRECTORY);
        support::UniqueDir listing = support::list_dir(fd);
        if (!listing) {
          support::throw_os_error(errno);
        }
        return listing;
      });
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        support::throw_os_error(errno);
      }
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::filesystem::path from = source / name;
    const std::filesystem::path to = destination / name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        support::throw_os_error(errno);
      }
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    switch (type) {
      case DT_LNK:
        runner.note("skip symlink in live network config: " + display_path(from));
        break;
      case DT_DIR:
        copy_tree(from, to, directory_mode, selection);
        break;
      case DT_REG:
        if (selected(selection, name)) {
          copy_file(from, to, 0600);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace executor
