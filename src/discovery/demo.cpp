/*
 * Builds a fixed snapshot of made-up hardware so the program can be shown without probing the
 * host. It holds eight passing preflight checks in the order discover() reports them, an internal
 * NVMe disk, and a removable USB stick mounted at the live medium. It also holds a wired interface
 * carrying the default route, a wireless one with one saved iwd profile, and an Intel processor.
 */
#include "discovery/discovery.h"

namespace discovery {

using model::CheckStatus;
using model::PreflightCheck;

model::DiscoverySnapshot demo_snapshot() {
  model::DiscoverySnapshot snapshot;
  snapshot.checks = {
      PreflightCheck("Administrator privileges", "demo mode", CheckStatus::Pass),
      PreflightCheck("Firmware mode", "UEFI detected", CheckStatus::Pass),
      PreflightCheck("Architecture", "x86_64", CheckStatus::Pass),
      PreflightCheck("CPU vendor", "Intel", CheckStatus::Pass),
      PreflightCheck("Memory", "16.0 GiB", CheckStatus::Pass),
      PreflightCheck("Installer tools", "all required commands found", CheckStatus::Pass),
      PreflightCheck("Installation disks", "1 eligible disk", CheckStatus::Pass),
      PreflightCheck("Network link", "enp4s0 is up", CheckStatus::Pass),
  };

  model::DiskInfo nvme;
  nvme.path = "/dev/nvme0n1";
  nvme.stable_path = "/dev/disk/by-id/nvme-Ondrix_Demo_1";
  // 1099511627776 is 2^40 bytes, 1 TiB.
  nvme.size_bytes = 1099511627776ULL;
  nvme.model = "Ondrix NVMe 1TB";
  nvme.serial = "DEMO0001";
  nvme.transport = "nvme";

  model::DiskInfo usb;
  usb.path = "/dev/sda";
  usb.stable_path = "/dev/disk/by-id/usb-Live_Media";
  // 34359738368 is 2^35 bytes, 32 GiB.
  usb.size_bytes = 34359738368ULL;
  usb.model = "Live USB";
  usb.serial = "DEMO-LIVE";
  usb.transport = "usb";
  usb.removable = true;
  usb.mountpoints = {"/run/live/medium"};

  snapshot.disks = {std::move(nvme), std::move(usb)};
  snapshot.network.interfaces = {
      model::NetworkInterface{"enp4s0", false, true},
      model::NetworkInterface{"wlp5s0", true, false},
  };
  snapshot.network.default_route = "enp4s0";
  snapshot.network.dhcpcd_config_present = true;
  snapshot.network.iwd_config_present = true;
  snapshot.network.iwd_profiles = {"Workshop WiFi"};
  snapshot.cpu_vendor = model::CpuVendor::Intel;
  return snapshot;
}

}  // namespace discovery
