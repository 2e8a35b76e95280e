// The target file operations: directories, written files, copied files and
// copied trees below the target, each announced through the runner. Every
// path of the target is opened through the installer's `Target`, inside it;
// live paths are taken as they are.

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

namespace executor {

namespace {

void set_mode(const support::UniqueFd& file, const std::string& shown, mode_t mode) {
  if (::fchmod(file.get(), mode) != 0) {
    support::throw_os_error(errno, "could not chmod " + shown);
  }
}

std::string shown_source(const Installer& installer, const Source& source) {
  if (const auto* live = std::get_if<std::filesystem::path>(&source)) {
    return display_path(*live);
  }
  return installer.shown(std::get<TargetPath>(source));
}

Source join(const Source& source, std::string_view name) {
  if (const auto* live = std::get_if<std::filesystem::path>(&source)) {
    return *live / name;
  }
  return std::get<TargetPath>(source) / name;
}

/// Opens the source with `flags`, links followed (inside the target for a
/// path of the target). Never throws.
support::Opened try_open_source(const Installer& installer, const Source& source, int flags) {
  if (const auto* live = std::get_if<std::filesystem::path>(&source)) {
    return support::open_file(live->c_str(), flags);
  }
  return installer.target.try_open(std::get<TargetPath>(source), flags);
}

/// Opens the source with `flags` only when it is a regular file, links
/// followed as by `try_open_source` (see support::reopen_regular). Never
/// throws.
support::RegularFile open_regular_source(const Installer& installer, const Source& source,
                                         int flags) {
  if (const auto* live = std::get_if<std::filesystem::path>(&source)) {
    return support::reopen_regular(support::open_file(live->c_str(), O_PATH), flags);
  }
  return installer.target.open_regular(std::get<TargetPath>(source), flags);
}

/// Creates the directory holding `path` with its missing parents, as they
/// are: no line noted, no mode set.
void create_parent(const Installer& installer, const TargetPath& path) {
  const TargetPath parent = path.parent();
  support::with_context("could not create " + installer.shown(parent),
                        [&] { (void)installer.target.create_dirs(parent, true); });
}

/// Copies the contents of the regular file `source` into `destination`,
/// made with `mode` (less the umask) when missing, emptied when present.
/// Returns the destination, still open.
support::UniqueFd copy_contents(const Installer& installer, const Source& source,
                                const TargetPath& destination, mode_t mode) {
  // Examined before it is opened for reading, so no device or named pipe
  // is ever opened.
  const support::RegularFile in = open_regular_source(installer, source, O_RDONLY);
  if (!in) {
    if (in.error == EXDEV && std::holds_alternative<TargetPath>(source)) {
      installer.target.throw_leads_out(std::get<TargetPath>(source));
    }
    if (in.error != 0) {
      support::throw_os_error(in.error);
    }
    throw support::Error(
        "the source path is neither a regular file nor a symlink to a regular file");
  }
  // A destination that leads back to the source (a link of the new system)
  // would be emptied before it is read.
  if (const support::Opened there = installer.target.try_open(destination, O_PATH); there) {
    struct stat existing {};
    if (::fstat(there.fd.get(), &existing) == 0 && existing.st_dev == in.st.st_dev &&
        existing.st_ino == in.st.st_ino) {
      throw support::Error("the source and the destination are the same file");
    }
  }
  // Made no wider than its final mode, so a copied secret is never open to
  // others before the mode is set.
  support::UniqueFd out = installer.target.open_for_writing(destination, mode & 07777);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(in.fd.get(), buffer.data(), buffer.size());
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

void Installer::create_dir(const TargetPath& path, mode_t mode, bool follow_links) {
  const std::string text = shown(path);
  runner.note("mkdir -p " + text);
  if (runner.dry_run()) {
    return;
  }
  const support::UniqueFd dir = support::with_context(
      "could not create " + text, [&] { return target.create_dirs(path, follow_links); });
  set_mode(dir, text, mode);
}

void Installer::write_file(const TargetPath& path, std::string_view contents, mode_t mode) {
  const std::string text = shown(path);
  runner.note("write " + text);
  if (runner.dry_run()) {
    return;
  }
  create_parent(*this, path);
  const support::UniqueFd file = support::with_context(
      "could not open " + text, [&] { return target.open_for_writing(path, mode & 07777); });
  if (const int err = support::write_all(file.get(), contents); err != 0) {
    support::throw_os_error(err, "could not write " + text);
  }
  set_mode(file, text, mode);
}

void Installer::copy_file(const Source& source, const TargetPath& destination, mode_t mode) {
  const std::string from = shown_source(*this, source);
  const std::string to = shown(destination);
  runner.note("copy " + from + " -> " + to);
  if (runner.dry_run()) {
    return;
  }
  create_parent(*this, destination);
  const support::UniqueFd copy = support::with_context("could not copy " + from + " to " + to, [&] {
    return copy_contents(*this, source, destination, mode);
  });
  set_mode(copy, to, mode);
}

void Installer::copy_tree(const Source& source, const TargetPath& destination,
                          mode_t directory_mode, FileSelection selection) {
  const std::string from = shown_source(*this, source);
  if (runner.dry_run()) {
    runner.note("copy tree " + from + " -> " + shown(destination));
    return;
  }
  const support::Opened found = try_open_source(*this, source, O_PATH | O_DIRECTORY);
  if (!found) {
    runner.note("skip missing live config " + from);
    return;
  }
  create_dir(destination, directory_mode);
  // The directory just found is listed, not its path opened again.
  support::Opened opened = support::reopen(found.fd.get(), O_RDONLY | O_DIRECTORY);
  if (!opened) {
    support::throw_os_error(opened.error, "could not read " + from);
  }
  const support::UniqueDir dir = support::list_dir(std::move(opened.fd));
  if (!dir) {
    support::throw_os_error(errno, "could not read " + from);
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
    const Source entry_source = join(source, name);
    const TargetPath entry_destination = destination / name;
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
        runner.note("skip symlink in live network config: " + shown_source(*this, entry_source));
        break;
      case DT_DIR:
        copy_tree(entry_source, entry_destination, directory_mode, selection);
        break;
      case DT_REG:
        if (selected(selection, name)) {
          copy_file(entry_source, entry_destination, 0600);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace executor
