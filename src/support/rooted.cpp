#include "support/rooted.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "support/error.h"

namespace support {

namespace {

/// How often a resolution that the kernel could not prove safe against a
/// concurrent rename (EAGAIN) is tried again before giving up.
constexpr int kRaceRetries = 64;

/// `path` without trailing slashes, split into its parent ("" when it has
/// none) and its last name ("" for the root).
std::pair<std::string, std::string> split_last(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return {"", ""};
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {"", std::string(path)};
  }
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

UniqueFd open_or_throw(int root, const std::string& path, int flags, std::uint64_t resolve) {
  Opened opened = open_in_root(root, path, flags, 0, resolve);
  if (!opened) {
    throw_resolve_error(opened.error);
  }
  return std::move(opened.fd);
}

}  // namespace

Opened open_in_root(int root, const std::filesystem::path& path, int flags, mode_t mode,
                    std::uint64_t resolve) {
  const char* name = path.empty() ? "." : path.c_str();
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | resolve;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, root, name, &how, sizeof how);
    if (fd >= 0) {
      return {UniqueFd(static_cast<int>(fd)), 0};
    }
    if (errno != EINTR && (errno != EAGAIN || tries >= kRaceRetries)) {
      return {UniqueFd(), errno};
    }
  }
}

void throw_resolve_error(int error) {
  if (error == ENOSYS) {
    throw_os_error(ENOSYS,
                   "the kernel lacks openat2 (Linux 5.6 or later), without which paths "
                   "cannot be resolved safely");
  }
  throw_os_error(error);
}

UniqueFd create_dirs_in_root(int root, const std::filesystem::path& path, std::uint64_t resolve,
                             const std::function<void(int)>& admit) {
  const auto [parent, name] = split_last(path.native());
  if (name.empty() || name == "." || name == "..") {
    UniqueFd fd = open_or_throw(root, path.native(), O_RDONLY | O_DIRECTORY, resolve);
    admit(fd.get());
    return fd;
  }
  UniqueFd parent_fd;
  Opened opened = open_in_root(root, parent, O_PATH | O_DIRECTORY, 0, resolve);
  if (opened) {
    parent_fd = std::move(opened.fd);
    admit(parent_fd.get());
  } else if (opened.error == ENOENT) {
    parent_fd = create_dirs_in_root(root, parent, resolve, admit);
  } else {
    throw_resolve_error(opened.error);
  }
  // One name in a resolved and admitted directory: mkdirat never follows a
  // link there.
  const int made = ::mkdirat(parent_fd.get(), name.c_str(), 0777) == 0 ? 0 : errno;
  if (made != 0 && made != EEXIST) {
    throw_os_error(made);
  }
  opened = open_in_root(root, path, O_RDONLY | O_DIRECTORY, 0, resolve);
  if (!opened) {
    // Something that is not (and does not lead to) a directory is in the
    // way; a link where none may be followed keeps its own error.
    const bool link_refused = opened.error == ELOOP && (resolve & RESOLVE_NO_SYMLINKS) != 0;
    throw_resolve_error(made == EEXIST && !link_refused ? EEXIST : opened.error);
  }
  admit(opened.fd.get());
  return std::move(opened.fd);
}

std::pair<UniqueFd, std::string> open_parent_in_root(int root, const std::filesystem::path& path) {
  auto [parent, name] = split_last(path.native());
  return {open_or_throw(root, parent, O_PATH | O_DIRECTORY, 0), std::move(name)};
}

}  // namespace support
