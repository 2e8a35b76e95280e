/*
 * Reads files and directories by path for callers that want an empty result and an error number
 * instead of an exception. File reads open without blocking and go through support::read_all, so
 * they share its 16 MiB bound; the type tests stat the path following links, except own_type,
 * which uses lstat.
 */
#include "support/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/fd.h"
#include "support/utf8.h"

namespace support::fs {

namespace {

// realpath with a null buffer returns memory from malloc, which must go back through free.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool stat_mode(const std::string& path, mode_t& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return false;
  }
  mode = st.st_mode;
  return true;
}

}  // namespace

std::string under(const std::string& root, std::string_view location) {
  std::string_view prefix = root;
  // Trailing slashes of root are dropped since location begins with one: "/mnt/" and "/etc" give
  // "/mnt/etc", and root "/" gives "/etc".
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.remove_suffix(1);
  }
  std::string path;
  path.reserve(prefix.size() + location.size());
  path.append(prefix);
  path.append(location);
  return path;
}

std::optional<std::string> read_file(const std::string& path, int* error) {
  // Non-blocking so that a FIFO in place of a pseudo-file reads as empty
  // instead of waiting for a writer.
  const support::Opened file = support::open_file(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!file) {
    if (error != nullptr) {
      *error = file.error;
    }
    return std::nullopt;
  }
  // read_all receives error itself, so a failed or oversized read sets it too; the descriptor
  // closes when file leaves scope.
  return support::read_all(file.fd.get(), error);
}

std::optional<std::string> read_text(const std::string& path, int* error) {
  std::optional<std::string> content = read_file(path, error);
  if (content && !utf8::is_valid(*content)) {
    if (error != nullptr) {
      *error = EILSEQ;
    }
    return std::nullopt;
  }
  return content;
}

std::optional<std::vector<DirEntry>> list_dir(const std::string& path, int* error) {
  const support::UniqueDir dir(::opendir(path.c_str()));
  if (!dir) {
    if (error != nullptr) {
      *error = errno;
    }
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  // A null from readdir ends the loop both at the end and on an error, which are not told apart
  // here.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    entries.push_back(DirEntry{std::string(name), entry->d_type});
  }
  return entries;
}

std::optional<std::string> real_path(const std::string& path) {
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    return std::nullopt;
  }
  return std::string(resolved.get());
}

bool exists(const std::string& path) {
  mode_t mode = 0;
  return stat_mode(path, mode);
}

bool is_directory(const std::string& path) {
  mode_t mode = 0;
  return stat_mode(path, mode) && S_ISDIR(mode);
}

bool is_regular_file(const std::string& path) {
  mode_t mode = 0;
  return stat_mode(path, mode) && S_ISREG(mode);
}

std::optional<unsigned char> own_type(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  // IFTODT turns the type bits of the mode into the matching DT_* value, so the result compares
  // directly with DirEntry::type.
  return static_cast<unsigned char>(IFTODT(st.st_mode));
}

}  // namespace support::fs
