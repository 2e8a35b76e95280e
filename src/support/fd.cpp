#include "support/fd.h"

#include <cerrno>

namespace support {

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  const int rc = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on Linux; only other errors count.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

UniqueDir list_dir(UniqueFd& fd) {
  UniqueDir dir(::fdopendir(fd.get()));
  if (dir) {
    fd.release();
  }
  return dir;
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace support
