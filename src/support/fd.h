#pragma once
// Owners of operating-system resources and what is done with them through
// descriptors: a file descriptor and a directory listing, reading and writing
// whole buffers, reopening and kind tests, and removing a tree.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace support {

/// Owns one file descriptor and closes it when released.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  /// Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }
  /// Closes the descriptor now; the error number of close, or 0.
  int close() noexcept;

 private:
  int fd_ = -1;
};

/// What an open that does not throw gives: the descriptor, or the error
/// number of the failure.
struct Opened {
  UniqueFd fd;
  int error = 0;
  [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(fd); }
};

/// Opens `path` with the open(2) `flags` (O_CLOEXEC added) and, when
/// creating, `mode`, retrying when interrupted. Never throws.
Opened open_file(const char* path, int flags, mode_t mode = 0);

/// Owner of a directory listing (opendir, fdopendir).
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

/// A listing of the open directory `fd`, which belongs to the listing; none,
/// with errno set and `fd` closed, on failure.
UniqueDir list_dir(UniqueFd fd);

/// Removes the directory `name` of the directory `dir` together with
/// everything in it. Only descriptors are followed downwards: a symbolic link
/// inside is removed itself, never followed. Throws the system error.
void remove_tree_at(int dir, const std::string& name);

/// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
/// Returns 0 or the error number of the failing write. It calls nothing but
/// write(2), so signal handlers may use it.
int write_all(int fd, std::string_view bytes);

/// The rest of the open file `fd`, read to its end, up to 16 MiB; nothing
/// when reading fails or the file is larger (`error` then receives the error
/// number). The descriptor stays open.
std::optional<std::string> read_all(int fd, int* error = nullptr);

/// The file of `fd` (an O_PATH descriptor will do) opened anew with the
/// open(2) `flags` (O_CLOEXEC added), through /proc/self/fd: the same file,
/// whatever its path leads to by now.
Opened reopen(int fd, int flags);

/// What `reopen_regular` gives: a regular file opened anew, or why not.
struct RegularFile {
  UniqueFd fd;  ///< the file, opened anew; none unless it is a regular file
  /// The error number of the failure to find, examine or reopen it; 0 when
  /// it was found but is no regular file (and when it was opened).
  int error = 0;
  struct stat st {};  ///< what was found, once it could be examined
  [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(fd); }
};

/// The file `found` (an O_PATH descriptor, or the error of looking for it)
/// examined and, only when it is a regular file, opened anew with the
/// open(2) `flags` (see `reopen`), so no device or named pipe is ever
/// opened; with `flags` O_PATH the descriptor found is given back as it is.
/// Never throws.
RegularFile reopen_regular(Opened found, int flags);

/// A file opened for writing by `open_for_writing_at`, or the symbolic link
/// found in its place.
struct ForWriting {
  UniqueFd fd;        ///< open for writing and empty, unless `link`
  bool link = false;  ///< a symbolic link is there; nothing was opened
};

/// The file `name` of the directory `dir` opened for writing (O_NOCTTY) and
/// emptied when it is a regular file, or made with `mode` (less the umask)
/// when missing. It is examined before it is opened: a symbolic link is
/// reported, not followed; a directory fails with EISDIR; anything else but
/// a regular file is refused without being opened ("not a regular file but
/// a named pipe", …), so nothing is written to it and no device is opened.
/// Throws.
ForWriting open_for_writing_at(int dir, const std::string& name, mode_t mode);

/// The kind of file of a stat mode, as words: "a named pipe", "a character
/// device", "a directory", …
std::string_view file_kind(mode_t mode);

}  // namespace support
