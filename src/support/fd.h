#pragma once
// Owners of operating-system resources: a file descriptor and a directory
// listing, and writing all of a buffer to a descriptor.

#include <dirent.h>
#include <unistd.h>

#include <memory>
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

/// Owner of a directory listing (opendir, fdopendir).
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

/// A listing of the open directory `fd`, which then belongs to the listing;
/// none, with errno set and `fd` kept, on failure.
UniqueDir list_dir(UniqueFd& fd);

/// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
/// Returns 0 or the error number of the failing write.
int write_all(int fd, std::string_view bytes);

}  // namespace support
