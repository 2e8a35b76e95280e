#pragma once
// Value types shared by discovery, the engine and the interface, four small
// operations on them, and the JSON form of a host snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

/// The verdict of one preflight check.
enum class CheckStatus : std::uint8_t { Pass, Warn, Fail };

/// Vendor of the host processor.
enum class CpuVendor : std::uint8_t { Intel, Amd, Other };

/// The uplink an installation plan is built for.
enum class LinkKind : std::uint8_t { Wired, Wireless, Offline };

/// One line of the preflight table.
struct PreflightCheck {
  std::string label;
  std::string detail;
  CheckStatus status = CheckStatus::Pass;

  PreflightCheck() = default;
  /// Builds a check that owns its two texts.
  PreflightCheck(std::string label_, std::string detail_, CheckStatus status_)
      : label(std::move(label_)), detail(std::move(detail_)), status(status_) {}
  bool operator==(const PreflightCheck&) const = default;
};

/// One whole block device.
struct DiskInfo {
  std::string path;
  std::optional<std::string> stable_path;
  std::uint64_t size_bytes = 0;
  std::string model;
  std::string serial;
  std::string transport;
  bool removable = false;
  bool read_only = false;
  std::vector<std::string> mountpoints;
  bool operator==(const DiskInfo&) const = default;
};

struct NetworkInterface {
  std::string name;
  bool wireless = false;
  bool up = false;
  bool operator==(const NetworkInterface&) const = default;
};

struct NetworkSnapshot {
  std::vector<NetworkInterface> interfaces;
  std::optional<std::string> default_route;
  bool dhcpcd_config_present = false;
  bool iwd_config_present = false;
  std::vector<std::string> iwd_profiles;
  bool operator==(const NetworkSnapshot&) const = default;
};

/// What one probe of the host found.
struct DiscoverySnapshot {
  std::vector<PreflightCheck> checks;
  std::vector<DiskInfo> disks;
  NetworkSnapshot network;
  CpuVendor cpu_vendor = CpuVendor::Other;
  bool operator==(const DiscoverySnapshot&) const = default;

  /// The preflight report: pretty JSON, two-space indent, no final line feed.
  [[nodiscard]] std::string serialize() const;
};

/// The selected disk as it was reviewed.
struct PlannedDisk {
  std::string install_path;
  std::string path;
  std::string model;
  std::string serial;
  std::uint64_t size_bytes = 0;
  bool operator==(const PlannedDisk&) const = default;
};

/// Names on the disk; always built by `StoragePlan::default_plan`.
struct StoragePlan {
  std::string pool;
  std::string root_dataset;
  std::uint64_t esp_size_bytes = 0;
  bool operator==(const StoragePlan&) const = default;

  /// Pool "ondrix", root dataset "ondrix/ROOT/default", a 1 GiB EFI partition.
  static StoragePlan default_plan();
};

struct NetworkPlan {
  std::vector<std::string> iwd_profiles;
  bool copy_live_config = false;
  bool copy_iwd_profiles = false;
  LinkKind link_kind = LinkKind::Offline;
  bool operator==(const NetworkPlan&) const = default;
};

struct SystemPlan {
  std::string hostname;
  std::optional<std::string> user_name;
  std::string init_path;
  std::string initramfs;
  std::string bootloader;
  bool operator==(const SystemPlan&) const = default;
};

/// Everything the engine installs.
struct InstallPlan {
  PlannedDisk disk;
  StoragePlan storage;
  NetworkPlan network;
  SystemPlan system;
  std::vector<std::string> packages;
  CpuVendor cpu_vendor = CpuVendor::Other;
  bool operator==(const InstallPlan&) const = default;
};

/// A disk may be installed to when it is not read-only and nothing of it is
/// mounted.
bool is_eligible(const DiskInfo& disk);

/// A byte count as "{:.1} GiB" below 1 TiB, else "{:.1} TiB".
std::string format_bytes(std::uint64_t bytes);

/// The target's package list for an uplink and a processor vendor.
std::vector<std::string> package_set(LinkKind link_kind, CpuVendor cpu_vendor);

/// A host name of 1 to 63 ASCII letters, digits and hyphens, neither
/// beginning nor ending with a hyphen.
bool valid_hostname(std::string_view name);

/// A user name of at most 32 bytes: a lowercase ASCII letter, then lowercase
/// letters, digits and hyphens.
bool valid_user_name(std::string_view name);

/// "Ethernet", "Wi-Fi" or "offline".
const char* link_kind_label(LinkKind kind);

}  // namespace model
