// Step 11: Booster, the pool cache file, the Limine loader and entry, fstab;
// the entry's title and the Limine configuration text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three expected texts differ only in the microcode module line. Intel and AMD each add their
// own image before the initramfs line; Other adds none.
TEST(LimineConfig, OneEntryWithTheVendorsMicrocodeBeforeTheInitramfs) {
  struct Case {
    CpuVendor vendor;
    const char* expected;
  };
  const Case cases[] = {
      {CpuVendor::Intel,
       "timeout: 5\n"
       "\n"
       "/Ondrix Linux\n"
       "    protocol: linux\n"
       "    path: boot():/linux-ondrix\n"
       "    module_path: boot():/intel-ucode.img\n"
       "    module_path: boot():/initramfs-ondrix.img\n"
       "    cmdline: zfs=ondrix rw init=/usr/bin/zivarizar\n"},
      {CpuVendor::Amd,
       "timeout: 5\n"
       "\n"
       "/Ondrix Linux\n"
       "    protocol: linux\n"
       "    path: boot():/linux-ondrix\n"
       "    module_path: boot():/amd-ucode.img\n"
       "    module_path: boot():/initramfs-ondrix.img\n"
       "    cmdline: zfs=ondrix rw init=/usr/bin/zivarizar\n"},
      {CpuVendor::Other,
       "timeout: 5\n"
       "\n"
       "/Ondrix Linux\n"
       "    protocol: linux\n"
       "    path: boot():/linux-ondrix\n"
       "    module_path: boot():/initramfs-ondrix.img\n"
       "    cmdline: zfs=ondrix rw init=/usr/bin/zivarizar\n"},
  };
  for (const Case& c : cases) {
    // The arguments are the entry title, the pool name that goes into cmdline's zfs=, and the
    // vendor that picks the microcode line.
    EXPECT_EQ(executor::limine_config("Ondrix Linux", "ondrix", c.vendor), c.expected);
  }
}

TEST(LimineConfig, TitleAndPoolAreInsertedUnchanged) {
  // Quotes, a backslash and non-ASCII text are copied into the title verbatim. A pool with a slash
  // goes into zfs= unescaped.
  EXPECT_EQ(executor::limine_config("My \"OS\" 2.0 \\ ü", "tank/x", CpuVendor::Other),
            "timeout: 5\n\n/My \"OS\" 2.0 \\ ü\n    protocol: linux\n"
            "    path: boot():/linux-ondrix\n    module_path: boot():/initramfs-ondrix.img\n"
            "    cmdline: zfs=tank/x rw init=/usr/bin/zivarizar\n");
}

using BootConfiguration = TargetTest;

TEST_F(BootConfiguration, PrettyNameComesFromTheFirstUsableOsReleaseLine) {
  struct Case {
    const char* os_release;  // nullptr: no file
    const char* title;
  };
  // Traced from the cases: the value may be double-quoted, single-quoted or bare, and a final line
  // needs no newline. Blanks after '=' and trailing blanks and \r are trimmed, then an outer
  // double and an outer single quote pair are both stripped while inner quotes stay. The key is
  // case-sensitive and must start the line. The first PRETTY_NAME line decides even when empty. An
  // empty value, a \r inside the value, a raw byte like the one in the 0xff case, or a missing
  // file all give the default title.
  const Case cases[] = {
      {"NAME=Ondrix\nPRETTY_NAME=\"Ondrix Linux 1.0\"\nID=ondrix\n", "Ondrix Linux 1.0"},
      {"PRETTY_NAME='Ondrix Linux 1.0'\n", "Ondrix Linux 1.0"},
      {"PRETTY_NAME=Ondrix Linux 1.0", "Ondrix Linux 1.0"},
      {"PRETTY_NAME=  \"'Mixed \"quotes\" kept inside'\"  \r\n", "Mixed \"quotes\" kept inside"},
      {"PRETTY_NAME=Back\\slash\n", "Back\\slash"},
      {"PRETTY_NAME=\"\"\n", "Ondrix Linux"},
      {"PRETTY_NAME=\n", "Ondrix Linux"},
      {"NAME=Ondrix\n", "Ondrix Linux"},
      {"pretty_name=\"lower\"\n", "Ondrix Linux"},
      {" PRETTY_NAME=\"indented\"\n", "Ondrix Linux"},
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "First"},
      {"PRETTY_NAME=\"\"\nPRETTY_NAME=\"Second\"\n", "Ondrix Linux"},
      {"PRETTY_NAME=\"Carriage\rReturn\"\n", "Ondrix Linux"},
      {"PRETTY_NAME=\"Bad \xff byte\"\n", "Ondrix Linux"},
      {nullptr, "Ondrix Linux"},
  };
  in_target([&] {
    auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.os_release != nullptr ? c.os_release : "(missing)");
      // Each case starts with no file; fs::remove just returns false when the file is absent.
      fs::remove("/mnt/etc/os-release");
      if (c.os_release != nullptr) {
        put_file("/mnt/etc/os-release", c.os_release);
      }
      // false means a real run, so the file is read.
      EXPECT_EQ(target.target_pretty_name(false), c.title);
    }
    put_file("/mnt/etc/os-release", "PRETTY_NAME=\"Not read in a dry run\"\n");
    // In a dry run the file is not read and the default title comes back.
    EXPECT_EQ(target.target_pretty_name(true), "Ondrix Linux");
  });
}

TEST_F(BootConfiguration, DryRunNotesFilesShowsTwoCommandsAndNoUuidQuery) {
  in_target([&] {
    // The os-release is present but must not be read in a dry run.
    put_file("/mnt/etc/os-release", "PRETTY_NAME=\"Not read\"\n");
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), true);
    ASSERT_EQ(run(&Installer::configure_boot), std::nullopt);
    const std::vector<std::string> expected = {
        "write /mnt/etc/booster.yaml",
        "mkdir -p /mnt/etc/zfs",
        "$ zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix",
        "  [dry run] skipped",
        "$ chroot /mnt /usr/lib/booster/storn/booster-update",
        "  [dry run] skipped",
        "mkdir -p /mnt/boot/EFI/BOOT",
        "copy /mnt/usr/share/limine/BOOTX64.EFI -> /mnt/boot/EFI/BOOT/BOOTX64.EFI",
        "write /mnt/boot/limine.conf",
        "write /mnt/etc/fstab",
    };
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(events(), events_for(expected));
    // Only the os-release put here remains; none of the logged writes or directories were made.
    EXPECT_THAT(tree("/mnt"), ElementsAre("etc", "etc/os-release"));
    // Neither the zpool nor the chroot command ran, and the UUID query is not even logged.
    EXPECT_THAT(record(), IsEmpty());
  });
}

// prepare() is called inside in_target, so its files land in the namespace's /mnt.
class RealBootConfiguration : public TargetTest {
 protected:
  /// What the installed packages left in the target, and the imported pool.
  void prepare() const {
    live().import_pool("ondrix");
    put_file("/mnt/usr/share/limine/BOOTX64.EFI", "limine loader");
    put_file("/mnt/usr/lib/booster/storn/booster-update", "hook");
    put_file("/mnt/etc/os-release", "PRETTY_NAME=\"Ondrix Linux Edge\"\n");
  }
};

TEST_F(RealBootConfiguration, WritesEveryFileWithItsModeAndTheTrimmedUuid) {
  for (const CpuVendor vendor : {CpuVendor::Intel, CpuVendor::Amd, CpuVendor::Other}) {
    SCOPED_TRACE(static_cast<int>(vendor));
    // A fresh live system per vendor starts with an empty record, so record() below lists only
    // this run's commands.
    renew_live();
    // blkid's output is wrapped in blank lines and spaces; fstab must carry only the trimmed UUID.
    live().print("blkid", "\n  7A1B-2C3D \n\n");
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(static_cast<int>(vendor));
      prepare();
      installer(make_request(LinkKind::Wireless, vendor), false);
      ASSERT_EQ(run(&Installer::configure_boot), std::nullopt);
      // The order is: pool cache file, then the initramfs hook inside the target, then the UUID
      // query on the EFI partition /dev/vda1.
      EXPECT_THAT(
          record(),
          ElementsAre(ElementsAre("zpool", "set", "cachefile=/mnt/etc/zfs/zpool.cache", "ondrix"),
                      ElementsAre("chroot", "/mnt", "/usr/lib/booster/storn/booster-update"),
                      ElementsAre("blkid", "-s", "UUID", "-o", "value", "/dev/vda1")));
      EXPECT_EQ(read_all("/mnt/etc/booster.yaml"), "enable_zfs: true\n");
      EXPECT_EQ(mode_of("/mnt/etc/booster.yaml"), 0644);
      EXPECT_EQ(mode_of("/mnt/etc/zfs"), 0755);
      EXPECT_TRUE(fs::is_regular_file("/mnt/etc/zfs/zpool.cache"));
      // The initramfs image exists after the step, though no file write for it is logged.
      EXPECT_TRUE(fs::is_regular_file("/mnt/boot/initramfs-ondrix.img"));
      EXPECT_EQ(mode_of("/mnt/boot/EFI/BOOT"), 0755);
      EXPECT_EQ(read_all("/mnt/boot/EFI/BOOT/BOOTX64.EFI"), "limine loader");
      EXPECT_EQ(mode_of("/mnt/boot/EFI/BOOT/BOOTX64.EFI"), 0644);
      // The title comes from the PRETTY_NAME that prepare() put in the target's os-release.
      EXPECT_EQ(read_all("/mnt/boot/limine.conf"),
                executor::limine_config("Ondrix Linux Edge", "ondrix", vendor));
      EXPECT_EQ(mode_of("/mnt/boot/limine.conf"), 0644);
      // Fixed virtual filesystem lines, then the EFI partition line with the trimmed UUID.
      EXPECT_EQ(read_all("/mnt/etc/fstab"),
                "# Generated by ondrix-installer.\n"
                "proc /proc proc nosuid,noexec,nodev 0 0\n"
                "sysfs /sys sysfs nosuid,noexec,nodev 0 0\n"
                "devtmpfs /dev devtmpfs mode=0755,nosuid 0 0\n"
                "devpts /dev/pts devpts mode=0620,gid=5,nosuid,noexec 0 0\n"
                "tmpfs /run tmpfs mode=0755,nosuid,nodev 0 0\n"
                "UUID=7A1B-2C3D /boot vfat umask=0077 0 2\n");
      EXPECT_EQ(mode_of("/mnt/etc/fstab"), 0644);
    });
  }
}

TEST_F(RealBootConfiguration, BlankUuidFailsTheStepBeforeFstab) {
  // Only blanks and a tab, which trim to an empty UUID.
  live().print("blkid", " \n\t\n");
  in_target([&] {
    prepare();
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    EXPECT_EQ(run(&Installer::configure_boot), "the EFI filesystem has no UUID");
    // The loader config is written before the UUID query fails, but fstab is not.
    EXPECT_TRUE(fs::exists("/mnt/boot/limine.conf"));
    EXPECT_FALSE(fs::exists("/mnt/etc/fstab"));
  });
}

TEST_F(RealBootConfiguration, FailuresStopAtTheirPlace) {
  struct Case {
    const char* failing;  // glob over the failing command, or nothing: no loader
    std::string error;
    std::size_t commands_run;
  };
  // commands_run counts the recorded commands, the failing one included: zpool is first (1),
  // chroot second (2) and blkid third (3). With no loader file the copy fails after two commands,
  // before blkid runs.
  const Case cases[] = {
      {"zpool set *", "zpool exited with exit status: 1", 1},
      {"chroot *", "chroot exited with exit status: 1", 2},
      {"blkid *", "blkid exited with exit status: 1", 3},
      {nullptr,
       "could not copy /mnt/usr/share/limine/BOOTX64.EFI to /mnt/boot/EFI/BOOT/BOOTX64.EFI: "
       "No such file or directory (os error 2)",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing != nullptr ? c.failing : "no loader");
    // A fresh live system per case so faults and records do not carry over.
    renew_live();
    if (c.failing != nullptr) {
      live().fail(c.failing);
    }
    in_target([&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(c.failing != nullptr ? c.failing : "no loader");
      prepare();
      if (c.failing == nullptr) {
        // Removing the loader file makes the copy fail.
        fs::remove("/mnt/usr/share/limine/BOOTX64.EFI");
      }
      installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
      EXPECT_EQ(run(&Installer::configure_boot), c.error);
      EXPECT_EQ(record().size(), c.commands_run);
      // No failure point leaves an fstab behind.
      EXPECT_FALSE(fs::exists("/mnt/etc/fstab"));
    });
  }
}

}  // namespace
}  // namespace executor_steps_test
