#pragma once
// File-system access by path, for host discovery and the engine's reads of
// the live system: bounded whole-file reads, directory listings, link
// resolution and type tests. None of them throws.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::fs {

/// `location` (an absolute path) below the directory `root`.
std::string under(const std::string& root, std::string_view location);

/// The whole content of the file at `path`, or nothing when it cannot be
/// opened or read or is larger than 16 MiB (support::read_all); `error`
/// then receives the error number. Never blocks on a FIFO.
std::optional<std::string> read_file(const std::string& path, int* error = nullptr);

/// read_file, and nothing unless the content is valid UTF-8 (then `error`
/// receives EILSEQ).
std::optional<std::string> read_text(const std::string& path, int* error = nullptr);

/// One entry of a directory listing.
struct DirEntry {
  std::string name;        ///< raw bytes of the file name
  unsigned char type = 0;  ///< DT_* of the entry itself, DT_UNKNOWN when unknown
};

/// The entries of the directory `path` but "." and "..", or nothing when it
/// cannot be opened (`error` then receives the error number). A listing that
/// fails midway ends there.
std::optional<std::vector<DirEntry>> list_dir(const std::string& path, int* error = nullptr);

/// The canonical form of `path`, all links resolved, or nothing.
std::optional<std::string> real_path(const std::string& path);

/// The metadata of `path` can be read, following links.
bool exists(const std::string& path);

/// `path` is a directory, following links.
bool is_directory(const std::string& path);

/// `path` is a regular file, following links.
bool is_regular_file(const std::string& path);

/// The type of `path` itself (no link followed) as a DT_* value, or nothing.
std::optional<unsigned char> own_type(const std::string& path);

}  // namespace support::fs
