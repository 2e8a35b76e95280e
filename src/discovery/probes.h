#pragma once
// The single steps of host discovery, each a small function of the host tree
// or of one file's text, so that each rule can be checked on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovery.h"
#include "model.h"

namespace discovery {

/// Mount points by device number ("major:minor"), in file order.
using MountTable = std::map<std::string, std::vector<std::string>, std::less<>>;

/// Whether the block device `name` below `root` may be a whole installation
/// disk: no "partition" attribute, a node in "/dev", a size above 0, no
/// excluded name prefix, not an optical drive.
bool is_disk_candidate(const std::string& root, std::string_view name);

/// The preferred "/dev/disk/by-id" link of `device_path` (as seen from
/// `root`), or nothing.
std::optional<std::string> stable_disk_path_at(const std::string& root,
                                               std::string_view device_path);

/// The path (as seen from `root`) of the by-id entry `entry_name` when it is a
/// whole-disk link resolving to `canonical_device` (a real path).
std::optional<std::string> match_by_id_link(const std::string& root, std::string_view entry_name,
                                            std::string_view canonical_device);

/// Rank of a by-id link name: 0 "nvme-", 1 "ata-", 2 "scsi-"/"usb-", 3 else.
int link_rank(std::string_view link_name);

/// Whether `candidate` is a partition name of the disk `disk`.
bool is_partition_of(std::string_view disk, std::string_view candidate);

/// The mount table of a mountinfo text (valid UTF-8).
MountTable parse_mount_table(std::string_view mountinfo);

/// A mountinfo mount point with its octal escapes decoded.
std::string unescape_mount_point(std::string_view field);

/// The transport of disk `name` when "device/transport" says nothing.
std::string classify_transport(const std::string& root, std::string_view name);

/// One entry `name` of "/sys/class/net" below `root`; nothing for "lo".
std::optional<model::NetworkInterface> probe_interface(const std::string& root,
                                                       std::string_view name);

/// The profile name of an iwd network file called `file_name`, or nothing.
std::optional<std::string> iwd_profile_name(std::string_view file_name);

/// True when no directory of `path_env` holds a regular file `command`.
bool command_missing(const std::optional<std::string>& path_env, std::string_view command);

/// The interface of the first up default route of a "/proc/net/route" text.
std::optional<std::string> parse_default_route(std::string_view route);

/// The vendor named by the first "vendor_id" line of a "/proc/cpuinfo" text.
model::CpuVendor parse_cpu_vendor(std::string_view cpuinfo);

/// The "MemTotal:" of a "/proc/meminfo" text in bytes, or nothing.
std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo);

}  // namespace discovery
