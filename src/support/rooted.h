#pragma once
// Paths resolved inside a root directory.
//
// A path below the directory `root` is resolved the way a process whose root
// directory is `root` would see it: symbolic links, absolute or relative, and
// ".." never lead out of it, and the "magic" links of /proc are refused
// (Linux openat2 with RESOLVE_IN_ROOT, on a descriptor of `root` opened for
// each call). Any other path, `root` itself included, is resolved as it is;
// so is every path when `root` is empty.
//
// Failures are thrown as operating-system errors (std::system_error). A
// kernel without openat2 gives an error of its own, with that explanation
// over the system error, never an unsafe fallback to ordinary resolution;
// callers that take an operating-system error as "not there" let it pass.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/fd.h"

namespace support {

/// Whether `path` lies below `root` and so is resolved inside it.
bool is_below_root(std::string_view root, const std::filesystem::path& path);

/// Opens `path` with the open(2) `flags` (O_CLOEXEC added) and, when
/// creating, `mode`.
UniqueFd open_in_root(std::string_view root, const std::filesystem::path& path, int flags,
                      mode_t mode = 0);

/// Creates the directory `path` and every missing parent (mode 0777 less the
/// umask), each with mkdirat in its already resolved parent. A directory
/// already there, or a link leading to one, is accepted; anything else at
/// the path fails with EEXIST. Returns a read-only descriptor of it.
UniqueFd create_dirs_in_root(std::string_view root, const std::filesystem::path& path);

/// The directory holding `path` (an O_PATH descriptor) and the path's last
/// name, so the entry itself can be examined or removed without following it.
std::pair<UniqueFd, std::string> open_parent_in_root(std::string_view root,
                                                     const std::filesystem::path& path);

/// Removes the directory `name` of the directory `dir` together with
/// everything in it. Only descriptors are followed downwards: a symbolic link
/// inside is removed itself, never followed.
void remove_tree_at(int dir, const std::string& name);

}  // namespace support
