#include "executor/target.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "support/error.h"
#include "support/rooted.h"

namespace executor {

namespace fs = std::filesystem;

namespace {

/// How many links one written path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

/// The mount id of the file system that `fd` lies on, as the descriptor's
/// entry in /proc/thread-self/fdinfo gives it, for kernels whose statx
/// reports none (before Linux 5.8); or the error number (negated).
std::int64_t mount_id_from_fdinfo(int fd) {
  const std::string path = "/proc/thread-self/fdinfo/" + std::to_string(fd);
  const support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return -errno;
  }
  int error = 0;
  const std::optional<std::string> text = support::read_all(file.get(), &error);
  if (!text) {
    return -error;
  }
  constexpr std::string_view kKey = "\nmnt_id:";
  const std::size_t key = ("\n" + *text).find(kKey);
  if (key == std::string::npos) {
    return -ENOSYS;
  }
  std::size_t start = key + kKey.size() - 1;
  while (start < text->size() && ((*text)[start] == ' ' || (*text)[start] == '\t')) {
    ++start;
  }
  std::uint64_t id = 0;
  const char* const last = text->data() + text->size();
  const auto [after, parse_error] = std::from_chars(text->data() + start, last, id);
  if (parse_error != std::errc() || (after != last && *after != '\n')) {
    return -ENOSYS;
  }
  return static_cast<std::int64_t>(id);
}

/// The mount id of the file system that `fd` lies on, or the error number
/// (negated).
std::int64_t mount_id(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 ||
      (st.stx_mask & STATX_MNT_ID) == 0) {
    return mount_id_from_fdinfo(fd);
  }
  return static_cast<std::int64_t>(st.stx_mnt_id);
}

/// The parent mount of every mount of this thread's mount namespace, from
/// the first two fields of each mountinfo line; nothing when it cannot be
/// read (`error` then receives the error number).
std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> mount_parents(int& error) {
  const support::UniqueFd file(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!file) {
    error = errno;
    return std::nullopt;
  }
  const std::optional<std::string> text = support::read_all(file.get(), &error);
  if (!text) {
    return std::nullopt;
  }
  std::unordered_map<std::uint64_t, std::uint64_t> parents;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::uint64_t id = 0;
    std::uint64_t parent = 0;
    const char* const last = line.data() + line.size();
    const auto [after_id, id_error] = std::from_chars(line.data(), last, id);
    if (id_error != std::errc() || after_id == last || *after_id != ' ') {
      continue;
    }
    if (std::from_chars(after_id + 1, last, parent).ec == std::errc()) {
      parents.emplace(id, parent);
    }
  }
  return parents;
}

}  // namespace

fs::path Target::shown(const TargetPath& path) const {
  return path.inside().empty() ? mount_point_ : mount_point_ / path.inside();
}

TargetPath Target::path_of(const fs::path& live) const {
  fs::path inside = live.lexically_relative(mount_point_);
  if (inside == ".") {
    inside.clear();
  }
  return TargetPath(std::move(inside));
}

support::Opened Target::open_root() const {
  return support::open_file(mount_point_.c_str(), O_PATH | O_DIRECTORY);
}

support::UniqueFd Target::open_root_or_throw() const {
  support::Opened opened = open_root();
  if (!opened) {
    support::throw_os_error(opened.error);
  }
  return std::move(opened.fd);
}

int Target::admit(int fd) const {
  if (fences_.empty()) {
    return 0;
  }
  const std::int64_t found = mount_id(fd);
  if (found < 0) {
    return static_cast<int>(-found);
  }
  int error = 0;
  const auto parents = mount_parents(error);
  if (!parents) {
    return error;
  }
  auto id = static_cast<std::uint64_t>(found);
  // Up the chain of parent mounts; the namespace's root mount ends it.
  for (std::size_t hops = 0; hops <= parents->size(); ++hops) {
    if (std::any_of(fences_.begin(), fences_.end(),
                    [&](const auto& fence) { return fence.first == id; })) {
      return EXDEV;
    }
    const auto up = parents->find(id);
    if (up == parents->end() || up->second == id) {
      return 0;
    }
    id = up->second;
  }
  return 0;
}

void Target::throw_leads_out(const TargetPath& path) const {
  throw support::Error(shown(path).string() + " leads out of the target");
}

void Target::fail(int error, const TargetPath& path) const {
  if (error == EXDEV) {
    throw_leads_out(path);
  }
  support::throw_resolve_error(error);
}

support::Opened Target::try_open(const TargetPath& path, int flags) const {
  support::Opened root = open_root();
  if (!root) {
    return root;
  }
  support::Opened opened = support::open_in_root(root.fd.get(), path.inside(), flags);
  if (opened) {
    if (const int error = admit(opened.fd.get()); error != 0) {
      return {support::UniqueFd(), error};
    }
  }
  return opened;
}

support::RegularFile Target::open_regular(const TargetPath& path, int flags) const {
  return support::reopen_regular(try_open(path, O_PATH), flags);
}

support::UniqueFd Target::create_dirs(const TargetPath& path, bool follow_links) const {
  if (path.inside().empty()) {
    // The mount point itself, a directory of the live system.
    std::error_code error;
    std::filesystem::create_directories(mount_point_, error);
    support::Opened root = support::open_file(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
    if (!root) {
      support::throw_os_error(error ? error.value() : root.error);
    }
    return std::move(root.fd);
  }
  const support::UniqueFd root = open_root_or_throw();
  const auto admit_dir = [&](int dir) {
    if (const int error = admit(dir); error != 0) {
      fail(error, path);
    }
  };
  if (follow_links) {
    return support::create_dirs_in_root(root.get(), path.inside(), 0, admit_dir);
  }
  try {
    return support::create_dirs_in_root(root.get(), path.inside(), RESOLVE_NO_SYMLINKS, admit_dir);
  } catch (const std::system_error& error) {
    if (error.code().value() != ELOOP) {
      throw;
    }
    throw_below_link(path);
  }
}

void Target::throw_below_link(const TargetPath& path) const {
  throw support::Error(shown(path).string() + " is or lies below a symbolic link");
}

void Target::expect_plain_file(const TargetPath& path) const {
  const support::UniqueFd root = open_root_or_throw();
  const support::Opened dir = support::open_in_root(root.get(), path.inside().parent_path(),
                                                    O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
  if (!dir) {
    if (dir.error == ELOOP) {
      throw_below_link(path);
    }
    support::throw_resolve_error(dir.error);
  }
  if (const int error = admit(dir.fd.get()); error != 0) {
    fail(error, path);
  }
  struct stat st {};
  if (::fstatat(dir.fd.get(), path.inside().filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return;
    }
    support::throw_os_error(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    throw_below_link(path);
  }
  if (!S_ISREG(st.st_mode)) {
    throw support::Error("not a regular file but " + std::string(support::file_kind(st.st_mode)));
  }
}

std::pair<support::UniqueFd, std::string> Target::open_parent(const TargetPath& path) const {
  const support::UniqueFd root = open_root_or_throw();
  auto parent = support::open_parent_in_root(root.get(), path.inside());
  if (const int error = admit(parent.first.get()); error != 0) {
    fail(error, path);
  }
  return parent;
}

support::UniqueFd Target::open_for_writing(const TargetPath& path, mode_t mode) const {
  const support::UniqueFd root = open_root_or_throw();
  fs::path current = path.inside();
  for (int links = 0; links <= kMaxLinks; ++links) {
    auto [dir, name] = support::open_parent_in_root(root.get(), current);
    // A failure is about the path that was asked for.
    if (const int error = admit(dir.get()); error != 0) {
      fail(error, path);
    }
    support::ForWriting file = support::open_for_writing_at(dir.get(), name, mode);
    if (!file.link) {
      return std::move(file.fd);
    }
    // Followed by hand, so the file is only ever made in an admitted
    // directory: an absolute link from the target's root, a relative one
    // from the directory holding it.
    std::array<char, 4096> text{};
    const ssize_t n = ::readlinkat(dir.get(), name.c_str(), text.data(), text.size());
    if (n < 0) {
      support::throw_os_error(errno);
    }
    if (static_cast<std::size_t>(n) == text.size()) {
      support::throw_os_error(ENAMETOOLONG);
    }
    const fs::path link(std::string(text.data(), static_cast<std::size_t>(n)));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  support::throw_os_error(ELOOP);
}

void Target::fence(const TargetPath& path) {
  const support::UniqueFd root = open_root_or_throw();
  support::Opened mounted = support::open_in_root(root.get(), path.inside(), O_PATH | O_DIRECTORY,
                                                  0, RESOLVE_NO_SYMLINKS);
  if (!mounted) {
    support::throw_resolve_error(mounted.error);
  }
  const auto [dir, name] = support::open_parent_in_root(root.get(), path.inside());
  const std::int64_t id = mount_id(mounted.fd.get());
  const std::int64_t below = mount_id(dir.get());
  if (id < 0 || below < 0) {
    support::throw_os_error(static_cast<int>(id < 0 ? -id : -below));
  }
  // The same file system as the directory holding it: nothing of its own
  // is mounted there.
  if (id != below) {
    fences_.emplace_back(static_cast<std::uint64_t>(id), path);
  }
}

void Target::unfence(const TargetPath& path) {
  // A file system still in the mount table (an unmount took only what was
  // stacked on it), or a table that cannot be read, keeps its fence.
  int error = 0;
  const auto parents = mount_parents(error);
  std::erase_if(fences_, [&](const auto& fence) {
    return fence.second == path && parents && !parents->contains(fence.first);
  });
}

}  // namespace executor
