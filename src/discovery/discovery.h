#pragma once
// Host discovery: what the live system has, as one snapshot.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace discovery {

/// What discovery reads besides the file system's content: the directory it
/// sees as "/", the effective user id and the `PATH` value. The program uses
/// `Host::live()`; tests pass a prepared directory tree.
///
/// Every location is read below `root`, and every text discovery reports
/// (device paths, stable links, mount points) reads as seen from `root`, as if
/// it were "/". Links inside a prepared tree should therefore be relative.
struct Host {
  std::string root = "/";
  uid_t euid = 0;
  std::optional<std::string> path_env;  ///< `PATH`, absent when not set

  /// "/", the process's effective user id and its `PATH`.
  static Host live();
};

/// Fixed made-up hardware for demonstrations; reads nothing of the host.
model::DiscoverySnapshot demo_snapshot();

/// Probes the real host below "/". Throws only when block devices cannot be
/// listed ("failed to discover block devices: could not read ...").
model::DiscoverySnapshot discover();

/// Probes the host `host` describes; same rules as `discover()`.
model::DiscoverySnapshot discover(const Host& host);

/// The whole disks below `root`, sorted by path. Throws "could not read
/// /sys/class/block" or "could not read /proc/self/mountinfo" over the
/// system error; every other unreadable detail degrades to an empty value.
std::vector<model::DiskInfo> discover_disks_at(const std::string& root = "/");

/// The whole file as UTF-8 text with Unicode white space trimmed at both
/// ends; nothing when unreadable, not UTF-8 or empty after trimming.
std::optional<std::string> read_trimmed(const std::string& path);

/// read_trimmed, then a whole unsigned decimal number (one optional "+").
std::optional<std::uint64_t> read_u64(const std::string& path);

}  // namespace discovery
