#pragma once
// The new system's root below its mount point: every path of the target is
// opened through it, inside the target, and only on the target's own file
// systems.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fd.h"

namespace executor {

/// A path of the new system, named below the target's root the way the
/// installed system sees it ("etc/hostname"; empty for the root itself).
class TargetPath {
 public:
  TargetPath() = default;
  explicit TargetPath(std::filesystem::path inside) : inside_(std::move(inside)) {}
  [[nodiscard]] TargetPath operator/(const std::filesystem::path& name) const {
    return TargetPath(inside_ / name);
  }
  [[nodiscard]] const std::filesystem::path& inside() const { return inside_; }
  /// The directory holding it (the root for a name at the top).
  [[nodiscard]] TargetPath parent() const { return TargetPath(inside_.parent_path()); }
  friend bool operator==(const TargetPath&, const TargetPath&) = default;

 private:
  std::filesystem::path inside_;
};

/// The target: the directory on the live system (its mount point) where the
/// pool's datasets and the EFI partition are mounted. Its root is opened
/// anew for each operation, so it is always what is mounted there at that
/// moment. Paths resolve inside it (links and ".." never lead out of the
/// mount point), and a path that ends on a fenced file system (step 9's
/// binds of the live system, and whatever is mounted below them) is refused
/// as leading out of the target, decided on the opened descriptor.
class Target {
 public:
  explicit Target(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {}

  /// `path` as the live system names it: the mount point joined with it.
  /// The one spelling of the mount point: every message, noted line and
  /// command argument that names a path of the target is made from it.
  [[nodiscard]] std::filesystem::path shown(const TargetPath& path) const;
  /// The path of the target that `shown` names `live` (the target's root for
  /// the mount point itself).
  [[nodiscard]] TargetPath path_of(const std::filesystem::path& live) const;

  /// Opens `path` with the open(2) `flags`, links followed inside the
  /// target; EXDEV when it leads onto a fenced file system. Never throws.
  [[nodiscard]] support::Opened try_open(const TargetPath& path, int flags) const;
  /// The regular file `path`, links followed inside the target: found with
  /// O_PATH, examined, and opened anew with the open(2) `flags` only when it
  /// is a regular file (see support::reopen_regular); EXDEV when it leads
  /// onto a fenced file system. Never throws.
  [[nodiscard]] support::RegularFile open_regular(const TargetPath& path, int flags) const;
  /// Creates the directory `path` with its missing parents and returns it
  /// (read-only). Unless `follow_links`, no symbolic link may lie on the way
  /// (ELOOP). Throws.
  [[nodiscard]] support::UniqueFd create_dirs(const TargetPath& path, bool follow_links) const;
  /// The regular file `path` opened for writing and emptied, made with
  /// `mode` (less the umask) when missing; links are followed inside the
  /// target, anything but a regular file is refused unopened (see
  /// support::open_for_writing_at). Throws.
  [[nodiscard]] support::UniqueFd open_for_writing(const TargetPath& path, mode_t mode) const;
  /// Throws unless `path`, reached without following any link, is missing
  /// or a regular file: for a file that a program writes in place through
  /// the live root, which would follow a link there or write into a special
  /// file.
  void expect_plain_file(const TargetPath& path) const;
  /// The directory holding `path` and its last name (see
  /// support::open_parent_in_root). Throws.
  [[nodiscard]] std::pair<support::UniqueFd, std::string> open_parent(const TargetPath& path) const;

  /// Fences off the file system mounted at the directory `path` (reached
  /// without links) and everything later found mounted below it; nothing
  /// when no file system of its own is mounted there. Throws.
  void fence(const TargetPath& path);
  /// Lifts the fence of `path` once its file system is no longer mounted.
  void unfence(const TargetPath& path);

  /// Throws "{} leads out of the target" with `path` shown.
  [[noreturn]] void throw_leads_out(const TargetPath& path) const;

 private:
  [[nodiscard]] support::Opened open_root() const;
  /// As `open_root`, throwing the system error.
  [[nodiscard]] support::UniqueFd open_root_or_throw() const;
  /// 0 when the file of `fd` lies on the target's own file systems, EXDEV
  /// when it lies on a fenced one, or the error number of finding out.
  [[nodiscard]] int admit(int fd) const;
  /// Throws for an error of `admit` about `path`.
  [[noreturn]] void fail(int error, const TargetPath& path) const;
  /// Throws "{} is or lies below a symbolic link" with `path` shown.
  [[noreturn]] void throw_below_link(const TargetPath& path) const;

  std::filesystem::path mount_point_;
  /// The mount id of each fenced file system, with the path it is mounted at.
  std::vector<std::pair<std::uint64_t, TargetPath>> fences_;
};

}  // namespace executor
