// Turning the App's settings into the plan and the request the engine runs.

#include <algorithm>
#include <utility>

#include "app/app.h"

namespace app {

// The default route decides only when it names a listed interface; otherwise the up-state checks
// decide. Example: route "wlan0" is missing from the list and only "eth0" is up, so the result is
// Wired.
model::LinkKind detect_link_kind(const model::NetworkSnapshot& network) {
  const auto& interfaces = network.interfaces;
  if (network.default_route) {
    const auto route = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& iface) {
      return iface.name == *network.default_route;
    });
    if (route != interfaces.end()) {
      return route->wireless ? model::LinkKind::Wireless : model::LinkKind::Wired;
    }
  }
  if (std::any_of(interfaces.begin(), interfaces.end(),
                  [](const auto& iface) { return iface.wireless && iface.up; })) {
    return model::LinkKind::Wireless;
  }
  if (std::any_of(interfaces.begin(), interfaces.end(),
                  [](const auto& iface) { return iface.up; })) {
    return model::LinkKind::Wired;
  }
  return model::LinkKind::Offline;
}

// An index past the end of the disk list counts as no selection, so a stale index yields none
// instead of reading out of range.
std::optional<model::InstallPlan> App::install_plan() const {
  if (!selected_disk || *selected_disk >= snapshot.disks.size()) {
    return std::nullopt;
  }
  const model::DiskInfo& disk = snapshot.disks[*selected_disk];
  const model::LinkKind link_kind = detect_link_kind(snapshot.network);

  model::InstallPlan plan;
  // The stable by-id path is preferred for installing, with the plain device path as the fallback;
  // the plain path is kept alongside it.
  plan.disk.install_path = disk.stable_path.value_or(disk.path);
  plan.disk.path = disk.path;
  plan.disk.model = disk.model;
  plan.disk.serial = disk.serial;
  plan.disk.size_bytes = disk.size_bytes;

  plan.storage = model::StoragePlan::default_plan();

  plan.network.copy_live_config = copy_live_config;
  // Wireless profiles are copied only when the live configuration is copied and the uplink is
  // Wi-Fi; otherwise the plan's profile list is not filled.
  plan.network.copy_iwd_profiles = copy_live_config && link_kind == model::LinkKind::Wireless;
  if (plan.network.copy_iwd_profiles) {
    plan.network.iwd_profiles = snapshot.network.iwd_profiles;
  }
  plan.network.link_kind = link_kind;

  plan.system.hostname = hostname;
  // An empty user name leaves the plan's user field at its default.
  if (!user_name.empty()) {
    plan.system.user_name = user_name;
  }
  plan.system.init_path = "/usr/bin/zivarizar";
  plan.system.initramfs = "booster (ZFS enabled)";
  plan.system.bootloader = "limine (UEFI)";

  plan.packages = model::package_set(link_kind, snapshot.cpu_vendor);
  plan.cpu_vendor = snapshot.cpu_vendor;
  return plan;
}

// After this call the App's passwords are empty, so a second request built from the same App
// carries empty passwords.
executor::InstallRequest App::take_install_request(model::InstallPlan plan) {
  executor::InstallRequest request;
  request.plan = std::move(plan);
  // Moving hands the buffers over without a copy and leaves empty texts here.
  request.credentials.root_password = std::move(root_password);
  request.credentials.user_password = std::move(user_password);
  request.grant_sudo = grant_sudo;
  request.save_log = save_log;
  request.dry_run = dry_run;
  return request;
}

}  // namespace app
