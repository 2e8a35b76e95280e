/*
 * Owns descriptors and wraps the system calls done through them: opening with O_CLOEXEC and EINTR
 * retries, whole-buffer writes, bounded whole-file reads, reopening through /proc/self/fd and
 * recursive removal. open_file, reopen, reopen_regular, write_all and read_all report failure as
 * an error number, while remove_tree_at and open_for_writing_at throw. The openers that check
 * kinds examine an O_PATH descriptor with fstat before reopening it, so no device or pipe is
 * opened for data.
 */
#include "support/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "support/error.h"

namespace support {

namespace {

/// Bound of read_all: files read whole are small; anything beyond this is
/// hostile or a device.
constexpr std::size_t kMaxReadBytes = std::size_t{16} << 20;

}  // namespace

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  // fd_ becomes -1 before close runs, so the destructor never closes the number again, even when
  // close failed.
  const int rc = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on Linux; only other errors count.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

Opened open_file(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) {
      return {UniqueFd(fd), 0};
    }
    if (errno != EINTR) {
      return {UniqueFd(), errno};
    }
  }
}

UniqueDir list_dir(UniqueFd fd) {
  UniqueDir dir(::fdopendir(fd.get()));
  if (dir) {
    // The listing now owns the descriptor and closedir will close it, so UniqueFd must let go.
    fd.release();
  } else {
    // reset calls close, which may change errno; saving it keeps the fdopendir error for the
    // caller.
    const int error = errno;
    fd.reset();
    errno = error;
  }
  return dir;
}

void remove_tree_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw_os_error(errno);
  }
  const UniqueDir listing = list_dir(std::move(fd));
  if (!listing) {
    throw_os_error(errno);
  }
  const int at = ::dirfd(listing.get());
  // The whole listing first: removing entries while reading on is unspecified.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells the two apart.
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
    // When d_type is not filled in, fstatat without following links decides, so a link to a
    // directory counts as a file and is unlinked.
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
  // Every entry and subdirectory is gone by now, so the directory is empty and AT_REMOVEDIR can
  // succeed.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
    throw_os_error(errno);
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // A short write leaves the rest for the next round: of 10 bytes with 4 written, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<std::string> read_all(int fd, int* error) {
  int ignored = 0;
  int& err = error != nullptr ? *error : ignored;
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      return std::nullopt;
    }
    if (n == 0) {
      return content;
    }
    // Exactly 16 MiB still fits: with 16777216 bytes read the check passes, and only a read taking
    // the total beyond that fails with EFBIG, dropping what was read.
    if (content.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
      err = EFBIG;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Opened reopen(int fd, int flags) {
  return open_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
}

RegularFile reopen_regular(Opened found, int flags) {
  RegularFile file;
  if (!found) {
    file.error = found.error;
    return file;
  }
  if (::fstat(found.fd.get(), &file.st) != 0) {
    file.error = errno;
    return file;
  }
  if (!S_ISREG(file.st.st_mode)) {
    // Not a regular file: fd stays empty and error stays 0, while st shows the caller what was
    // found.
    return file;
  }
  if (flags == O_PATH) {
    file.fd = std::move(found.fd);
    return file;
  }
  Opened opened = reopen(found.fd.get(), flags);
  file.fd = std::move(opened.fd);
  file.error = opened.error;
  return file;
}

ForWriting open_for_writing_at(int dir, const std::string& name, mode_t mode) {
  if (name.empty() || name == "." || name == "..") {
    throw_os_error(EISDIR);
  }
  for (;;) {
    // O_PATH with O_NOFOLLOW opens the entry itself, link or device alike, without reading or
    // writing it, so it can be examined first.
    const UniqueFd found(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != ENOENT) {
        throw_os_error(errno);
      }
      // Made here and nowhere else: O_EXCL follows no link. Whatever took
      // the name meanwhile is examined on the next round.
      const int made = ::openat(
          dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      if (made >= 0) {
        return {UniqueFd(made), false};
      }
      if (errno != EEXIST && errno != EINTR) {
        throw_os_error(errno);
      }
      continue;
    }
    struct stat st {};
    if (::fstat(found.get(), &st) != 0) {
      throw_os_error(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return {UniqueFd(), true};
    }
    if (S_ISDIR(st.st_mode)) {
      throw_os_error(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      throw Error("not a regular file but " + std::string(file_kind(st.st_mode)));
    }
    // Reopening the examined descriptor opens that very file, even if the name was replaced after
    // the fstat.
    Opened file = reopen(found.get(), O_WRONLY | O_NOCTTY);
    if (!file) {
      throw_os_error(file.error);
    }
    if (::ftruncate(file.fd.get(), 0) != 0) {
      throw_os_error(errno);
    }
    return {std::move(file.fd), false};
  }
}

std::string_view file_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a named pipe";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "a file of unknown kind";
  }
}

}  // namespace support
