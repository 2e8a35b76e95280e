// Host probes and the eight preflight checks over small host trees.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "discovery/discovery.h"
#include "discovery/probes.h"
#include "discovery_fake_host.h"

namespace {

using discovery_testing::FakeHost;
using model::CheckStatus;
using model::PreflightCheck;
using Strings = std::vector<std::string>;

/// A host whose block devices can be read and nothing else.
discovery::Host bare_view(const FakeHost& host) {
  // Gives discover an empty block class directory and an empty mount table, so disk probing finds
  // no devices; euid 0 makes the first check report "running as root", as FullHost expects.
  host.dir("/sys/class/block");
  host.mountinfo("");
  discovery::Host view;
  view.root = host.root();
  view.euid = 0;
  return view;
}

TEST(DiscoveryHost, BareHost) {
  FakeHost host;
  discovery::Host view = bare_view(host);
  // Any nonzero effective user id makes the privileges check fail with the restart advice.
  view.euid = 1000;
  // With no PATH at all, every required command counts as missing, so the tools detail below lists
  // all twelve in the fixed order the check uses.
  view.path_env = std::nullopt;
  const auto snapshot = discovery::discover(view);

  EXPECT_EQ(snapshot.network, model::NetworkSnapshot{});
  EXPECT_EQ(snapshot.cpu_vendor, model::CpuVendor::Other);
  EXPECT_TRUE(snapshot.disks.empty());
  // The checks are expected in a fixed order, and later tests index into it: 4 is Memory, 5
  // Installer tools, 7 Network link. Architecture passes even on this empty tree.
  const std::vector<PreflightCheck> expected = {
      {"Administrator privileges", "restart the installer as root before execution",
       CheckStatus::Fail},
      {"Firmware mode", "UEFI not detected", CheckStatus::Fail},
      {"Architecture", "x86_64", CheckStatus::Pass},
      {"CPU vendor", "unknown or unsupported", CheckStatus::Warn},
      {"Memory", "unable to read /proc/meminfo", CheckStatus::Warn},
      {"Installer tools",
       "missing: storn, wipefs, sgdisk, insmod, zpool, zfs, mkfs.fat, blkid, mount, mountpoint, "
       "umount, chroot",
       CheckStatus::Fail},
      {"Installation disks", "0 eligible disk(s)", CheckStatus::Fail},
      {"Network link", "no active link; configure the live environment first", CheckStatus::Warn},
  };
  EXPECT_EQ(snapshot.checks, expected);
}

TEST(DiscoveryHost, FullHost) {
  FakeHost host;
  discovery::Host view = bare_view(host);
  // The efivars directory alone is enough for the firmware check to report UEFI.
  host.dir("/sys/firmware/efi/efivars");
  host.file("/proc/cpuinfo", "processor\t: 0\nvendor_id\t: AuthenticAMD\n");
  // 16318412 kB / 1048576 ≈ 15.56, shown with one decimal as "15.6 GiB"; the MemFree line is
  // ignored.
  host.file("/proc/meminfo", "MemTotal:       16318412 kB\nMemFree: 1 kB\n");
  // The second row is an up default route whose interface becomes network.default_route below.
  host.file("/proc/net/route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
            "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\n");
  // lo has its operstate and link yet is absent from the expected interfaces, so loopback is never
  // listed.
  host.file("/sys/devices/virtual/net/lo/operstate", "unknown\n");
  host.link("/sys/class/net/lo", "../../devices/virtual/net/lo");
  host.file("/sys/devices/pci0000:00/net/wlan0/operstate", "up\n");
  host.dir("/sys/devices/pci0000:00/net/wlan0/wireless");
  host.link("/sys/class/net/wlan0", "../../devices/pci0000:00/net/wlan0");
  host.file("/sys/devices/pci0000:00/net/enp3s0/operstate", "down\n");
  host.link("/sys/class/net/enp3s0", "../../devices/pci0000:00/net/enp3s0");
  host.file("/etc/dhcpcd.conf", "hostname\n");
  host.dir("/etc/iwd");
  host.file("/var/lib/iwd/Cafe.psk", "");
  host.block("sda", "1000", "8:0");
  host.block("sdb", "1000", "8:16");
  host.block("sdc", "1000", "8:32");
  // A read-only flag of 1 keeps sdc listed in snapshot.disks but out of the eligible count, hence
  // 3 disks and "2 eligible".
  host.attr("sdc", "ro", "1\n");
  host.file("/bin/zfs", "");
  // Only zfs exists on this PATH, so it is the one name dropped from the missing list.
  view.path_env = host.at("/bin");

  const auto snapshot = discovery::discover(view);
  model::NetworkSnapshot network;
  // Entries read as name, wireless, up: wlan0 has a wireless directory and "up", enp3s0 has
  // neither. Interfaces come out sorted by name.
  network.interfaces = {{"enp3s0", false, false}, {"wlan0", true, true}};
  network.default_route = "wlan0";
  network.dhcpcd_config_present = true;
  network.iwd_config_present = true;
  network.iwd_profiles = {"Cafe"};
  EXPECT_EQ(snapshot.network, network);
  EXPECT_EQ(snapshot.cpu_vendor, model::CpuVendor::Amd);
  EXPECT_EQ(snapshot.disks.size(), 3U);
  const std::vector<PreflightCheck> expected = {
      {"Administrator privileges", "running as root", CheckStatus::Pass},
      {"Firmware mode", "UEFI detected", CheckStatus::Pass},
      {"Architecture", "x86_64", CheckStatus::Pass},
      {"CPU vendor", "AMD", CheckStatus::Pass},
      {"Memory", "15.6 GiB", CheckStatus::Pass},
      {"Installer tools",
       "missing: storn, wipefs, sgdisk, insmod, zpool, mkfs.fat, blkid, mount, mountpoint, "
       "umount, chroot",
       CheckStatus::Fail},
      {"Installation disks", "2 eligible disk(s)", CheckStatus::Pass},
      {"Network link", "at least one interface is up", CheckStatus::Pass},
  };
  EXPECT_EQ(snapshot.checks, expected);
}

TEST(DiscoveryHost, ConfigurationPresenceFollowsLinks) {
  struct Case {
    const char* what;
    void (*prepare)(const FakeHost&);
    bool dhcpcd;
    bool iwd;
  };
  // Presence follows symbolic links and also checks the target's type: dhcpcd.conf must resolve to
  // a regular file and iwd to a directory.
  const Case cases[] = {
      {"links to a file and a directory",
       [](const FakeHost& h) {
         h.file("/etc/real.conf", "");
         h.link("/etc/dhcpcd.conf", "real.conf");
         h.dir("/etc/real-iwd");
         h.link("/etc/iwd", "real-iwd");
       },
       true, true},
      {"swapped types",
       [](const FakeHost& h) {
         // Right names with the wrong types both count as absent.
         h.dir("/etc/dhcpcd.conf");
         h.file("/etc/iwd", "");
       },
       false, false},
      {"dangling links",
       [](const FakeHost& h) {
         // A link whose target does not exist counts as absent rather than failing discovery.
         h.link("/etc/dhcpcd.conf", "gone");
         h.link("/etc/iwd", "gone");
       },
       false, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    const discovery::Host view = bare_view(host);
    c.prepare(host);
    const auto snapshot = discovery::discover(view);
    EXPECT_EQ(snapshot.network.dhcpcd_config_present, c.dhcpcd) << c.what;
    EXPECT_EQ(snapshot.network.iwd_config_present, c.iwd) << c.what;
  }
}

TEST(DiscoveryHost, Interfaces) {
  FakeHost host;
  const discovery::Host view = bare_view(host);
  // Creates an interface directory directly, not as a link, optionally with an operstate file; a
  // null operstate leaves the file out.
  const auto iface = [&](const std::string& name, const char* operstate) {
    host.dir("/sys/class/net/" + name);
    if (operstate != nullptr) {
      host.file("/sys/class/net/" + name + "/operstate", operstate);
    }
  };
  iface("lo", "up\n");
  // Surrounding spaces are trimmed before the comparison, so this one is up.
  iface("eth0", " up \n");
  // The comparison is case-sensitive: "UP" is not up.
  iface("eth1", "UP\n");
  // "unknown" is not up either; the capital E sorts this name before the lower-case ones because
  // ordering is by byte.
  iface("Eth2", "unknown\n");
  iface("wlan0", "down\n");
  host.dir("/sys/class/net/wlan0/wireless");
  iface("wlan1", nullptr);
  // Wireless is recognised only when "wireless" is a directory.
  host.file("/sys/class/net/wlan1/wireless", "");  // a file, not a directory
  // An invalid UTF-8 byte in a name is reported as U+FFFD.
  iface("eth\xFF", "dormant\n");
  iface("bond0", nullptr);
  // An operstate that is a directory cannot be read and leaves bond0 down.
  host.dir("/sys/class/net/bond0/operstate");

  const auto snapshot = discovery::discover(view);
  const std::vector<model::NetworkInterface> expected = {
      {"Eth2", false, false},  {"bond0", false, false},     {"eth0", false, true},
      {"eth1", false, false},  {"eth\uFFFD", false, false}, {"wlan0", true, false},
      {"wlan1", false, false},
  };
  EXPECT_EQ(snapshot.network.interfaces, expected);
  // eth0 is the only interface that is up, which is enough for the network check to pass.
  EXPECT_EQ(snapshot.checks[7].status, CheckStatus::Pass);
  // Probing the loopback interface directly yields nothing, matching its absence from the list.
  EXPECT_EQ(discovery::probe_interface(host.root(), "lo"), std::nullopt);
}

TEST(DiscoveryHost, OnlyLinkUnknownWarns) {
  FakeHost host;
  const discovery::Host view = bare_view(host);
  host.file("/sys/class/net/lo/operstate", "up\n");
  // Loopback being up does not count and "unknown" is not up, so the check warns.
  host.file("/sys/class/net/eth0/operstate", "unknown\n");
  const auto snapshot = discovery::discover(view);
  EXPECT_EQ(snapshot.checks[7],
            PreflightCheck("Network link", "no active link; configure the live environment first",
                           CheckStatus::Warn));
}

TEST(DiscoveryHost, DefaultRoute) {
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
  struct Case {
    const char* what;
    std::string route;
    std::optional<std::string> expected;
  };
  // The expectations show that the fourth field is hex flags whose lowest bit marks a usable route
  // (0002 is passed over, 0001 taken), that values beyond 16 bits or not hex are rejected, that
  // the destination must be all zeros, that a row needs at least four fields, and that only lines
  // ended by a line feed count.
  const Case cases[] = {
      {"up default route", header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n",
       "eth0"},
      {"route not up passed over",
       header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t0\t0\n"
                "wlan0\t00000000\t0102A8C0\t0001\t0\t0\t0\t0\n",
       "wlan0"},
      {"hex flags, lower case", header + "a\t00000000\t0\t000b\n", "a"},
      {"hex flags, upper case", header + "b\t00000000\t0\t000B\n", "b"},
      {"leading plus and zeros", header + "c\t00000000\t0\t+00001\n", "c"},
      {"flags beyond 16 bits", header + "d\t00000000\t0\t10000\ne\t00000000\t0\t1\n", "e"},
      {"flags not hex", header + "d\t00000000\t0\t0x3\ne\t00000000\t0\tg\n", std::nullopt},
      {"first of two wins", header + "eth0\t00000000\t0\t0003\t0\t0\t900\neth1\t00000000\t0\t3\n",
       "eth0"},
      {"not a default destination", header + "eth0\t0000A8C0\t0\t0001\n", std::nullopt},
      {"gateway needed", header + "eth0\t00000000\n", std::nullopt},
      {"three fields", header + "eth0 00000000 0\n", std::nullopt},
      {"crlf and spaces", "h\r\n  eth9   00000000  0  0003  \r\n", "eth9"},
      {"header only", header, std::nullopt},
      {"no line feed", "eth0\t00000000\t0\t0003", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery::parse_default_route(c.route), c.expected) << c.what;
  }
}

TEST(DiscoveryHost, CpuVendor) {
  using model::CpuVendor;
  struct Case {
    const char* cpuinfo;
    CpuVendor expected;
  };
  // Only the first vendor_id line decides, its value is matched case-sensitively, the key is the
  // text before the first colon with Unicode spaces trimmed, and anything else is Other.
  const Case cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\n", CpuVendor::Intel},
      {"vendor_id\t:AuthenticAMD", CpuVendor::Amd},
      {"  vendor_id \u00A0:\u3000AuthenticAMD \r\n", CpuVendor::Amd},
      {"vendor_id : HygonGenuine\nvendor_id : GenuineIntel\n", CpuVendor::Other},
      {"vendor_id: genuineintel\n", CpuVendor::Other},
      {"vendor_id GenuineIntel\nvendor_id_x : GenuineIntel\n", CpuVendor::Other},
      {"model name : x: vendor_id\nvendor_id : AuthenticAMD\n", CpuVendor::Amd},
      {"", CpuVendor::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery::parse_cpu_vendor(c.cpuinfo), c.expected) << c.cpuinfo;
  }
}

TEST(DiscoveryHost, MemoryCheck) {
  struct Case {
    std::optional<std::string> meminfo;
    PreflightCheck expected;
  };
  const auto warn = [](const char* detail) {
    return PreflightCheck("Memory", detail, CheckStatus::Warn);
  };
  // The exact threshold is 2097152 kB = 2 GiB. One less still rounds to "2.0" but warns. A number
  // without a unit is read as kB, and a unit of MB is read as kB too, since 4194304 gives 4.0 GiB.
  // Only the first MemTotal line counts. The largest accepted value is 18014398509481983 kB, whose
  // bytes (×1024) still fit in 64 bits; 2^54 kB would reach 2^64 and is rejected.
  const Case cases[] = {
      {"MemTotal:        2097152 kB\n", {"Memory", "2.0 GiB", CheckStatus::Pass}},
      {"MemTotal:        2097151 kB\n", warn("2.0 GiB; 2 GiB recommended")},
      {"MemTotal: 1048576\n", warn("1.0 GiB; 2 GiB recommended")},
      {"MemFree: 1 kB\nMemTotal:\t+4194304 MB\nMemTotal: 1 kB\n",
       {"Memory", "4.0 GiB", CheckStatus::Pass}},
      {"MemTotal: 18014398509481983 kB\n", {"Memory", "16777216.0 TiB", CheckStatus::Pass}},
      {"MemTotal: 18014398509481984 kB\n", warn("unable to read /proc/meminfo")},
      {"MemTotal: 99999999999999999999 kB\n", warn("unable to read /proc/meminfo")},
      {"MemTotal:\n", warn("unable to read /proc/meminfo")},
      {"MemTotal:   \n", warn("unable to read /proc/meminfo")},
      {"MemTotal: -5 kB\n", warn("unable to read /proc/meminfo")},
      {"MemTotal: 12kB\n", warn("unable to read /proc/meminfo")},
      {" MemTotal: 2097152 kB\n", warn("unable to read /proc/meminfo")},
      {"MemTotal: x\nMemTotal: 2097152 kB\n", warn("unable to read /proc/meminfo")},
      {"MemFree: 2097152 kB\n", warn("unable to read /proc/meminfo")},
      {std::nullopt, warn("unable to read /proc/meminfo")},
  };
  for (const auto& c : cases) {
    FakeHost host;
    const discovery::Host view = bare_view(host);
    if (c.meminfo) {
      host.file("/proc/meminfo", *c.meminfo);
    }
    EXPECT_EQ(discovery::discover(view).checks[4], c.expected) << c.meminfo.value_or("(none)");
  }
}

TEST(DiscoveryHost, CommandOnPath) {
  FakeHost host;
  // Only existence as a file is checked, not the execute permission.
  host.file("/usr/bin/sgdisk", "");  // not executable: found all the same
  ASSERT_EQ(chmod(host.at("/usr/bin/sgdisk").c_str(), 0644), 0);
  // A directory of the right name does not satisfy the search, so zfs is found only through the
  // later opt entry.
  host.dir("/usr/bin/zfs");  // a directory is not a command
  host.file("/opt/zfs", "");
  // Links are followed: mount resolves to a regular file and is found, while the dangling umount
  // is missing.
  host.link("/usr/bin/mount", "../../opt/zfs");
  host.link("/usr/bin/umount", "gone");
  const std::string bin = host.at("/usr/bin");
  const std::string opt = host.at("/opt");
  struct Case {
    std::optional<std::string> path_env;
    const char* command;
    bool missing;
  };
  // An unset or empty PATH finds nothing here, an empty piece between colons is skipped over
  // harmlessly, and a relative entry is searched relative to the working directory.
  const Case cases[] = {
      {bin, "sgdisk", false},
      {bin, "zfs", true},
      {bin + ":" + opt, "zfs", false},
      {bin, "mount", false},
      {bin, "umount", true},
      {std::nullopt, "sgdisk", true},
      {"", "sgdisk", true},
      {"/nonexistent::" + bin, "sgdisk", false},
      {"relative/dir", "sgdisk", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery::command_missing(c.path_env, c.command), c.missing)
        << c.path_env.value_or("(unset)") << " " << c.command;
  }
}

TEST(DiscoveryHost, EmptyPathPiecesMeanTheWorkingDirectory) {
  // Tests must not change the working directory; reach the tree relative to
  // whatever it is.
  FakeHost host;
  host.file("/tool", "");
  // The tree path relative to the working directory, so that an empty PATH piece, read as the
  // working directory, reaches it.
  const std::string tree =
      std::filesystem::relative(host.root(), std::filesystem::current_path()).string();
  EXPECT_FALSE(discovery::command_missing(tree, "tool"));
  EXPECT_FALSE(discovery::command_missing("/nonexistent:" + tree, "tool"));
  // A command containing a slash is still joined onto each PATH entry rather than used as is: the
  // leading empty piece makes it resolve from the working directory.
  EXPECT_FALSE(discovery::command_missing(":/nonexistent", tree + "/tool"));
  EXPECT_FALSE(discovery::command_missing("/nonexistent:", tree + "/tool"));
  EXPECT_FALSE(discovery::command_missing("/nonexistent::/nonexistent", tree + "/tool"));
  EXPECT_FALSE(discovery::command_missing("", tree + "/tool"));
  // With no empty piece, "/nonexistent/<tree>/tool" is all that is tried, so the command is
  // missing.
  EXPECT_TRUE(discovery::command_missing("/nonexistent", tree + "/tool"));
}

TEST(DiscoveryHost, ToolsCheck) {
  FakeHost host;
  discovery::Host view = bare_view(host);
  // Every required command except zfs is installed, so the detail names only zfs.
  for (const char* tool : {"storn", "wipefs", "sgdisk", "insmod", "zpool", "mkfs.fat", "blkid",
                           "mount", "mountpoint", "umount", "chroot"}) {
    host.file(std::string("/usr/bin/") + tool, "");
  }
  view.path_env = host.at("/usr/bin");
  EXPECT_EQ(discovery::discover(view).checks[5],
            PreflightCheck("Installer tools", "missing: zfs", CheckStatus::Fail));
  // discover rereads the tree on each call, so adding zfs turns the check to Pass.
  host.file("/usr/bin/zfs", "");
  EXPECT_EQ(discovery::discover(view).checks[5],
            PreflightCheck("Installer tools", "all required commands found", CheckStatus::Pass));
}

TEST(DiscoveryHost, IwdProfiles) {
  FakeHost host;
  const discovery::Host view = bare_view(host);
  // Suffixes .psk, .open and .8021x are case-sensitive, the stem must be non-empty, and results
  // are sorted and keep duplicates: home.open and home.psk both yield "home".
  for (const char* name : {"Cafe.psk", "home.open", "corp.8021x", "x.PSK", ".psk", "notes.txt",
                           "a.b.psk", "home.psk", "open", "trailing.", "caf\xFF.psk"}) {
    host.file(std::string("/var/lib/iwd/") + name, "");
  }
  // Directories are skipped and not descended into, so neither dir nor inner appears.
  host.dir("/var/lib/iwd/dir.psk");
  host.file("/var/lib/iwd/dir.psk/inner.psk", "");
  // A link, even to a valid profile, is not listed.
  host.link("/var/lib/iwd/link.psk", "Cafe.psk");
  EXPECT_EQ(discovery::discover(view).network.iwd_profiles,
            (Strings{"Cafe", "a.b", "caf\uFFFD", "corp", "home", "home"}));
}

TEST(DiscoveryHost, IwdProfileName) {
  struct Case {
    std::string_view file_name;
    std::optional<std::string> expected;
  };
  // The suffix is matched on raw bytes before the stem is decoded, so a trailing invalid byte
  // rejects the name while an invalid byte in the stem becomes U+FFFD.
  const Case cases[] = {
      {"Cafe.psk", "Cafe"},
      {"home.open", "home"},
      {"corp.8021x", "corp"},
      {"a.b.psk", "a.b"},
      {"..psk", "."},
      {".hidden.open", ".hidden"},
      {"x.PSK", std::nullopt},
      {".psk", std::nullopt},
      {"psk", std::nullopt},
      {"notes.txt", std::nullopt},
      {"x.psk\xFF", std::nullopt},
      {"\xC3.psk", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery::iwd_profile_name(c.file_name), c.expected) << c.file_name;
  }
}

TEST(DiscoveryHost, HostileFilesDegrade) {
  FakeHost host;
  const discovery::Host view = bare_view(host);
  // Pseudo-files replaced by directories, FIFOs and binary junk.
  host.dir("/proc/cpuinfo");
  // A FIFO with no writer; the test expects discover to return with the Memory warning rather than
  // wait on it.
  ASSERT_EQ(mkfifo(host.at("/proc/meminfo").c_str(), 0644), 0);
  host.file("/proc/net/route", std::string("Iface\n\0\0\0\xFF\xFE\n", 11));
  // A long run of spaces before "up" is still trimmed, so eth0 (sorted before "loop") reads as up.
  host.file("/sys/class/net/eth0/operstate", std::string(100000, ' ') + "up");
  // A self-referring link is still listed as an interface, making two, but it reports nothing
  // useful.
  host.link("/sys/class/net/loop", "loop");
  host.link("/var/lib/iwd", "iwd");
  host.block("sda", "1000", "8:0");
  // A looping device link leaves transport at "scsi" and does not stop sda from being listed.
  host.link("/sys/class/block/sda/device", "device");
  // An endless attribute is given up on instead of read forever.
  host.link("/sys/class/block/sda/ro", "/dev/zero");
  host.link("/dev/disk/by-id/ata-loop", "ata-loop");
  const auto snapshot = discovery::discover(view);
  EXPECT_EQ(snapshot.cpu_vendor, model::CpuVendor::Other);
  EXPECT_EQ(snapshot.checks[4].detail, "unable to read /proc/meminfo");
  EXPECT_EQ(snapshot.network.default_route, std::nullopt);
  // Every probe here degrades to an empty or default value instead of aborting discover, which
  // still returns a full snapshot.
  ASSERT_EQ(snapshot.network.interfaces.size(), 2U);
  EXPECT_TRUE(snapshot.network.interfaces[0].up);
  EXPECT_TRUE(snapshot.network.iwd_profiles.empty());
  ASSERT_EQ(snapshot.disks.size(), 1U);
  EXPECT_EQ(snapshot.disks[0].stable_path, std::nullopt);
  EXPECT_EQ(snapshot.disks[0].transport, "scsi");
  EXPECT_FALSE(snapshot.disks[0].read_only);
}

}  // namespace
