#include "support/rooted.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "support/error.h"

namespace support {

namespace {

/// How often a resolution that the kernel could not prove safe against a
/// concurrent rename (EAGAIN) is tried again before giving up.
constexpr int kRaceRetries = 64;

/// Where the *at calls for one path start, and how they resolve it.
struct Start {
  UniqueFd root;          ///< the root's descriptor; none for a path outside it
  std::string rest;       ///< the path below the root, or the whole path
  std::uint64_t resolve;  ///< openat2 resolve flags
  [[nodiscard]] int base() const { return root ? root.get() : AT_FDCWD; }
};

/// The part of `path` below `root`; empty when it is not below it.
std::string_view below_root(std::string_view root, const std::filesystem::path& path) {
  std::string_view rest = path.native();
  if (root.empty() || rest.size() <= root.size() || !rest.starts_with(root) ||
      rest[root.size()] != '/') {
    return {};
  }
  rest.remove_prefix(root.size());
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  return rest;
}

Start start_of(std::string_view root, const std::filesystem::path& path) {
  const std::string_view rest = below_root(root, path);
  if (rest.empty()) {
    return {UniqueFd(), path.native(), 0};
  }
  UniqueFd fd(::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw_os_error(errno);
  }
  return {std::move(fd), std::string(rest), RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS};
}

/// Opens `path` from the start; none, with errno set, on failure. A path
/// outside the root is opened as it is, with plain openat.
UniqueFd open_from(const Start& start, const std::string& path, int flags, mode_t mode = 0) {
  if (start.resolve == 0) {
    for (;;) {
      const int fd = ::openat(start.base(), path.c_str(), flags | O_CLOEXEC, mode);
      if (fd >= 0) {
        return UniqueFd(fd);
      }
      if (errno != EINTR) {
        return UniqueFd();
      }
    }
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = start.resolve;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, start.base(), path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      return UniqueFd(static_cast<int>(fd));
    }
    if (errno == ENOSYS) {
      throw_os_error(ENOSYS,
                     "the kernel lacks openat2 (Linux 5.6 or later), without which paths "
                     "cannot be resolved safely");
    }
    if (errno != EINTR && (errno != EAGAIN || tries >= kRaceRetries)) {
      return UniqueFd();
    }
  }
}

/// `path` without trailing slashes, split into its parent ("" when it has
/// none) and its last name ("" for the file-system root).
std::pair<std::string, std::string> split_last(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {"", std::string(path)};
  }
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

UniqueFd create_dirs(const Start& start, const std::string& path) {
  const auto [parent, name] = split_last(path);
  if (name.empty()) {
    UniqueFd fd = open_from(start, path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
    if (!fd) {
      throw_os_error(errno);
    }
    return fd;
  }
  UniqueFd parent_fd;
  if (!parent.empty()) {
    parent_fd = open_from(start, parent, O_PATH | O_DIRECTORY);
    if (!parent_fd) {
      if (errno != ENOENT) {
        throw_os_error(errno);
      }
      parent_fd = create_dirs(start, parent);
    }
  }
  // One name in a resolved directory: mkdirat never follows a link there.
  const int made =
      ::mkdirat(parent_fd ? parent_fd.get() : start.base(), name.c_str(), 0777) == 0 ? 0 : errno;
  if (made != 0 && made != EEXIST) {
    throw_os_error(made);
  }
  UniqueFd fd = open_from(start, path, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    // Something that is not (and does not lead to) a directory is in the way.
    throw_os_error(made == EEXIST ? EEXIST : errno);
  }
  return fd;
}

}  // namespace

bool is_below_root(std::string_view root, const std::filesystem::path& path) {
  return !below_root(root, path).empty();
}

UniqueFd open_in_root(std::string_view root, const std::filesystem::path& path, int flags,
                      mode_t mode) {
  const Start start = start_of(root, path);
  UniqueFd fd = open_from(start, start.rest, flags, mode);
  if (!fd) {
    throw_os_error(errno);
  }
  return fd;
}

UniqueFd create_dirs_in_root(std::string_view root, const std::filesystem::path& path) {
  const Start start = start_of(root, path);
  return create_dirs(start, start.rest);
}

std::pair<UniqueFd, std::string> open_parent_in_root(std::string_view root,
                                                     const std::filesystem::path& path) {
  const Start start = start_of(root, path);
  auto [parent, name] = split_last(start.rest);
  UniqueFd dir = open_from(start, parent.empty() ? "." : parent, O_PATH | O_DIRECTORY);
  if (!dir) {
    throw_os_error(errno);
  }
  return {std::move(dir), std::move(name)};
}

void remove_tree_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw_os_error(errno);
  }
  const UniqueDir listing = list_dir(fd);
  if (!listing) {
    throw_os_error(errno);
  }
  const int at = ::dirfd(listing.get());
  // The whole listing first: removing entries while reading on is unspecified.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) {
        throw_os_error(errno);
      }
      break;
    }
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") {
      continue;
    }
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw_os_error(errno);
      }
      directory = S_ISDIR(st.st_mode);
    }
    entries.emplace_back(entry_name, directory);
  }
  for (const auto& [entry_name, directory] : entries) {
    if (directory) {
      remove_tree_at(at, entry_name);
    } else if (::unlinkat(at, entry_name.c_str(), 0) != 0) {
      throw_os_error(errno);
    }
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
    throw_os_error(errno);
  }
}

}  // namespace support
