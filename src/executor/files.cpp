// The target file operations: directories, written files, copied files and
// copied trees below the target, each announced through the runner.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "executor/installer.h"
#include "support/error.h"
#include "support/fd.h"

namespace executor {

namespace {

/// Creates the parent directory of `path`, if it has one.
void create_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) {
    return;
  }
  if (const int err = support::create_dir_all(parent); err != 0) {
    support::throw_os_error(err, "could not create " + display_path(parent));
  }
}

void set_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    support::throw_os_error(errno, "could not chmod " + display_path(path));
  }
}

/// Copies the contents of regular file `source` into `destination`, created
/// with `mode` (less the umask) when missing, truncated when present.
void copy_contents(const std::filesystem::path& source, const std::filesystem::path& destination,
                   mode_t mode) {
  // Non-blocking, so a named pipe at the source is refused below instead of
  // waiting for a writer; it changes nothing for a regular file.
  const support::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) {
    support::throw_os_error(errno);
  }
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
  const support::UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
  if (!out) {
    support::throw_os_error(errno);
  }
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
      return;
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

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

void Installer::create_dir(const std::filesystem::path& path, mode_t mode) {
  runner.note("mkdir -p " + display_path(path));
  if (runner.dry_run()) {
    return;
  }
  if (const int err = support::create_dir_all(path); err != 0) {
    support::throw_os_error(err, "could not create " + display_path(path));
  }
  set_mode(path, mode);
}

void Installer::write_file(const std::filesystem::path& path, std::string_view contents,
                           mode_t mode) {
  runner.note("write " + display_path(path));
  if (runner.dry_run()) {
    return;
  }
  create_parent(path);
  const support::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
  if (!file) {
    support::throw_os_error(errno, "could not open " + display_path(path));
  }
  if (const int err = support::write_all(file.get(), contents); err != 0) {
    support::throw_os_error(err, "could not write " + display_path(path));
  }
  set_mode(path, mode);
}

void Installer::copy_file(const std::filesystem::path& source,
                          const std::filesystem::path& destination, mode_t mode) {
  runner.note("copy " + display_path(source) + " -> " + display_path(destination));
  if (runner.dry_run()) {
    return;
  }
  create_parent(destination);
  support::with_context(
      "could not copy " + display_path(source) + " to " + display_path(destination),
      [&] { copy_contents(source, destination, mode); });
  set_mode(destination, mode);
}

void Installer::copy_tree(const std::filesystem::path& source,
                          const std::filesystem::path& destination, mode_t directory_mode,
                          FileSelection selection) {
  if (runner.dry_run()) {
    runner.note("copy tree " + display_path(source) + " -> " + display_path(destination));
    return;
  }
  if (!support::leads_to_directory(source)) {
    runner.note("skip missing live config " + display_path(source));
    return;
  }
  create_dir(destination, directory_mode);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(source.c_str()));
  if (!dir) {
    support::throw_os_error(errno, "could not read " + display_path(source));
  }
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
      if (::lstat(from.c_str(), &st) != 0) {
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
