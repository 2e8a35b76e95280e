// One snapshot of the host: block devices, network, processor and the eight
// preflight checks.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "discovery/discovery.h"
#include "discovery/probes.h"
#include "support/error.h"
#include "support/fs.h"

namespace discovery {

namespace fs = support::fs;

using model::CheckStatus;
using model::PreflightCheck;

namespace {

/// The live-system programs the installation runs, in the order the
/// "Installer tools" check names the missing ones.
constexpr std::array<std::string_view, 12> kRequiredCommands = {
    "storn",    "wipefs", "sgdisk", "insmod",     "zpool",  "zfs",
    "mkfs.fat", "blkid",  "mount",  "mountpoint", "umount", "chroot"};

// 2 << 30 is 2 GiB (2,147,483,648 bytes), the threshold below which memory_check warns; its
// warning text names the same 2 GiB.
constexpr std::uint64_t kRecommendedMemory = std::uint64_t{2} << 30;

// An unreadable /sys/class/net yields an empty list, not an error. Every entry probe_interface
// accepts is kept, which drops only lo. Sorting by name keeps the result independent of the
// directory's listing order.
std::vector<model::NetworkInterface> probe_interfaces(const std::string& root) {
  std::vector<model::NetworkInterface> interfaces;
  const auto entries = fs::list_dir(fs::under(root, "/sys/class/net"));
  if (!entries) {
    return interfaces;
  }
  for (const auto& entry : *entries) {
    if (auto iface = probe_interface(root, entry.name)) {
      interfaces.push_back(std::move(*iface));
    }
  }
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return interfaces;
}

std::vector<std::string> iwd_profiles(const std::string& root) {
  std::vector<std::string> names;
  const std::string directory = fs::under(root, "/var/lib/iwd");
  const auto entries = fs::list_dir(directory);
  if (!entries) {
    return names;
  }
  for (const auto& entry : *entries) {
    // When an entry reports DT_UNKNOWN, as on file systems that leave d_type unset, the type is
    // looked up with fs::own_type. An empty result compares unequal to DT_REG, so that entry is
    // skipped.
    std::optional<unsigned char> type = entry.type;
    if (*type == DT_UNKNOWN) {
      type = fs::own_type(directory + "/" + entry.name);
    }
    if (type != DT_REG) {
      continue;
    }
    if (auto name = iwd_profile_name(entry.name)) {
      names.push_back(std::move(*name));
    }
  }
  // Names come out sorted; a missing /var/lib/iwd gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// An unreadable /proc/cpuinfo gives Other, which vendor_check reports as a warning, not a failure.
model::CpuVendor probe_cpu_vendor(const std::string& root) {
  const auto cpuinfo = fs::read_text(fs::under(root, "/proc/cpuinfo"));
  return cpuinfo ? parse_cpu_vendor(*cpuinfo) : model::CpuVendor::Other;
}

PreflightCheck privileges_check(uid_t euid) {
  if (euid == 0) {
    return {"Administrator privileges", "running as root", CheckStatus::Pass};
  }
  return {"Administrator privileges", "restart the installer as root before execution",
          CheckStatus::Fail};
}

PreflightCheck firmware_check(const std::string& root) {
  // UEFI is recognized only by the presence of /sys/firmware/efi below the root.
  if (fs::is_directory(fs::under(root, "/sys/firmware/efi"))) {
    return {"Firmware mode", "UEFI detected", CheckStatus::Pass};
  }
  return {"Firmware mode", "UEFI not detected", CheckStatus::Fail};
}

PreflightCheck vendor_check(model::CpuVendor vendor) {
  switch (vendor) {
    case model::CpuVendor::Intel:
      return {"CPU vendor", "Intel", CheckStatus::Pass};
    case model::CpuVendor::Amd:
      return {"CPU vendor", "AMD", CheckStatus::Pass};
    case model::CpuVendor::Other:
      break;
  }
  return {"CPU vendor", "unknown or unsupported", CheckStatus::Warn};
}

PreflightCheck memory_check(const std::string& root) {
  const auto meminfo = fs::read_text(fs::under(root, "/proc/meminfo"));
  // An unreadable file and an unparsable MemTotal fall to the same warning. Example: MemTotal
  // 16384000 kB gives 16,777,216,000 bytes, at least 2 GiB, so the check passes with that value
  // formatted.
  const auto total = meminfo ? parse_mem_total(*meminfo) : std::nullopt;
  if (!total) {
    return {"Memory", "unable to read /proc/meminfo", CheckStatus::Warn};
  }
  if (*total >= kRecommendedMemory) {
    return {"Memory", model::format_bytes(*total), CheckStatus::Pass};
  }
  return {"Memory", model::format_bytes(*total) + "; 2 GiB recommended", CheckStatus::Warn};
}

// Collects every required command not found, comma-separated in kRequiredCommands order, e.g.
// "missing: zpool, zfs". With PATH unset, command_missing reports all twelve.
PreflightCheck tools_check(const std::optional<std::string>& path_env) {
  std::string missing;
  for (const auto command : kRequiredCommands) {
    if (command_missing(path_env, command)) {
      if (!missing.empty()) {
        missing += ", ";
      }
      missing.append(command);
    }
  }
  if (missing.empty()) {
    return {"Installer tools", "all required commands found", CheckStatus::Pass};
  }
  return {"Installer tools", "missing: " + missing, CheckStatus::Fail};
}

PreflightCheck disks_check(const std::vector<model::DiskInfo>& disks) {
  // The message always reads "disk(s)"; a count of 0 fails the check, e.g. "0 eligible disk(s)".
  const auto eligible = std::count_if(disks.begin(), disks.end(), model::is_eligible);
  return {"Installation disks", std::to_string(eligible) + " eligible disk(s)",
          eligible > 0 ? CheckStatus::Pass : CheckStatus::Fail};
}

PreflightCheck link_check(const std::vector<model::NetworkInterface>& interfaces) {
  // One interface that is up is enough to pass; no link at all only warns.
  if (std::any_of(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.up; })) {
    return {"Network link", "at least one interface is up", CheckStatus::Pass};
  }
  return {"Network link", "no active link; configure the live environment first",
          CheckStatus::Warn};
}

}  // namespace

// Root stays at the default "/". An unset PATH leaves path_env empty, which makes every command
// count as missing.
Host Host::live() {
  Host host;
  host.euid = ::geteuid();
  if (const char* path = std::getenv("PATH")) {
    host.path_env = path;
  }
  return host;
}

model::DiscoverySnapshot discover() { return discover(Host::live()); }

// Only the block-device listing may throw, rethrown under "failed to discover block devices";
// every other probe degrades to an empty or false value.
model::DiscoverySnapshot discover(const Host& host) {
  model::DiscoverySnapshot snapshot;
  try {
    snapshot.disks = discover_disks_at(host.root);
  } catch (...) {
    support::rethrow_with_context("failed to discover block devices");
  }

  auto& network = snapshot.network;
  network.interfaces = probe_interfaces(host.root);
  // default_route stays empty when the route table cannot be read or holds no up default route.
  if (const auto route = fs::read_text(fs::under(host.root, "/proc/net/route"))) {
    network.default_route = parse_default_route(*route);
  }
  network.dhcpcd_config_present = fs::is_regular_file(fs::under(host.root, "/etc/dhcpcd.conf"));
  network.iwd_config_present = fs::is_directory(fs::under(host.root, "/etc/iwd"));
  network.iwd_profiles = iwd_profiles(host.root);
  snapshot.cpu_vendor = probe_cpu_vendor(host.root);

  // The list's order is the report's order. Architecture always passes as x86_64 without probing.
  // The vendor, disk and link checks reuse values assigned above, so those assignments must come
  // first.
  snapshot.checks = {
      privileges_check(host.euid),
      firmware_check(host.root),
      {"Architecture", "x86_64", CheckStatus::Pass},
      vendor_check(snapshot.cpu_vendor),
      memory_check(host.root),
      tools_check(host.path_env),
      disks_check(snapshot.disks),
      link_check(network.interfaces),
  };
  return snapshot;
}

}  // namespace discovery
