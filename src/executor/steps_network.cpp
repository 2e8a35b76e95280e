// Steps 12 and 13: the live network configuration carried over, the network
// services enabled, and the installed system checked before it is released.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "executor/installer.h"
#include "support/error.h"
#include "support/fd.h"
#include "support/fs.h"

namespace executor {

namespace fs = std::filesystem;

namespace {

/// The target's `path` is a regular file, following links inside the
/// target; a path that leads out of it throws.
bool is_regular(const Target& target, const TargetPath& path) {
  const support::RegularFile file = target.open_regular(path, O_PATH);
  if (file.error == EXDEV) {
    target.throw_leads_out(path);
  }
  return static_cast<bool>(file);
}

/// Copies one live configuration file when it is there (always noted as a
/// copy in a dry run), else notes that it was skipped.
void copy_live_file(Installer& installer, std::string_view live, std::string_view on_target) {
  const fs::path source = installer.host_path(live);
  if (installer.runner.dry_run() || support::fs::is_regular_file(source.string())) {
    installer.copy_file(source, TargetPath(on_target), 0644);
  } else {
    installer.runner.note("skip missing live config " + display_path(source));
  }
}

}  // namespace

void Installer::configure_network() {
  const model::NetworkPlan& network = request.plan.network;
  const bool wireless = network.link_kind == model::LinkKind::Wireless;
  if (network.copy_live_config) {
    if (wireless) {
      copy_tree(host_path("/etc/iwd"), TargetPath("etc/iwd"), 0755, FileSelection::All);
      copy_live_file(*this, "/etc/zivarizar/conf.d/iwd", "etc/zivarizar/conf.d/iwd");
      copy_tree(host_path("/var/lib/iwd"), TargetPath("var/lib/iwd"), 0700,
                FileSelection::NetworkProfiles);
    } else {
      copy_live_file(*this, "/etc/dhcpcd.conf", "etc/dhcpcd.conf");
      copy_live_file(*this, "/etc/zivarizar/conf.d/dhcpcd", "etc/zivarizar/conf.d/dhcpcd");
    }
  }
  const std::string root = argument(TargetPath());
  const auto enable = [&](std::string_view service) {
    runner.run("chroot", {root, "/usr/bin/moriv-service", "enable", service});
  };
  if (wireless) {
    enable("dbus");
    enable("iwd");
  } else {
    enable("dhcpcd");
  }
}

void Installer::verify_target() {
  if (runner.dry_run()) {
    runner.note("[dry run] target verification accepted");
    return;
  }
  for (const char* required :
       {"usr/bin/zivarizar", "etc/booster.yaml", "etc/zfs/zpool.cache", "boot/linux-ondrix",
        "boot/initramfs-ondrix.img", "boot/limine.conf", "boot/EFI/BOOT/BOOTX64.EFI"}) {
    if (!is_regular(target, TargetPath(required))) {
      throw support::Error("required target file is missing: " + shown(TargetPath(required)));
    }
  }
  const char* microcode = nullptr;
  switch (request.plan.cpu_vendor) {
    case model::CpuVendor::Intel:
      microcode = "boot/intel-ucode.img";
      break;
    case model::CpuVendor::Amd:
      microcode = "boot/amd-ucode.img";
      break;
    case model::CpuVendor::Other:
      break;
  }
  if (microcode != nullptr && !is_regular(target, TargetPath(microcode))) {
    throw support::Error("CPU microcode image is missing: " + shown(TargetPath(microcode)));
  }
  const std::string root = argument(TargetPath());
  runner.run("chroot", {root, "/usr/bin/zivarizar", "--check"});
}

}  // namespace executor
