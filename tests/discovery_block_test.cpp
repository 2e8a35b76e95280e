// Block-device discovery over small host trees.

#include <gtest/gtest.h>

#include <functional>

#include "discovery/discovery.h"
#include "discovery/probes.h"
#include "discovery_fake_host.h"
#include "support/error.h"

namespace {

using discovery_testing::FakeHost;
using Strings = std::vector<std::string>;

/// The error chain `f` throws, or "" when it returns.
std::string chain_of(const std::function<void()>& f) {
  // Only exceptions derived from std::exception become a chain; anything else propagates out of
  // the test.
  try {
    f();
  } catch (const std::exception& error) {
    return support::error_chain(error);
  }
  return "";
}

// Keeps the order discovery returned, so comparing the result also checks that order.
Strings paths_of(const std::vector<model::DiskInfo>& disks) {
  Strings paths;
  for (const auto& disk : disks) {
    paths.push_back(disk.path);
  }
  return paths;
}

// Each case starts from a 2048-sector block device with a /dev node and applies one change. A
// partition attribute rejects the device, as does a missing or dangling node. So does a size that
// is zero, absent, unreadable or not a number, while a leading '+' still parses. loop0, ram0,
// zram0, dm-0, md127, sr0 and fd0 are rejected by name; this is case-sensitive (Loop0 passes), and
// dm needs its hyphen (dmx passes). A device/type of 5 after trimming marks an optical drive. It
// is compared as text, so 05 passes, and an unreadable type counts as not optical.
TEST(DiscoveryBlock, CandidateRule) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const FakeHost&, const std::string&)> change;
    bool candidate;
  };
  const auto none = [](const FakeHost&, const std::string&) {};
  // Builds a change that writes content to the device's device/type attribute.
  const auto type = [](const char* content) {
    return
        [content](const FakeHost& h, const std::string& n) { h.attr(n, "device/type", content); };
  };
  const Case cases[] = {
      {"a plain disk", "sdb", none, true},
      {"partition attribute", "sdb", [](auto& h, auto& n) { h.attr(n, "partition", "1\n"); },
       false},
      {"no node", "sdb", [](auto& h, auto& n) { h.remove("/dev/" + n); }, false},
      {"dangling node link", "sdb",
       [](auto& h, auto& n) {
         h.remove("/dev/" + n);
         h.link("/dev/" + n, "nowhere");
       },
       false},
      {"node is a link", "sdb",
       [](auto& h, auto& n) {
         h.remove("/dev/" + n);
         h.file("/dev/real", "");
         h.link("/dev/" + n, "real");
       },
       true},
      {"size 0", "sdb", [](auto& h, auto& n) { h.attr(n, "size", "0\n"); }, false},
      {"size missing", "sdb", [](auto& h, auto& n) { h.remove("/sys/class/block/" + n + "/size"); },
       false},
      {"size not a number", "sdb", [](auto& h, auto& n) { h.attr(n, "size", "lots\n"); }, false},
      {"size unreadable", "sdb",
       [](auto& h, auto& n) {
         h.remove("/sys/class/block/" + n + "/size");
         h.dir("/sys/class/block/" + n + "/size");
       },
       false},
      {"size with plus", "sdb", [](auto& h, auto& n) { h.attr(n, "size", "+8\n"); }, true},
      {"loop", "loop0", none, false},
      {"ram", "ram0", none, false},
      {"zram", "zram0", none, false},
      {"device mapper", "dm-0", none, false},
      {"software raid", "md127", none, false},
      {"optical by name", "sr0", none, false},
      {"floppy", "fd0", none, false},
      {"prefix is case-sensitive", "Loop0", none, true},
      {"dm without hyphen", "dmx", none, true},
      {"optical type", "sdb", type("5"), false},
      {"optical type with white space", "sdb", type(" 5\n"), false},
      {"type 05", "sdb", type("05\n"), true},
      {"disk type", "sdb", type("0\n"), true},
      {"unreadable type", "sdb",
       [](auto& h, auto& n) { h.dir("/sys/class/block/" + n + "/device/type"); }, true},
  };
  // A fresh tree per case, so no change leaks into the next.
  for (const auto& c : cases) {
    FakeHost host;
    host.block(c.name, "2048", "8:16");
    c.change(host, c.name);
    EXPECT_EQ(discovery::is_disk_candidate(host.root(), c.name), c.candidate) << c.what;
  }
}

// A disk name ending in a letter takes digits straight after it. One ending in a digit needs 'p'
// and then digits. At least one digit must follow with nothing after it, so names such as sdaa1,
// sda1a or mmcblk0boot0 are not partitions.
TEST(DiscoveryBlock, PartitionNames) {
  struct Case {
    const char* disk;
    const char* name;
    bool partition;
  };
  const Case cases[] = {
      {"sda", "sda1", true},          {"sda", "sda12", true},
      {"sda", "sdaa1", false},        {"sda", "sdaa", false},
      {"sda", "sda", false},          {"sda", "sda1a", false},
      {"nvme0n1", "nvme0n1p1", true}, {"nvme0n1", "nvme0n1p12", true},
      {"nvme0n1", "nvme0n10", false}, {"nvme0n1", "nvme0n1p", false},
      {"mmcblk0", "mmcblk0p2", true}, {"mmcblk0", "mmcblk0boot0", false},
      {"mmcblk0", "mmcblk01", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery::is_partition_of(c.disk, c.name), c.partition) << c.disk << " " << c.name;
  }
}

// Keys are the third field (major:minor), and values are the fifth field, the mount point, in the
// order found. Octal escapes are decoded: \040 is a space, \134 a backslash, and \501 is 321,
// which wraps past 255 to 65, 'A'. Incomplete or non-octal escapes stay literal, and a lone byte
// that is not UTF-8 becomes U+FFFD. A CRLF ending, a blank line, leading spaces and non-ASCII
// white space are all handled. A line that stops after the mount point, or whose device field
// lacks a colon, is dropped.
TEST(DiscoveryBlock, MountTable) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\r\n"
      "23 22 8:2 / /mnt/my\\040disk rw - ext4 /dev/sda2 rw\n"
      "24 22 8:2 / /back\\134slash rw - ext4 /dev/sda2 rw\n"
      "25 22 8:3 / /short\\04 rw - ext4 /dev/sda3 rw\n"
      "26 22 8:3 / /tail\\ rw - ext4 /dev/sda3 rw\n"
      "27 22 8:3 / /not\\089octal rw - ext4 /dev/sda3 rw\n"
      "28 22 8:3 / /wrap\\501 rw - ext4 /dev/sda3 rw\n"
      "29 22 8:3 / /bad\\377byte rw - ext4 /dev/sda3 rw\n"
      "30 22 8:4 / /five\n"
      "31 22 nocolon / /ignored rw - ext4 /dev/sda4 rw\n"
      "\n"
      "  32\u00A022 8:5 / /unicode\u3000spaced rw - ext4 /dev/sda5 rw  \n"
      "33 22 8:1 / /again rw - ext4 /dev/sda1 rw";
  const discovery::MountTable expected = {
      {"8:1", {"/", "/again"}},
      {"8:2", {"/mnt/my disk", "/back\\slash"}},
      {"8:3", {"/short\\04", "/tail\\", "/not\\089octal", "/wrapA", "/bad\uFFFDbyte"}},
      {"8:5", {"/unicode"}},
  };
  EXPECT_EQ(discovery::parse_mount_table(mountinfo), expected);
}

// Only by-id links resolving to the given node count, so the link to sdb and the dangling one are
// ignored, and the answer is prefixed with /dev/disk/by-id/. nvme- beats ata-, ata- beats wwn-,
// scsi- beats usb-, and nvme.1234 beats wwn-. Links of equal rank go by byte order, so nvme-B
// (0x42) beats nvme-a and nvme-b. A -part link is never chosen, so with only such links there is
// no answer.
TEST(DiscoveryBlock, StableLinkRanking) {
  struct Case {
    const char* what;
    Strings links;  // all resolving to the disk
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no link", {}, std::nullopt},
      {"ata over wwn",
       {"wwn-0x5002538e", "ata-Samsung_SSD_S3Z"},
       "/dev/disk/by-id/ata-Samsung_SSD_S3Z"},
      {"nvme over ata", {"ata-X", "nvme-Y"}, "/dev/disk/by-id/nvme-Y"},
      {"two nvme by byte order", {"nvme-b", "nvme-a", "nvme-B"}, "/dev/disk/by-id/nvme-B"},
      {"scsi before usb", {"usb-Kingston", "scsi-0QEMU"}, "/dev/disk/by-id/scsi-0QEMU"},
      {"nvme with full stop ranks last", {"nvme.1234", "wwn-0x1"}, "/dev/disk/by-id/nvme.1234"},
      {"part links never", {"ata-X-part1", "nvme-Y-part"}, std::nullopt},
      {"part link loses to any other", {"nvme-Y-part2", "wwn-Z"}, "/dev/disk/by-id/wwn-Z"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.file("/dev/sda", "");
    host.file("/dev/sdb", "");
    host.link("/dev/disk/by-id/ata-Other_Disk", "../../sdb");
    host.link("/dev/disk/by-id/nvme-dangling", "../../gone");
    for (const auto& link : c.links) {
      host.link("/dev/disk/by-id/" + link, "../../sda");
    }
    EXPECT_EQ(discovery::stable_disk_path_at(host.root(), "/dev/sda"), c.expected) << c.what;
  }
}

TEST(DiscoveryBlock, StableLinkAbsentWithoutDirectoryOrNode) {
  FakeHost host;
  host.file("/dev/sda", "");
  // Without a by-id directory there is no stable path.
  EXPECT_EQ(discovery::stable_disk_path_at(host.root(), "/dev/sda"), std::nullopt);
  host.link("/dev/disk/by-id/ata-A", "../../sda");
  // A link to sda does not help a node that does not exist.
  EXPECT_EQ(discovery::stable_disk_path_at(host.root(), "/dev/sdz"), std::nullopt);
  // A non-UTF-8 link name is shown with U+FFFD.
  host.remove("/dev/disk/by-id/ata-A");
  host.link("/dev/disk/by-id/ata-\xFF", "../../sda");
  EXPECT_EQ(discovery::stable_disk_path_at(host.root(), "/dev/sda"), "/dev/disk/by-id/ata-\uFFFD");
}

// A device/transport attribute wins, trimmed of surrounding white space but otherwise kept as is.
// Without it the rules run in order: nvme by name or by NVME in the path, then usb in the path
// ahead of scsi. Next, ata in the path gives sata and comes ahead of a vd name. Then virtio by vd
// name or path, mmc by name or mmc_host path, sd names as scsi, and otherwise unknown.
TEST(DiscoveryBlock, Transport) {
  struct Case {
    const char* what;
    std::string name;
    std::string bus;
    const char* transport_attr;
    const char* expected;
  };
  const Case cases[] = {
      {"attribute wins", "sdb", "pci0000:00/usb1/1-1", "fc\n", "fc"},
      {"attribute kept as is", "nvme0n1", "platform", " Weird Bus ", "Weird Bus"},
      {"nvme by name", "nvme0n1", "pci0000:00/0000:00:1d.0", nullptr, "nvme"},
      {"nvme by path", "xda", "pci0000:00/NVME0", nullptr, "nvme"},
      {"usb before scsi", "sdb", "pci0000:00/usb2/2-1/host6", nullptr, "usb"},
      {"sata", "sda", "pci0000:00/ata1/host0", nullptr, "sata"},
      {"path before vd name", "vda", "pci0000:00/ata3", nullptr, "sata"},
      {"virtio by name", "vdb", "platform", nullptr, "virtio"},
      {"virtio by path", "xvda", "pci0000:00/virtio2", nullptr, "virtio"},
      {"mmc by name", "mmcblk0", "platform", nullptr, "mmc"},
      {"mmc by path", "xyz", "platform/mmc_host/mmc0", nullptr, "mmc"},
      {"scsi by name", "sdc", "platform/host2", nullptr, "scsi"},
      {"unknown", "xyz", "platform", nullptr, "unknown"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.block(c.name, "8", "8:0", c.bus);
    // An empty mount table is still needed, because disk discovery fails when it cannot read one.
    host.mountinfo("");
    if (c.transport_attr != nullptr) {
      host.attr(c.name, "device/transport", c.transport_attr);
    }
    const auto disks = discovery::discover_disks_at(host.root());
    ASSERT_EQ(disks.size(), 1U) << c.what;
    EXPECT_EQ(disks[0].transport, c.expected) << c.what;
  }
}

TEST(DiscoveryBlock, TransportIgnoresTheTreeLocation) {
  // The path rules look at the path as seen from the tree, never at the
  // directory the tree itself lives in.
  FakeHost outer;
  outer.dir("/usb-stick");
  const std::string root = outer.at("/usb-stick");
  // The tree is built by hand inside a directory named usb-stick, so a rule reading the absolute
  // path would meet 'usb' there.
  std::filesystem::create_directories(root + "/sys/devices/platform/block/xyz");
  std::filesystem::create_directories(root + "/sys/class/block");
  std::filesystem::create_symlink("../../devices/platform/block/xyz",
                                  root + "/sys/class/block/xyz");
  EXPECT_EQ(discovery::classify_transport(root, "xyz"), "unknown");
  // An unresolvable attribute directory falls back to the plain location.
  EXPECT_EQ(discovery::classify_transport(root, "sdq"), "scsi");
}

// Sizes are sectors times 512: 1953525168 × 512 = 1000204886016. 2^55 sectors would be 2^64 bytes,
// so that size saturates at UINT64_MAX. 2^54 − 1 with a leading '+' gives 2^63 − 512, which fits.
TEST(DiscoveryBlock, DescribesDisks) {
  FakeHost host;
  host.block("nvme0n1", "1953525168", "259:0", "pci0000:00/0000:00:1d.0/nvme/nvme0");
  host.attr("nvme0n1", "device/model", "Samsung SSD 980 PRO 1TB                 \n");
  host.attr("nvme0n1", "device/serial", "  S5GXNF0R123456A\n");
  host.attr("nvme0n1", "removable", "0\n");
  host.attr("nvme0n1", "ro", "0\n");
  host.link("/dev/disk/by-id/nvme-Samsung_SSD_980_PRO_1TB_S5GXNF0R123456A", "../../nvme0n1");
  host.link("/dev/disk/by-id/nvme-eui.002538b111b2c3d4", "../../nvme0n1");
  host.block("sda", "36028797018963968", "8:0", "pci0000:00/usb1/1-2/host7");  // 2^55 sectors
  host.attr("sda", "device/wwid", "naa.5000c500a1b2c3d4\n");
  host.attr("sda", "removable", " 1\n");
  host.attr("sda", "ro", "\t1 \n");
  host.block("sdb", "+18014398509481983", "8:16", "pci0000:00/ata2/host1");  // 2^54 - 1
  host.attr("sdb", "device/serial", "\n");
  host.attr("sdb", "device/wwid", "t10.ATA WDC\n");
  host.attr("sdb", "removable", "01\n");
  host.attr("sdb", "ro", "yes\n");
  host.block("sdc", "8", "8:32");
  host.attr("sdc", "device/model", "\xFF\xFE\n");  // not UTF-8: empty
  host.block("sdc1", "4", "8:33");
  host.attr("sdc1", "partition", "1\n");
  host.mountinfo("");

  const auto disks = discovery::discover_disks_at(host.root());
  ASSERT_EQ(paths_of(disks), (Strings{"/dev/nvme0n1", "/dev/sda", "/dev/sdb", "/dev/sdc"}));

  // The stable path is the nvme-S link rather than nvme-eui, since 'S' (0x53) sorts before 'e'
  // (0x65). Model and serial lose their surrounding white space.
  model::DiskInfo nvme;
  nvme.path = "/dev/nvme0n1";
  nvme.stable_path = "/dev/disk/by-id/nvme-Samsung_SSD_980_PRO_1TB_S5GXNF0R123456A";
  nvme.size_bytes = 1000204886016ULL;
  nvme.model = "Samsung SSD 980 PRO 1TB";
  nvme.serial = "S5GXNF0R123456A";
  nvme.transport = "nvme";
  EXPECT_EQ(disks[0], nvme);

  // With no serial attribute the wwid is used. removable and ro read ' 1' and '\t1 ' as true once
  // trimmed, and having no by-id link leaves the stable path empty.
  EXPECT_EQ(disks[1].size_bytes, UINT64_MAX);
  EXPECT_EQ(disks[1].serial, "naa.5000c500a1b2c3d4");
  EXPECT_EQ(disks[1].transport, "usb");
  EXPECT_EQ(disks[1].stable_path, std::nullopt);
  EXPECT_TRUE(disks[1].removable);
  EXPECT_TRUE(disks[1].read_only);

  // A blank serial also falls back to the wwid. '01' and 'yes' read as false, so only the trimmed
  // text 1 counts as true.
  EXPECT_EQ(disks[2].size_bytes, 18014398509481983ULL * 512);
  EXPECT_EQ(disks[2].serial, "t10.ATA WDC");
  EXPECT_EQ(disks[2].transport, "sata");
  EXPECT_FALSE(disks[2].removable);
  EXPECT_FALSE(disks[2].read_only);

  // A model that is not UTF-8 reads as empty, and the partition sdc1 is not listed. With no bus
  // path, the sd name gives scsi.
  EXPECT_EQ(disks[3].model, "");
  EXPECT_EQ(disks[3].serial, "");
  EXPECT_EQ(disks[3].transport, "scsi");
}

// Mount points come from the disk, its partitions and, recursively, the devices holding them; the
// cycle through dm-0 and back to sda does not loop. A point seen twice is listed once, and lists
// come out sorted. sdaa1 does not belong to sda, and md0 counts for both sdb and sdc. The
// non-UTF-8 holder and md0p1 add nothing. sdd, whose dev cannot be read, has no mount points and
// is eligible, while sda with its mounts is not.
TEST(DiscoveryBlock, MountPointsThroughPartitionsAndHolders) {
  FakeHost host;
  // sda: a partition with LUKS, LVM on top, and a cycle back down.
  host.block("sda", "1000", "8:0");
  host.block("sda1", "500", "8:1");
  host.attr("sda1", "partition", "1\n");
  host.block("sda2", "400", "8:2");
  host.attr("sda2", "partition", "2\n");
  host.block("dm-0", "400", "254:0");
  host.block("dm-1", "300", "254:1");
  host.block("dm-2", "100", "254:2");
  host.holder("sda2", "dm-0");
  host.holder("dm-0", "dm-1");
  host.holder("dm-1", "dm-2");
  host.holder("dm-2", "dm-0");  // a cycle
  host.holder("dm-2", "sda");   // and back to the disk itself
  // sdaa is another disk whose name begins with sda.
  host.block("sdaa", "1000", "65:160");
  host.block("sdaa1", "1000", "65:161");
  host.attr("sdaa1", "partition", "1\n");
  // A RAID device built from partitions of two disks.
  host.block("sdb", "1000", "8:16");
  host.block("sdb1", "1000", "8:17");
  host.attr("sdb1", "partition", "1\n");
  host.block("sdc", "1000", "8:32");
  host.block("sdc1", "1000", "8:33");
  host.attr("sdc1", "partition", "1\n");
  host.block("md0", "1000", "9:0");
  host.holder("sdb1", "md0");
  host.holder("sdc1", "md0");
  // A holder listed with a name that is not UTF-8 is skipped.
  host.holder("sdc", "\xFF");
  // A partition of a holder is not searched: md0p1 is not reached.
  host.block("md0p1", "1000", "259:9");
  host.attr("md0p1", "partition", "1\n");
  // A device whose "dev" is unreadable contributes nothing.
  host.block("sdd", "1000", "8:48");
  host.remove("/sys/class/block/sdd/dev");
  host.dir("/sys/class/block/sdd/dev");
  host.mountinfo(
      "21 1 8:1 / /boot rw - vfat /dev/sda1 rw\n"
      "22 1 254:2 / / rw - ext4 /dev/mapper/vg-root rw\n"
      "23 22 254:2 /home /home rw - ext4 /dev/mapper/vg-root rw\n"
      "24 22 254:2 / / rw - ext4 /dev/mapper/vg-root rw\n"
      "25 22 65:161 / /media/other rw - ext4 /dev/sdaa1 rw\n"
      "26 22 9:0 / /srv/raid rw - ext4 /dev/md0 rw\n"
      "27 22 259:9 / /srv/part rw - ext4 /dev/md0p1 rw\n"
      "28 22 8:48 / /never rw - ext4 /dev/sdd rw\n"
      "29 22 8:99 / /unrelated rw - ext4 /dev/sdz rw\n");

  const auto disks = discovery::discover_disks_at(host.root());
  ASSERT_EQ(paths_of(disks),
            (Strings{"/dev/sda", "/dev/sdaa", "/dev/sdb", "/dev/sdc", "/dev/sdd"}));
  EXPECT_EQ(disks[0].mountpoints, (Strings{"/", "/boot", "/home"}));
  EXPECT_EQ(disks[1].mountpoints, (Strings{"/media/other"}));
  EXPECT_EQ(disks[2].mountpoints, (Strings{"/srv/raid"}));
  EXPECT_EQ(disks[3].mountpoints, (Strings{"/srv/raid"}));
  EXPECT_EQ(disks[4].mountpoints, Strings{});
  EXPECT_FALSE(model::is_eligible(disks[0]));
  EXPECT_TRUE(model::is_eligible(disks[4]));
}

// Devices whose names are not UTF-8 are dropped entirely, so their mounts (8:5 and 8:1 here) never
// reach sda, not even as a partition.
TEST(DiscoveryBlock, NamesThatAreNotUtf8AreSkipped) {
  FakeHost host;
  host.block("sda", "1000", "8:0");
  host.block("sda\xFF", "1000", "8:5");
  host.block("sda1\xFF", "1000", "8:1");
  host.mountinfo("1 1 8:1 / /hidden rw - ext4 x rw\n1 1 8:5 / /hidden2 rw - ext4 x rw\n");
  const auto disks = discovery::discover_disks_at(host.root());
  ASSERT_EQ(paths_of(disks), (Strings{"/dev/sda"}));
  EXPECT_EQ(disks[0].mountpoints, Strings{});
}

// Failing to read the block directory or the mount table is fatal. The error names the path and
// gives the system message with its errno, including EILSEQ (84) for a mount table that is not
// UTF-8. discover wraps the same chain behind a prefix of its own.
TEST(DiscoveryBlock, Failures) {
  struct Case {
    const char* what;
    std::function<void(const FakeHost&)> prepare;
    std::string chain;
  };
  const Case cases[] = {
      {"no block directory", [](auto& h) { h.mountinfo(""); },
       "could not read /sys/class/block: No such file or directory (os error 2)"},
      {"block directory is a file",
       [](auto& h) {
         h.file("/sys/class/block", "");
         h.mountinfo("");
       },
       "could not read /sys/class/block: Not a directory (os error 20)"},
      {"no mount table", [](auto& h) { h.block("sda", "8", "8:0"); },
       "could not read /proc/self/mountinfo: No such file or directory (os error 2)"},
      {"mount table not UTF-8",
       [](auto& h) {
         h.block("sda", "8", "8:0");
         h.mountinfo("22 1 8:0 / /m\xFF rw - ext4 /dev/sda rw\n");
       },
       "could not read /proc/self/mountinfo: Invalid or incomplete multibyte or wide character "
       "(os error 84)"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    c.prepare(host);
    EXPECT_EQ(chain_of([&] { discovery::discover_disks_at(host.root()); }), c.chain) << c.what;
    discovery::Host view;
    view.root = host.root();
    EXPECT_EQ(chain_of([&] { discovery::discover(view); }),
              "failed to discover block devices: " + c.chain)
        << c.what;
  }
}

// An existing but empty block directory yields an empty list rather than an error.
TEST(DiscoveryBlock, EmptyHostHasNoDisks) {
  FakeHost host;
  host.dir("/sys/class/block");
  host.mountinfo("");
  EXPECT_EQ(discovery::discover_disks_at(host.root()), std::vector<model::DiskInfo>{});
}

}  // namespace
