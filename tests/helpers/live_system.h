#pragma once
// A stand-in live system for engine tests.
//
// The programs in tests/standin (wipefs, sgdisk, zpool, zfs, mount, chroot,
// storn, …) are put first on PATH. Each appends its argument vector to a
// record and can be told to fail or to print something; see
// tests/standin/lib.sh for the control files. `in_live_namespace` runs a test
// body in a private mount namespace with fresh tmpfs mounts on /mnt, /dev,
// /tmp, /sys/module and /sys/firmware, so the engine's real paths can be used
// without touching the host; `private_layers` does the same for live
// directories such as /etc.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/skip.h"

namespace testing_helpers {

/// Why a private mount namespace cannot be made here (not root, or root
/// without the right to mount, as in many containers); empty when it can.
/// Probed once.
const std::string& mount_namespace_unavailable();

/// Skips the current test, with the reason, unless it can make a private
/// mount namespace; fails it instead under CI (see `SKIP_OR_FAIL_UNDER_CI`).
#define SKIP_UNLESS_MOUNT_NAMESPACE()                                                            \
  if (const std::string& why = ::testing_helpers::mount_namespace_unavailable(); !why.empty()) { \
    SKIP_OR_FAIL_UNDER_CI(why);                                                                  \
  }

/// Sets an environment variable for its lifetime, then restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class LiveSystem {
 public:
  /// A fresh control directory in the tests' build tree, which the namespace
  /// keeps in view (see `kept_test_paths`).
  LiveSystem();
  ~LiveSystem();
  LiveSystem(const LiveSystem&) = delete;
  LiveSystem& operator=(const LiveSystem&) = delete;

  /// The control directory (STANDIN_DIR).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  /// A directory under the control directory that tests can fill as a fake
  /// live root (etc/iwd, sys/module, usr/lib/modules, …).
  [[nodiscard]] std::filesystem::path host_root() const { return dir_ / "host"; }
  /// The directory of the stand-in programs.
  static std::filesystem::path programs_dir();

  /// Every call recorded so far, one argument vector each, program first.
  [[nodiscard]] std::vector<std::vector<std::string>> commands() const;
  /// The recorded calls as lines: words joined by single blanks.
  [[nodiscard]] std::vector<std::string> command_lines() const;
  /// Makes every call whose words, joined by blanks, match `glob` exit 1.
  void fail(std::string_view glob) const;
  /// Makes every call of `program` print `text` on standard output.
  void print(std::string_view program, std::string_view text) const;
  /// The password input the chroot'ed chpasswd must read (kept only as a
  /// SHA-256 digest).
  void expect_password_input(std::string_view input) const;
  /// What each chpasswd call found: "match", "mismatch" or "unchecked".
  [[nodiscard]] std::vector<std::string> password_checks() const;
  /// Marks `pool` as imported.
  void import_pool(std::string_view pool) const;
  /// Whether `pool` is imported in the stand-in's view.
  [[nodiscard]] bool pool_imported(std::string_view pool) const;
  /// Adds `path` to the stand-in's mount table.
  void mark_mounted(std::string_view path) const;
  /// The stand-in's mount table, in mount order.
  [[nodiscard]] std::vector<std::string> mounted() const;
  /// Writes `text` to `relative` below the control directory.
  void write_control(std::string_view relative, std::string_view text) const;
  /// The writable layer over the live directory `dir` (one of the
  /// namespace's `private_layers`): everything created or changed in `dir`
  /// inside the namespace, and only that. Visible inside the namespace only.
  [[nodiscard]] std::filesystem::path layer(std::string_view dir) const;

  /// Puts the stand-ins first on PATH and points them at this control
  /// directory (and STANDIN_ROOT at `standin_root` when given) while alive.
  class Active {
   public:
    Active(const LiveSystem& live, const std::optional<std::filesystem::path>& standin_root);

   private:
    ScopedEnv path_;
    ScopedEnv dir_;
    std::optional<ScopedEnv> root_;
  };
  [[nodiscard]] Active activate(
      const std::optional<std::filesystem::path>& standin_root = std::nullopt) const {
    return Active(*this, standin_root);
  }

 private:
  std::filesystem::path dir_;
};

/// What the private namespace holds besides the empty /mnt and /tmp.
struct NamespaceOptions {
  bool zfs_loaded = true;  ///< /sys/module/zfs exists
  bool uefi = true;        ///< /sys/firmware/efi exists
  /// Empty files made in the fresh /dev (disk nodes such as "vda").
  std::vector<std::string> dev_nodes{"vda"};
  /// Live directories (such as "/etc") covered by a writable overlay layer
  /// of the namespace's own: the host's files stay readable there, and
  /// whatever is written to them lands in `LiveSystem::layer`, never on the
  /// host.
  std::vector<std::string> private_layers;
};

/// Runs `body` on a thread of its own inside a private mount namespace (see
/// the file comment) with `live` active. Exceptions of the body are rethrown;
/// GoogleTest assertions inside it are reported as usual. Needs root.
void in_live_namespace(const LiveSystem& live, const NamespaceOptions& options,
                       const std::function<void()>& body);

/// What the tests need from their own trees inside a namespace, where a
/// fresh /tmp and the private layers hide what lies below them: the source
/// and build directories of the tests and the installer program (a file).
/// Each is carried over, as it is on the host, when it lies below /tmp or
/// below a private layer; the namespace refuses to start when one lies below
/// /mnt, /dev, /sys/module or /sys/firmware.
std::vector<std::filesystem::path> kept_test_paths();

/// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

/// The permission bits of `path` (symbolic links followed), or -1.
int file_mode(const std::filesystem::path& path);

}  // namespace testing_helpers
