// Steps 12 and 13: carrying the live network configuration over, enabling
// the network services, and verifying the installed system.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the network step (configure_network) and the final check (verify_target) of Installer.
// Each test stages files below the live host root, then inside in_target builds an installer from
// a request of link kind, CPU vendor and, where given, a copy flag, runs one step, and compares
// the log, the recorded commands and the files under /mnt. The k-vectors hold the exact argv
// expected in record(), in the order the step runs them. kRequired lists the boot and init files
// that verification checks, in the order it checks them.
const std::vector<std::string> kDbus = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable",
                                        "dbus"};
// For a wireless uplink this command always comes after kDbus in record().
const std::vector<std::string> kIwd = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable", "iwd"};
const std::vector<std::string> kDhcpcd = {"chroot", "/mnt", "/usr/bin/moriv-service", "enable",
                                          "dhcpcd"};
// The self-check that verify_target runs only after every required file has passed.
const std::vector<std::string> kCheck = {"chroot", "/mnt", "/usr/bin/zivarizar", "--check"};
// Order matters: when several entries are missing, the error names the first one in this list.
const std::vector<std::string> kRequired = {
    "/mnt/usr/bin/zivarizar",        "/mnt/etc/booster.yaml",          "/mnt/etc/zfs/zpool.cache",
    "/mnt/boot/linux-ondrix",        "/mnt/boot/initramfs-ondrix.img", "/mnt/boot/limine.conf",
    "/mnt/boot/EFI/BOOT/BOOTX64.EFI"};

/// The service tool and init system of an installed base system.
void put_service_tools() {
  put_file("/mnt/usr/bin/moriv-service", "tool");
  put_file("/mnt/usr/bin/zivarizar", "init");
}

using Network = TargetTest;

// With dry run on, each copy row is logged with its live path even though nothing was staged in
// the host root. Wired is left out here. Nothing may appear under /mnt and no command may be
// recorded.
TEST_F(Network, DryRunNotesEveryCopyRowAsIfItsSourceExisted) {
  struct Case {
    LinkKind link;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {LinkKind::Wireless,
       {"copy tree " + live_path("/etc/iwd") + " -> /mnt/etc/iwd",
        "copy " + live_path("/etc/zivarizar/conf.d/iwd") + " -> /mnt/etc/zivarizar/conf.d/iwd",
        "copy tree " + live_path("/var/lib/iwd") + " -> /mnt/var/lib/iwd",
        "$ chroot /mnt /usr/bin/moriv-service enable dbus", "  [dry run] skipped",
        "$ chroot /mnt /usr/bin/moriv-service enable iwd", "  [dry run] skipped",
        "[dry run] target verification accepted"}},
      {LinkKind::Offline,
       {"copy " + live_path("/etc/dhcpcd.conf") + " -> /mnt/etc/dhcpcd.conf",
        "copy " + live_path("/etc/zivarizar/conf.d/dhcpcd") +
            " -> /mnt/etc/zivarizar/conf.d/dhcpcd",
        "$ chroot /mnt /usr/bin/moriv-service enable dhcpcd", "  [dry run] skipped",
        "[dry run] target verification accepted"}},
  };
  in_target([&] {
    for (const Case& c : cases) {
      // The third argument asks for the live configuration to be copied; the second argument turns
      // dry run on.
      installer(make_request(c.link, CpuVendor::Amd, true), true);
      ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
      ASSERT_EQ(run(&Installer::verify_target), std::nullopt);
      EXPECT_EQ(log(), c.lines);
      // The event stream must equal what events_for derives from the same expected lines, so
      // events and text log must stay in step.
      EXPECT_EQ(events(), events_for(c.lines));
      EXPECT_THAT(tree("/mnt"), IsEmpty());
    }
  });
  // Checked after in_target returns: across both cases no command ran, not even the service
  // enables.
  EXPECT_THAT(record(), IsEmpty());
}

// Copy flag off: Wired and Offline both enable only dhcpcd, while Wireless enables dbus and then
// iwd.
TEST_F(Network, WithoutCopyOnlyTheServicesOfTheUplinkAreEnabled) {
  struct Case {
    LinkKind link;
    Calls commands;
  };
  const Case cases[] = {
      {LinkKind::Wireless, {kDbus, kIwd}},
      {LinkKind::Wired, {kDhcpcd}},
      {LinkKind::Offline, {kDhcpcd}},
  };
  // These live files exist, so their absence from /mnt shows that the step does not copy just
  // because a source is present.
  put_file(live().host_root() / "etc/dhcpcd.conf", "present but not asked for");
  put_file(live().host_root() / "etc/iwd/main.conf", "present but not asked for");
  in_target([&] {
    put_service_tools();
    for (const Case& c : cases) {
      // Cleared per case so that record() holds only this case's commands.
      clear_record();
      installer(make_request(c.link, CpuVendor::Intel, false), false);
      ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
      EXPECT_EQ(record(), c.commands);
      EXPECT_FALSE(fs::exists("/mnt/etc/dhcpcd.conf"));
      EXPECT_FALSE(fs::exists("/mnt/etc/iwd"));
    }
  });
}

TEST_F(Network, WirelessCopiesTheTreesWithTheirModesThenEnablesDbusAndIwd) {
  const fs::path host = live().host_root();
  put_file(host / "etc/iwd/main.conf", "[General]\n");
  put_file(host / "etc/iwd/extra/notes", "any file");
  // The symlink in the configuration tree is logged as skipped and not copied; the tree at the
  // first EXPECT_THAT has no linked.conf.
  fs::create_symlink(host / "etc/iwd/main.conf", host / "etc/iwd/linked.conf");
  put_file(host / "etc/zivarizar/conf.d/iwd", "service iwd");
  // Only regular files ending in the lowercase .psk, .open or .8021x with a non-empty stem are
  // copied from the profile tree. notes.txt, UPPER.PSK, .psk and noext are dropped, but
  // spaces/inner.psk in a subdirectory is kept.
  for (const char* name : {"home.psk", "cafe.open", "corp.8021x", "notes.txt", "UPPER.PSK", ".psk",
                           "noext", "spaces/inner.psk"}) {
    put_file(host / "var/lib/iwd" / name, name);
  }
  // An empty subdirectory is still created in the copy, with mode 0700.
  fs::create_directories(host / "var/lib/iwd/hotspot");
  // The source is 0777, yet the copy ends up 0600, so the modes come from the copier and not from
  // the source.
  fs::permissions(host / "etc/iwd/main.conf", fs::perms::all);
  in_target([&] {
    put_service_tools();
    installer(make_request(LinkKind::Wireless, CpuVendor::Intel, true), false);
    ASSERT_EQ(run(&Installer::configure_network), std::nullopt);

    // Unlike the profile tree, every regular file of the configuration tree is copied whatever its
    // name.
    EXPECT_THAT(tree("/mnt/etc/iwd"), ElementsAre("extra", "extra/notes", "main.conf"));
    EXPECT_THAT(tree("/mnt/var/lib/iwd"), ElementsAre("cafe.open", "corp.8021x", "home.psk",
                                                      "hotspot", "spaces", "spaces/inner.psk"));
    // Directories get 0755 under /etc/iwd and 0700 under /var/lib/iwd. Files are 0600 in both
    // trees, and the single conf.d file is 0644.
    for (const char* dir : {"/mnt/etc/iwd", "/mnt/etc/iwd/extra"}) {
      EXPECT_EQ(mode_of(dir), 0755) << dir;
    }
    for (const char* dir :
         {"/mnt/var/lib/iwd", "/mnt/var/lib/iwd/hotspot", "/mnt/var/lib/iwd/spaces"}) {
      EXPECT_EQ(mode_of(dir), 0700) << dir;
    }
    for (const char* file : {"/mnt/etc/iwd/main.conf", "/mnt/etc/iwd/extra/notes",
                             "/mnt/var/lib/iwd/home.psk", "/mnt/var/lib/iwd/cafe.open",
                             "/mnt/var/lib/iwd/corp.8021x", "/mnt/var/lib/iwd/spaces/inner.psk"}) {
      EXPECT_EQ(mode_of(file), 0600) << file;
    }
    EXPECT_EQ(read_all("/mnt/etc/zivarizar/conf.d/iwd"), "service iwd");
    EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/iwd"), 0644);
    EXPECT_EQ(read_all("/mnt/var/lib/iwd/home.psk"), "home.psk");
    EXPECT_EQ(record(), (Calls{kDbus, kIwd}));

    // The configuration tree, then the single file, then the profile tree,
    // then the services.
    const auto lines = log();
    // Returns the index of the line, or lines.size() when it is absent, so a missing line counts
    // as lying after every present one.
    const auto at = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto single =
        at("copy " + live_path("/etc/zivarizar/conf.d/iwd") + " -> /mnt/etc/zivarizar/conf.d/iwd");
    // Creating the first tree's root is the very first log line.
    EXPECT_EQ(at("mkdir -p /mnt/etc/iwd"), 0);
    EXPECT_LT(at("skip symlink in live network config: " + live_path("/etc/iwd/linked.conf")),
              single);
    EXPECT_LT(at("copy " + live_path("/etc/iwd/extra/notes") + " -> /mnt/etc/iwd/extra/notes"),
              single);
    // The profile tree starts right after the single-file copy, with nothing logged in between.
    EXPECT_EQ(at("mkdir -p /mnt/var/lib/iwd"), single + 1);
    // Profiles are copied before any service is enabled.
    EXPECT_LT(at("copy " + live_path("/var/lib/iwd/home.psk") + " -> /mnt/var/lib/iwd/home.psk"),
              at("$ chroot /mnt /usr/bin/moriv-service enable dbus"));
  });
}

// The source is 0400 and conf.d/dhcpcd is a relative symlink. Both copies get 0644, and the
// symlink's target content is copied, unlike symlinks inside a tree, which are skipped.
TEST_F(Network, WiredCopiesTheTwoSingleFilesWithMode0644) {
  const fs::path host = live().host_root();
  put_file(host / "etc/dhcpcd.conf", "hostname\nduid\n");
  fs::permissions(host / "etc/dhcpcd.conf", fs::perms::owner_read);
  put_file(host / "etc/zivarizar/real-dhcpcd", "service dhcpcd");
  fs::create_directories(host / "etc/zivarizar/conf.d");
  fs::create_symlink("../real-dhcpcd", host / "etc/zivarizar/conf.d/dhcpcd");
  in_target([&] {
    put_service_tools();
    installer(make_request(LinkKind::Wired, CpuVendor::Intel, true), false);
    ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
    EXPECT_EQ(read_all("/mnt/etc/dhcpcd.conf"), "hostname\nduid\n");
    EXPECT_EQ(mode_of("/mnt/etc/dhcpcd.conf"), 0644);
    EXPECT_EQ(read_all("/mnt/etc/zivarizar/conf.d/dhcpcd"), "service dhcpcd");
    EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/dhcpcd"), 0644);
    EXPECT_EQ(record(), (Calls{kDhcpcd}));
  });
}

TEST_F(Network, MissingLiveFilesAreSkippedAndTheServiceIsStillEnabled) {
  // A directory where the configuration file belongs counts as missing.
  fs::create_directories(live().host_root() / "etc/dhcpcd.conf");
  in_target([&] {
    put_service_tools();
    installer(make_request(LinkKind::Wired, CpuVendor::Intel, true), false);
    // With the copy flag on but no live files, the step still succeeds.
    ASSERT_EQ(run(&Installer::configure_network), std::nullopt);
    // Each missing source gets one skip line. The enable command follows, with the fake's success
    // line indented beneath it.
    EXPECT_THAT(
        log(),
        ElementsAre("skip missing live config " + live_path("/etc/dhcpcd.conf"),
                    "skip missing live config " + live_path("/etc/zivarizar/conf.d/dhcpcd"),
                    "$ chroot /mnt /usr/bin/moriv-service enable dhcpcd", "  enabled dhcpcd"));
    EXPECT_EQ(record(), (Calls{kDhcpcd}));
    // The directory in the live root was not copied over as a directory either.
    EXPECT_FALSE(fs::exists("/mnt/etc/dhcpcd.conf"));
  });
}

// The failing dbus enable ends the step with the chroot exit text, and iwd is never attempted;
// record() still lists the failed command.
TEST_F(Network, FailingDbusLeavesIwdNotEnabled) {
  live().fail("chroot /mnt /usr/bin/moriv-service enable dbus");
  in_target([&] {
    put_service_tools();
    installer(make_request(LinkKind::Wireless, CpuVendor::Intel, false), false);
    EXPECT_EQ(run(&Installer::configure_network), "chroot exited with exit status: 1");
    EXPECT_EQ(record(), (Calls{kDbus}));
  });
}

TEST_F(Network, VerificationNeedsEveryBootFileAndTheVendorsMicrocode) {
  struct Case {
    const char* name;
    CpuVendor vendor;
    std::function<void()> spoil;
    std::optional<std::string> error;
  };
  // Intel boxes use the intel-ucode.img staged below, Other needs no microcode image, and AMD
  // fails because amd-ucode.img is never staged.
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
         // A directory at a required path counts as missing.
         fs::create_directory("/mnt/boot/linux-ondrix");
       },
       "required target file is missing: /mnt/boot/linux-ondrix"},
      {"link to a regular file passes", CpuVendor::Intel,
       [] {
         // The check follows symlinks, so a link to a regular file satisfies it.
         fs::rename("/mnt/boot/initramfs-ondrix.img", "/mnt/boot/initramfs-real.img");
         fs::create_symlink("initramfs-real.img", "/mnt/boot/initramfs-ondrix.img");
       },
       std::nullopt},
      {"AMD without its microcode", CpuVendor::Amd, [] {},
       "CPU microcode image is missing: /mnt/boot/amd-ucode.img"},
  };
  in_target([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      clear_record();
      // Wiped and restaged per case so that one case's spoil does not carry into the next.
      for (const char* top : {"/mnt/boot", "/mnt/usr", "/mnt/etc"}) {
        fs::remove_all(top);
      }
      for (const std::string& path : kRequired) {
        put_file(path, "x");
      }
      put_file("/mnt/boot/intel-ucode.img", "x");
      c.spoil();
      // Only two arguments are given here, so the copy flag keeps its default.
      installer(make_request(LinkKind::Wired, c.vendor), false);
      EXPECT_EQ(run(&Installer::verify_target), c.error);
      // A missing file fails before the self-check runs, leaving both record and log empty.
      if (c.error) {
        EXPECT_THAT(record(), IsEmpty());
        EXPECT_THAT(log(), IsEmpty());
      } else {
        // A passing file check runs exactly the one self-check command.
        EXPECT_EQ(record(), (Calls{kCheck}));
      }
    }
  });
}

// Every required file is present and vendor Other needs no microcode, so the only failure left is
// the self-check's. Its exit text becomes the step's error, and the log shows the command and the
// fake's failure line.
TEST_F(Network, FailingSelfCheckFailsVerification) {
  live().fail("chroot /mnt /usr/bin/zivarizar --check");
  in_target([&] {
    for (const std::string& path : kRequired) {
      put_file(path, "x");
    }
    installer(make_request(LinkKind::Wired, CpuVendor::Other), false);
    EXPECT_EQ(run(&Installer::verify_target), "chroot exited with exit status: 1");
    EXPECT_THAT(log(), ElementsAre("$ chroot /mnt /usr/bin/zivarizar --check",
                                   "  chroot: failing as told"));
  });
}

}  // namespace
}  // namespace executor_steps_test
