#include "support/fd.h"

#include <sys/stat.h>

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

bool leads_to_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) {
    return 0;
  }
  if (::mkdir(path.c_str(), 0777) == 0) {
    return 0;
  }
  int err = errno;
  if (err != ENOENT) {
    return leads_to_directory(path) ? 0 : err;
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) {
    return err;
  }
  if (const int parent_err = create_dir_all(parent); parent_err != 0) {
    return parent_err;
  }
  if (::mkdir(path.c_str(), 0777) == 0) {
    return 0;
  }
  err = errno;
  return leads_to_directory(path) ? 0 : err;
}

}  // namespace support
