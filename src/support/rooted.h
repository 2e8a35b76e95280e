#pragma once
// Paths resolved inside a root directory, given by its descriptor.
//
// A path is resolved the way a process whose root directory is `root` would
// see it: absolute or relative, symbolic links and ".." never lead out of it,
// and the "magic" links of /proc are refused (Linux openat2 with
// RESOLVE_IN_ROOT). Nothing here falls back to ordinary resolution: a kernel
// without openat2 gives ENOSYS, which `throw_resolve_error` explains.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/fd.h"

namespace support {

/// Opens `path` inside `root` with the open(2) `flags` (O_CLOEXEC added)
/// and, when creating, `mode`; `resolve` adds openat2 resolve flags (such as
/// RESOLVE_NO_SYMLINKS). An empty path is the root itself.
Opened open_in_root(int root, const std::filesystem::path& path, int flags, mode_t mode = 0,
                    std::uint64_t resolve = 0);

/// Throws the error number of a failed resolution, explained when it means
/// that the kernel lacks openat2.
[[noreturn]] void throw_resolve_error(int error);

/// Creates the directory `path` inside `root` and every missing parent (mode
/// 0777 less the umask), each with mkdirat in its already resolved parent,
/// and returns a read-only descriptor of it. `admit` sees every directory
/// before a directory is made in it, and the resulting directory; it throws
/// to refuse one. A directory already there, or a link leading to one, is
/// accepted; anything else at the path fails with EEXIST. Throws.
UniqueFd create_dirs_in_root(int root, const std::filesystem::path& path, std::uint64_t resolve,
                             const std::function<void(int)>& admit);

/// The directory holding `path` inside `root` (an O_PATH descriptor) and the
/// path's last name, so the entry itself can be examined or removed without
/// following it. Throws.
std::pair<UniqueFd, std::string> open_parent_in_root(int root, const std::filesystem::path& path);

}  // namespace support
