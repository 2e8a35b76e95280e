// Steps 12 and 13: carrying the live network configuration over, enabling
// the network services, and verifying the installed system.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using executor::Installer;
using model::CpuVendor;
using model::LinkKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Calls = std::vector<std::vector<std::string>>;

const std::vector<std::string> kDbus = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable",
                                        "dbus"};
const std::vector<std::string> kIwd = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable",
                                       "iwd"};
const std::vector<std::string> kDhcpcd = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable",
                                          "dhcpcd"};
const std::vector<std::string> kCheck = {"chroot", "/mnt", "/usr/bin/zivarizar", "--check"};
const std::vector<std::string> kRequired = {
    "/mnt/usr/bin/zivarizar", "/mnt/etc/booster.yaml",          "/mnt/etc/zfs/zpool.cache",
    "/mnt/boot/linux-ondrix", "/mnt/boot/initramfs-ondrix.img", "/mnt/boot/limine.conf",
    "/mnt/boot/EFI/BOOT/BOOTX64.EFI"};

class Network : public TargetTest {
 protected:
  [[nodiscard]] std::string live(const std::string& path) const {
    return (host_ / path.substr(1)).string();
  }
};

TEST_F(Network, DryRunNotesEveryCopyRowAsIfItsSourceExisted) {
  struct Case {
    LinkKind link;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {LinkKind::Wireless,
       {"copy tree " + live("/etc/iwd") + " -> /mnt/etc/iwd",
        "copy " + live("/etc/zivarizar/conf.d/iwd") + " -> /mnt/etc/zivarizar/conf.d/iwd",
        "copy tree " + live("/var/lib/iwd") + " -> /mnt/var/lib/iwd",
        "$ chroot /mnt /usr/bin/moriv-service enable dbus", "  [dry run] skipped",
        "$ chroot /mnt /usr/bin/moriv-service enable iwd", "  [dry run] skipped",
        "[dry run] target verification accepted"}},
      {LinkKind::Offline,
       {"copy " + live("/etc/dhcpcd.conf") + " -> /mnt/etc/dhcpcd.conf",
        "copy " + live("/etc/zivarizar/conf.d/dhcpcd") + " -> /mnt/etc/zivarizar/conf.d/dhcpcd",
        "$ chroot /mnt /usr/bin/moriv-service enable dhcpcd", "  [dry run] skipped",
        "[dry run] target verification accepted"}},
  };
  for (const Case& c : cases) {
    installer(make_request(c.link, CpuVendor::Amd, true), true);
    ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
    ASSERT_EQ(run(&Installer::verify_target), std::nullopt);
    EXPECT_EQ(log(), c.lines);
    EXPECT_EQ(events(), events_for(c.lines));
    EXPECT_THAT(tree("/mnt"), IsEmpty());
  }
}

TEST_F(Network, WithoutCopyOnlyTheServicesOfTheUplinkAreEnabled) {
  struct Case {
    LinkKind link;
    std::vector<std::vector<std::string>> commands;
  };
  const Case cases[] = {
      {LinkKind::Wireless, {kDbus, kIwd}},
      {LinkKind::Wired, {kDhcpcd}},
      {LinkKind::Offline, {kDhcpcd}},
  };
  put_file(host_ / "etc/dhcpcd.conf", "present but not asked for");
  put_file(host_ / "etc/iwd/main.conf", "present but not asked for");
  program("chroot");
  for (const Case& c : cases) {
    fs::remove(record_);
    installer(make_request(c.link, CpuVendor::Intel, false), false);
    ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
    EXPECT_EQ(record(), c.commands);
    EXPECT_THAT(tree("/mnt"), IsEmpty());
    EXPECT_EQ(log().size(), c.commands.size());
  }
}

TEST_F(Network, WirelessCopiesTheTreesWithTheirModesThenEnablesDbusAndIwd) {
  put_file(host_ / "etc/iwd/main.conf", "[General]\n");
  put_file(host_ / "etc/iwd/extra/notes", "any file");
  fs::create_symlink(host_ / "etc/iwd/main.conf", host_ / "etc/iwd/linked.conf");
  put_file(host_ / "etc/zivarizar/conf.d/iwd", "service iwd");
  for (const char* name : {"home.psk", "cafe.open", "corp.8021x", "notes.txt", "UPPER.PSK", ".psk",
                           "noext", "spaces/inner.psk"}) {
    put_file(host_ / "var/lib/iwd" / name, name);
  }
  fs::create_directories(host_ / "var/lib/iwd/hotspot");
  fs::permissions(host_ / "etc/iwd/main.conf", fs::perms::all);
  program("chroot");
  installer(make_request(LinkKind::Wireless, CpuVendor::Intel, true), false);
  ASSERT_EQ(run(&Installer::configure_network), std::nullopt);

  EXPECT_THAT(tree("/mnt"),
              ElementsAre("etc", "etc/iwd", "etc/iwd/extra", "etc/iwd/extra/notes",
                          "etc/iwd/main.conf", "etc/zivarizar", "etc/zivarizar/conf.d",
                          "etc/zivarizar/conf.d/iwd", "var", "var/lib", "var/lib/iwd",
                          "var/lib/iwd/cafe.open", "var/lib/iwd/corp.8021x",
                          "var/lib/iwd/home.psk", "var/lib/iwd/hotspot", "var/lib/iwd/spaces",
                          "var/lib/iwd/spaces/inner.psk"));
  for (const char* dir : {"/mnt/etc/iwd", "/mnt/etc/iwd/extra"}) {
    EXPECT_EQ(mode_of(dir), 0755U) << dir;
  }
  for (const char* dir : {"/mnt/var/lib/iwd", "/mnt/var/lib/iwd/hotspot",
                          "/mnt/var/lib/iwd/spaces"}) {
    EXPECT_EQ(mode_of(dir), 0700U) << dir;
  }
  for (const char* file : {"/mnt/etc/iwd/main.conf", "/mnt/etc/iwd/extra/notes",
                           "/mnt/var/lib/iwd/home.psk", "/mnt/var/lib/iwd/cafe.open",
                           "/mnt/var/lib/iwd/corp.8021x", "/mnt/var/lib/iwd/spaces/inner.psk"}) {
    EXPECT_EQ(mode_of(file), 0600U) << file;
  }
  EXPECT_EQ(read_all("/mnt/etc/zivarizar/conf.d/iwd"), "service iwd");
  EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/iwd"), 0644U);
  EXPECT_EQ(read_all("/mnt/var/lib/iwd/home.psk"), "home.psk");
  EXPECT_EQ(record(), (Calls{kDbus, kIwd}));

  // The configuration tree, then the single file, then the profile tree,
  // then the services.
  const auto lines = log();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto single = at("copy " + live("/etc/zivarizar/conf.d/iwd") +
                         " -> /mnt/etc/zivarizar/conf.d/iwd");
  EXPECT_EQ(at("mkdir -p /mnt/etc/iwd"), 0);
  EXPECT_LT(at("skip symlink in live network config: " + live("/etc/iwd/linked.conf")), single);
  EXPECT_LT(at("copy " + live("/etc/iwd/extra/notes") + " -> /mnt/etc/iwd/extra/notes"), single);
  EXPECT_EQ(at("mkdir -p /mnt/var/lib/iwd"), single + 1);
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2], "$ chroot /mnt /usr/bin/moriv-service enable iwd");
}

TEST_F(Network, WiredCopiesTheTwoSingleFilesWithMode0644) {
  put_file(host_ / "etc/dhcpcd.conf", "hostname\nduid\n");
  fs::permissions(host_ / "etc/dhcpcd.conf", fs::perms::owner_read);
  put_file(host_ / "etc/zivarizar/real-dhcpcd", "service dhcpcd");
  fs::create_directories(host_ / "etc/zivarizar/conf.d");
  fs::create_symlink("../real-dhcpcd", host_ / "etc/zivarizar/conf.d/dhcpcd");
  program("chroot");
  installer(make_request(LinkKind::Wired, CpuVendor::Intel, true), false);
  ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
  EXPECT_EQ(read_all("/mnt/etc/dhcpcd.conf"), "hostname\nduid\n");
  EXPECT_EQ(mode_of("/mnt/etc/dhcpcd.conf"), 0644U);
  EXPECT_EQ(read_all("/mnt/etc/zivarizar/conf.d/dhcpcd"), "service dhcpcd");
  EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/dhcpcd"), 0644U);
  EXPECT_EQ(record(), (Calls{kDhcpcd}));
}

TEST_F(Network, MissingLiveFilesAreSkippedAndTheServiceIsStillEnabled) {
  // A directory where the configuration file belongs counts as missing.
  fs::create_directories(host_ / "etc/dhcpcd.conf");
  program("chroot");
  installer(make_request(LinkKind::Wired, CpuVendor::Intel, true), false);
  ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
  EXPECT_THAT(log(), ElementsAre("skip missing live config " + live("/etc/dhcpcd.conf"),
                                 "skip missing live config " + live("/etc/zivarizar/conf.d/dhcpcd"),
                                 "$ chroot /mnt /usr/bin/moriv-service enable dhcpcd"));
  EXPECT_EQ(record(), (Calls{kDhcpcd}));
  EXPECT_THAT(tree("/mnt"), IsEmpty());
}

TEST_F(Network, FailingDbusLeavesIwdNotEnabled) {
  program("chroot", "[ \"$4\" = dbus ] && exit 3; exit 0");
  installer(make_request(LinkKind::Wireless, CpuVendor::Intel, false), false);
  EXPECT_EQ(run(&Installer::configure_network), "chroot exited with exit status: 3");
  EXPECT_EQ(record(), (Calls{kDbus}));
}

TEST_F(Network, VerificationNeedsEveryBootFileAndTheVendorsMicrocode) {
  struct Case {
    const char* name;
    CpuVendor vendor;
    std::function<void()> spoil;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"complete Intel", CpuVendor::Intel, [] {}, std::nullopt},
      {"complete Other without microcode", CpuVendor::Other,
       [] { fs::remove("/mnt/boot/intel-ucode.img"); }, std::nullopt},
      {"limine.conf missing", CpuVendor::Intel, [] { fs::remove("/mnt/boot/limine.conf"); },
       "required target file is missing: /mnt/boot/limine.conf"},
      {"first and last missing: the first counts", CpuVendor::Intel,
       [] {
         fs::remove("/mnt/usr/bin/zivarizar");
         fs::remove("/mnt/boot/EFI/BOOT/BOOTX64.EFI");
       },
       "required target file is missing: /mnt/usr/bin/zivarizar"},
      {"directory instead of a file", CpuVendor::Intel,
       [] {
         fs::remove("/mnt/boot/linux-ondrix");
         fs::create_directory("/mnt/boot/linux-ondrix");
       },
       "required target file is missing: /mnt/boot/linux-ondrix"},
      {"link to a regular file passes", CpuVendor::Intel,
       [] {
         fs::rename("/mnt/boot/initramfs-ondrix.img", "/mnt/boot/initramfs-real.img");
         fs::create_symlink("initramfs-real.img", "/mnt/boot/initramfs-ondrix.img");
       },
       std::nullopt},
      {"AMD without its microcode", CpuVendor::Amd, [] {},
       "CPU microcode image is missing: /mnt/boot/amd-ucode.img"},
  };
  program("chroot");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    fs::remove_all("/mnt/boot");
    fs::remove_all("/mnt/usr");
    fs::remove_all("/mnt/etc");
    for (const std::string& path : kRequired) {
      put_file(path, "x");
    }
    put_file("/mnt/boot/intel-ucode.img", "x");
    c.spoil();
    installer(make_request(LinkKind::Wired, c.vendor), false);
    EXPECT_EQ(run(&Installer::verify_target), c.error);
    if (c.error) {
      EXPECT_THAT(record(), IsEmpty());
      EXPECT_THAT(log(), IsEmpty());
    } else {
      EXPECT_EQ(record(), (Calls{kCheck}));
    }
  }
}

TEST_F(Network, FailingSelfCheckFailsVerification) {
  for (const std::string& path : kRequired) {
    put_file(path, "x");
  }
  program("chroot", "echo 'init: broken' >&2; exit 1");
  installer(make_request(LinkKind::Wired, CpuVendor::Other), false);
  EXPECT_EQ(run(&Installer::verify_target), "chroot exited with exit status: 1");
  EXPECT_THAT(log(), ElementsAre("$ chroot /mnt /usr/bin/zivarizar --check", "  init: broken"));
}

}  // namespace
}  // namespace executor_steps_test
