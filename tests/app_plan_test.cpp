// The plan and the request built from the App's settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"

namespace {

using app::App;
using model::LinkKind;
using model::NetworkInterface;

// True when name appears anywhere in packages, found by a linear search. Position and duplicates
// are ignored, which suits cases that only ask which uplink package was chosen.
bool holds(const std::vector<std::string>& packages, const std::string& name) {
  return std::find(packages.begin(), packages.end(), name) != packages.end();
}

// The table fixes the order of rules. A default route naming a listed interface decides by that
// interface's wireless flag, even when the interface is down. A route to an unlisted name, or to a
// name that only shares a prefix, falls back to which interfaces are up, and Wi-Fi up beats wired
// up. With nothing up the result is Offline.
TEST(DetectLinkKind, Rules) {
  const NetworkInterface wired_up{"enp1s0", false, true};
  const NetworkInterface wired_down{"enp1s0", false, false};
  const NetworkInterface wifi_up{"wlan0", true, true};
  const NetworkInterface wifi_down{"wlan0", true, false};
  struct Case {
    const char* name;
    std::vector<NetworkInterface> interfaces;
    std::optional<std::string> default_route;
    LinkKind expected;
  };
  const std::vector<Case> cases = {
      {"route to a down wired interface beats Wi-Fi up",
       {wired_down, wifi_up},
       "enp1s0",
       LinkKind::Wired},
      {"route to a down wireless interface", {wired_up, wifi_down}, "wlan0", LinkKind::Wireless},
      {"route to an unlisted interface falls through",
       {wired_up, wifi_up},
       "ppp0",
       LinkKind::Wireless},
      {"route names must match exactly", {wired_up, wifi_down}, "enp1s", LinkKind::Wired},
      {"no route, wired up, Wi-Fi down", {wired_up, wifi_down}, std::nullopt, LinkKind::Wired},
      {"no route, Wi-Fi up", {wired_up, wifi_up}, std::nullopt, LinkKind::Wireless},
      {"nothing up", {wired_down, wifi_down}, std::nullopt, LinkKind::Offline},
      {"unlisted route, nothing up", {wired_down}, "eth9", LinkKind::Offline},
      {"no interfaces", {}, std::nullopt, LinkKind::Offline},
  };
  // Each case gets a fresh snapshot, and SCOPED_TRACE tags any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::NetworkSnapshot network;
    network.interfaces = c.interfaces;
    network.default_route = c.default_route;
    EXPECT_EQ(app::detect_link_kind(network), c.expected);
  }
}

TEST(InstallPlan, FromDemonstrationSnapshot) {
  App app(discovery::demo_snapshot(), true);
  app.user_name = "alice";
  model::InstallPlan expected;
  // The plan carries both the by-id path and the kernel path. The size is 2^40 bytes.
  expected.disk = {"/dev/disk/by-id/nvme-Ondrix_Demo_1", "/dev/nvme0n1", "Ondrix NVMe 1TB",
                   "DEMO0001", 1099511627776ULL};
  expected.storage = {"ondrix", "ondrix/ROOT/default", 1073741824};
  expected.network = {{}, true, false, LinkKind::Wired};
  expected.system = {"ondrix", "alice", "/usr/bin/zivarizar", "booster (ZFS enabled)",
                     "limine (UEFI)"};
  // The whole vector is compared, so order matters: base, zfs, limine and linux-firmware, then the
  // uplink client (dhcpcd for a wired link), then the microcode package picked by cpu_vendor, here
  // intel-ucode and amd-ucode for Amd below.
  expected.packages = {"base", "zfs", "limine", "linux-firmware", "dhcpcd", "intel-ucode"};
  expected.cpu_vendor = model::CpuVendor::Intel;
  EXPECT_EQ(app.install_plan(), expected);
  // Building the plan changes nothing in the App: a second plan is the same.
  EXPECT_EQ(app.install_plan(), expected);
}

// The uplink package follows the kind of the default-route interface whatever copy_live_config
// says: wlp5s0 gives iwd and enp4s0 gives dhcpcd. Discovered iwd profiles reach the plan only when
// copy_live_config is set and the route is wireless. Otherwise the list is empty and
// copy_iwd_profiles is false.
TEST(InstallPlan, NetworkFlagsAndPackages) {
  struct Case {
    bool copy_live_config;
    std::optional<std::string> default_route;
    bool copy_iwd_profiles;
    std::vector<std::string> profiles;
    const char* uplink_package;
  };
  const std::vector<Case> cases = {
      {true, "enp4s0", false, {}, "dhcpcd"},
      {true, "wlp5s0", true, {"Workshop WiFi", "Cafe"}, "iwd"},
      {false, "wlp5s0", false, {}, "iwd"},
      {false, "enp4s0", false, {}, "dhcpcd"},
  };
  for (const auto& c : cases) {
    // Every case sets a route, so dereferencing it for the trace label always finds a value.
    SCOPED_TRACE(*c.default_route + (c.copy_live_config ? " copy" : " no copy"));
    auto snapshot = discovery::demo_snapshot();
    snapshot.network.default_route = c.default_route;
    // Profiles are present in every snapshot, so an empty list in the plan comes from the flags
    // and not from discovery.
    snapshot.network.iwd_profiles = {"Workshop WiFi", "Cafe"};
    App app(std::move(snapshot), false);
    app.copy_live_config = c.copy_live_config;
    const auto plan = app.install_plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->network.copy_live_config, c.copy_live_config);
    EXPECT_EQ(plan->network.copy_iwd_profiles, c.copy_iwd_profiles);
    EXPECT_EQ(plan->network.iwd_profiles, c.profiles);
    EXPECT_TRUE(holds(plan->packages, c.uplink_package));
  }

  // With no interfaces and no route the link is Offline, yet dhcpcd is still listed. Only the
  // microcode entry follows the vendor.
  auto offline = discovery::demo_snapshot();
  offline.network.interfaces = {};
  offline.network.default_route.reset();
  offline.cpu_vendor = model::CpuVendor::Amd;
  const auto plan = App(std::move(offline), false).install_plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->network.link_kind, LinkKind::Offline);
  EXPECT_EQ(plan->packages, (std::vector<std::string>{"base", "zfs", "limine", "linux-firmware",
                                                      "dhcpcd", "amd-ucode"}));
  EXPECT_EQ(plan->cpu_vendor, model::CpuVendor::Amd);
}

// Without a stable path the install path falls back to the kernel path. The hostname is copied
// even though it is not a valid name, and a user name that was never set leaves the plan's
// user_name empty.
TEST(InstallPlan, DiskAndSystemFields) {
  auto snapshot = discovery::demo_snapshot();
  snapshot.disks[0].stable_path.reset();
  App app(std::move(snapshot), false);
  app.hostname = "-not valid-";
  const auto plan = app.install_plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->disk.install_path, "/dev/nvme0n1");
  EXPECT_EQ(plan->disk.path, "/dev/nvme0n1");
  EXPECT_EQ(plan->system.hostname, "-not valid-");
  EXPECT_FALSE(plan->system.user_name);
}

TEST(InstallPlan, NoPlanWithoutADiskInRange) {
  App app(discovery::demo_snapshot(), false);
  // No selection, one past the end and UINT64_MAX all give no plan, so the largest index cannot
  // wrap the range check. Index 2 failing while 1 succeeds means the demo lists two disks.
  for (std::optional<std::uint64_t> index :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2),
        std::optional<std::uint64_t>(UINT64_MAX)}) {
    app.selected_disk = index;
    EXPECT_FALSE(app.install_plan());
  }
  // An index in range is used even for a disk that is not eligible.
  app.selected_disk = 1;
  ASSERT_TRUE(app.install_plan());
  EXPECT_EQ(app.install_plan()->disk.path, "/dev/sda");
}

// Taking the request moves both passwords out: the request holds them, and the App's secrets end
// up empty with no storage left (data() is null). The user password travels even though no user
// name was set, and dry_run follows the flag passed to the App's constructor.
TEST(InstallRequest, TakesPasswordsAndFlags) {
  App app(discovery::demo_snapshot(), true);
  app.root_password = support::Secret("root secret");
  app.user_password = support::Secret("typed without a user");
  app.grant_sudo = true;
  app.save_log = false;
  const auto plan = *app.install_plan();
  const auto request = app.take_install_request(plan);
  EXPECT_EQ(request.plan, plan);
  EXPECT_EQ(request.credentials.root_password.view(), "root secret");
  EXPECT_EQ(request.credentials.user_password.view(), "typed without a user");
  EXPECT_TRUE(request.grant_sudo);
  EXPECT_FALSE(request.save_log);
  EXPECT_TRUE(request.dry_run);
  EXPECT_TRUE(app.root_password.empty());
  EXPECT_TRUE(app.user_password.empty());
  EXPECT_EQ(app.root_password.data(), nullptr);
  EXPECT_EQ(app.user_password.data(), nullptr);
}

}  // namespace
