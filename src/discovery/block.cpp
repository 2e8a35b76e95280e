// Block-device discovery: the whole disks of the host, each with its
// partitions, stacked devices and mount points.

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "discovery/discovery.h"
#include "discovery/probes.h"
#include "discovery/text.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace discovery {

namespace fs = support::fs;

namespace utf8 = support::utf8;

namespace {

// Paths as reported; reads go through fs::under with the root, while disk paths and by-id links
// are returned without it.
constexpr std::string_view kSysBlock = "/sys/class/block";
constexpr std::string_view kDev = "/dev";
constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
constexpr std::string_view kById = "/dev/disk/by-id";

using NameSet = std::set<std::string, std::less<>>;

/// Where the attributes of block device `name` live below `root`.
std::string attribute_dir(const std::string& root, std::string_view name) {
  std::string path = fs::under(root, kSysBlock);
  path += '/';
  path.append(name);
  return path;
}

std::string dev_path(std::string_view name) {
  std::string path(kDev);
  path += '/';
  path.append(name);
  return path;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// `path` below the canonical `root` read as seen from that root.
std::string seen_from_root(const std::string& canonical_root, std::string path) {
  if (canonical_root == "/") {
    return path;
  }
  if (path.starts_with(canonical_root) &&
      (path.size() == canonical_root.size() || path[canonical_root.size()] == '/')) {
    path.erase(0, canonical_root.size());
    if (path.empty()) {
      path = "/";
    }
  }
  return path;
}

/// The device names listed in the "holders" attribute of `name`.
std::vector<std::string> holders_of(const std::string& root, std::string_view name) {
  // A missing or unreadable holders directory gives an empty list, and names that are not valid
  // UTF-8 are skipped.
  std::vector<std::string> names;
  const auto entries = fs::list_dir(attribute_dir(root, name) + "/holders");
  if (!entries) {
    return names;
  }
  for (const auto& entry : *entries) {
    if (utf8::is_valid(entry.name)) {
      names.push_back(entry.name);
    }
  }
  return names;
}

/// The disk, its partitions and everything stacked on them, to any depth.
NameSet related_set(const std::string& root, const NameSet& block_names, const std::string& disk) {
  NameSet related{disk};
  // The set is sorted, so every name beginning with the disk's name sits in one run starting at
  // lower_bound; the loop stops at the first name without that prefix.
  for (auto it = block_names.lower_bound(disk); it != block_names.end() && it->starts_with(disk);
       ++it) {
    if (is_partition_of(disk, *it)) {
      related.insert(*it);
    }
  }
  std::vector<std::string> queue(related.begin(), related.end());
  // Breadth-first walk over holders. A name is queued only when it is newly inserted, so shared
  // holders are visited once and the walk ends even on cycles. Example: sda gives sda1 and sda2,
  // and a holder dm-0 of sda2 is added next.
  for (std::size_t front = 0; front < queue.size(); ++front) {
    for (auto& holder : holders_of(root, queue[front])) {
      if (related.insert(holder).second) {
        queue.push_back(std::move(holder));
      }
    }
  }
  return related;
}

/// Throws "could not read {location}" over the system error `error`.
[[noreturn]] void fail_to_read(std::string_view location, int error) {
  // Raises the system error first so that the context wrapper runs with it as the current
  // exception; the function never returns.
  try {
    support::throw_os_error(error);
  } catch (...) {
    support::rethrow_with_context("could not read " + std::string(location));
  }
}

std::uint64_t size_in_bytes(std::optional<std::uint64_t> sectors) {
  if (!sectors) {
    return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Sizes are counted in 512-byte sectors. The product saturates at the largest value instead of
  // wrapping, and a missing size gives 0. Example: 2,000,000 sectors give 1,024,000,000 bytes.
  return *sectors > kMax / 512 ? kMax : *sectors * 512;
}

model::DiskInfo describe_disk(const std::string& root, const NameSet& block_names,
                              const MountTable& mounts, const std::string& name) {
  const std::string attributes = attribute_dir(root, name);
  model::DiskInfo disk;

  std::set<std::string> mountpoints;
  // Mount points are gathered from the disk and every related device by matching each device's
  // major:minor number, read from its dev attribute; the std::set removes duplicates and sorts
  // them.
  for (const auto& device : related_set(root, block_names, name)) {
    const auto number = read_trimmed(attribute_dir(root, device) + "/dev");
    if (!number) {
      continue;
    }
    if (const auto found = mounts.find(*number); found != mounts.end()) {
      mountpoints.insert(found->second.begin(), found->second.end());
    }
  }
  disk.mountpoints.assign(mountpoints.begin(), mountpoints.end());

  disk.size_bytes = size_in_bytes(read_u64(attributes + "/size"));
  disk.path = dev_path(name);
  disk.stable_path = stable_disk_path_at(root, disk.path);
  disk.model = read_trimmed(attributes + "/device/model").value_or("");
  auto serial = read_trimmed(attributes + "/device/serial");
  // A disk without a serial attribute falls back to its wwid, and to an empty text when neither
  // can be read.
  if (!serial) {
    serial = read_trimmed(attributes + "/device/wwid");
  }
  disk.serial = serial.value_or("");
  auto transport = read_trimmed(attributes + "/device/transport");
  disk.transport = transport ? std::move(*transport) : classify_transport(root, name);
  // A missing attribute compares unequal to "1", so unreadable flags read as false.
  disk.removable = read_trimmed(attributes + "/removable") == "1";
  disk.read_only = read_trimmed(attributes + "/ro") == "1";
  return disk;
}

}  // namespace

std::optional<std::string> read_trimmed(const std::string& path) {
  const auto content = fs::read_text(path);
  if (!content) {
    return std::nullopt;
  }
  const std::string_view trimmed = utf8::trim(*content);
  // Content that is empty after trimming counts as absent, just like an unreadable file.
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::uint64_t> read_u64(const std::string& path) {
  const auto content = read_trimmed(path);
  if (!content) {
    return std::nullopt;
  }
  return text::parse_unsigned(*content, 10, std::numeric_limits<std::uint64_t>::max());
}

bool is_disk_candidate(const std::string& root, std::string_view name) {
  const std::string attributes = attribute_dir(root, name);
  // Devices with a partition attribute are partitions, not whole disks. A disk must also have a
  // device node under the root and a nonzero size.
  if (fs::exists(attributes + "/partition")) {
    return false;
  }
  if (!fs::exists(fs::under(root, dev_path(name)))) {
    return false;
  }
  const auto sectors = read_u64(attributes + "/size");
  if (!sectors || *sectors == 0) {
    return false;
  }
  constexpr std::array<std::string_view, 7> kExcluded = {"loop", "ram", "zram", "dm-",
                                                         "md",   "sr",  "fd"};
  // These are plain prefix tests, so any name starting with one of them, such as every "md" name,
  // is excluded.
  for (const auto prefix : kExcluded) {
    if (name.starts_with(prefix)) {
      return false;
    }
  }
  // Devices whose type attribute reads "5" are excluded; a missing type keeps the device.
  return read_trimmed(attributes + "/device/type") != "5";
}

bool is_partition_of(std::string_view disk, std::string_view candidate) {
  if (!candidate.starts_with(disk)) {
    return false;
  }
  std::string_view rest = candidate.substr(disk.size());
  // Disks whose name ends in a digit separate their partitions with "p". Examples: sda with sda1
  // is true, nvme0n1 with nvme0n1p2 is true, nvme0n1 with nvme0n12 is false, and sda with sdab or
  // with sda itself is false.
  if (!disk.empty() && disk.back() >= '0' && disk.back() <= '9') {
    if (!rest.starts_with("p")) {
      return false;
    }
    rest.remove_prefix(1);
  }
  return !rest.empty() && all_ascii_digits(rest);
}

// Lower ranks are preferred when several by-id links point at the same disk.
int link_rank(std::string_view link_name) {
  if (link_name.starts_with("nvme-")) {
    return 0;
  }
  if (link_name.starts_with("ata-")) {
    return 1;
  }
  if (link_name.starts_with("scsi-") || link_name.starts_with("usb-")) {
    return 2;
  }
  return 3;
}

std::optional<std::string> match_by_id_link(const std::string& root, std::string_view entry_name,
                                            std::string_view canonical_device) {
  const std::string name = utf8::to_text_lossy(entry_name);
  // Links whose name contains "-part" are skipped, so only whole-disk links can match.
  if (name.find("-part") != std::string::npos) {
    return std::nullopt;
  }
  std::string link = fs::under(root, kById);
  link += '/';
  link.append(entry_name);
  const auto target = fs::real_path(link);
  if (!target || *target != canonical_device) {
    return std::nullopt;
  }
  // The link is resolved through the root and must reach the same canonical device, but the
  // returned path omits the root.
  return std::string(kById) + "/" + name;
}

std::optional<std::string> stable_disk_path_at(const std::string& root,
                                               std::string_view device_path) {
  const auto device = fs::real_path(fs::under(root, device_path));
  if (!device) {
    return std::nullopt;
  }
  const auto entries = fs::list_dir(fs::under(root, kById));
  if (!entries) {
    return std::nullopt;
  }
  std::optional<std::pair<int, std::string>> best;
  for (const auto& entry : *entries) {
    auto path = match_by_id_link(root, entry.name, *device);
    if (!path) {
      continue;
    }
    std::pair<int, std::string> key{link_rank(entry.name), std::move(*path)};
    // Pairs compare by rank first and then by path text, so among equal ranks the alphabetically
    // first link wins, whatever the directory order.
    if (!best || key < *best) {
      best = std::move(key);
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return std::move(best->second);
}

std::string classify_transport(const std::string& root, std::string_view name) {
  const std::string attributes = attribute_dir(root, name);
  std::string location;
  const auto resolved = fs::real_path(attributes);
  const auto canonical_root = fs::real_path(root);
  // When the paths cannot be resolved, the bare sysfs location is used as text, so classification
  // rests mostly on the device name.
  if (resolved && canonical_root) {
    location = seen_from_root(*canonical_root, *resolved);
  } else {
    location = std::string(kSysBlock) + "/" + std::string(name);
  }
  location = utf8::to_text_lossy(location);
  std::transform(location.begin(), location.end(), location.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto contains = [&](std::string_view part) {
    return location.find(part) != std::string::npos;
  };
  // The tests run in this order and the first match wins: an sd disk whose device path contains
  // "/usb" is reported as usb, not scsi.
  if (name.starts_with("nvme") || contains("/nvme")) {
    return "nvme";
  }
  if (contains("/usb")) {
    return "usb";
  }
  if (contains("/ata")) {
    return "sata";
  }
  if (name.starts_with("vd") || contains("/virtio")) {
    return "virtio";
  }
  if (name.starts_with("mmcblk") || contains("/mmc")) {
    return "mmc";
  }
  if (name.starts_with("sd")) {
    return "scsi";
  }
  return "unknown";
}

std::string unescape_mount_point(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string bytes;
  bytes.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An octal escape needs all three digits present. "\040" gives byte 32, so "/mnt/my\040disk"
    // becomes "/mnt/my disk"; a backslash without three octal digits is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      const unsigned value = (static_cast<unsigned>(field[i + 1] - '0') << 6) |
                             (static_cast<unsigned>(field[i + 2] - '0') << 3) |
                             static_cast<unsigned>(field[i + 3] - '0');
      bytes.push_back(static_cast<char>(value & 0xFF));
      i += 3;
    } else {
      bytes.push_back(field[i]);
    }
  }
  return utf8::to_text_lossy(bytes);
}

MountTable parse_mount_table(std::string_view mountinfo) {
  MountTable table;
  for (const auto line : utf8::split_lines(mountinfo)) {
    const auto fields = utf8::split_white_space(line);
    // In mountinfo, field 2 is major:minor and field 4 is the mount point. Lines with fewer than
    // six fields, or with no colon in field 2, are skipped.
    if (fields.size() < 6 || fields[2].find(':') == std::string_view::npos) {
      continue;
    }
    auto found = table.find(fields[2]);
    if (found == table.end()) {
      found = table.emplace(std::string(fields[2]), std::vector<std::string>{}).first;
    }
    // A device mounted in several places keeps every mount point, in file order.
    found->second.push_back(unescape_mount_point(fields[4]));
  }
  return table;
}

std::vector<model::DiskInfo> discover_disks_at(const std::string& root) {
  int error = 0;
  const auto entries = fs::list_dir(fs::under(root, kSysBlock), &error);
  if (!entries) {
    // An unreadable block-device directory is fatal, while unreadable per-device attributes only
    // leave fields empty.
    fail_to_read(kSysBlock, error);
  }
  NameSet block_names;
  for (const auto& entry : *entries) {
    if (utf8::is_valid(entry.name)) {
      block_names.insert(entry.name);
    }
  }
  std::vector<std::string> candidates;
  for (const auto& name : block_names) {
    if (is_disk_candidate(root, name)) {
      candidates.push_back(name);
    }
  }

  const auto mountinfo = fs::read_text(fs::under(root, kMountInfo), &error);
  if (!mountinfo) {
    fail_to_read(kMountInfo, error);
  }
  const MountTable mounts = parse_mount_table(*mountinfo);

  std::vector<model::DiskInfo> disks;
  disks.reserve(candidates.size());
  for (const auto& name : candidates) {
    disks.push_back(describe_disk(root, block_names, mounts, name));
  }
  // Sorted by device path so that the order does not depend on directory listing order.
  std::sort(disks.begin(), disks.end(),
            [](const model::DiskInfo& a, const model::DiskInfo& b) { return a.path < b.path; });
  return disks;
}

}  // namespace discovery
