// Whole dry-run installations through the worker: every line and every event
// of the fourteen steps for three kinds of plan.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_steps_fixture.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

/// The events a whole installation sends for these log lines: a step event
/// before each step line, an output event per line, a command event after
/// each command line, and the finished event last.
std::vector<executor::InstallEvent> installation_events(const std::vector<std::string>& lines,
                                                        runner::FinishedEvent finished) {
  std::vector<executor::InstallEvent> events;
  const auto& steps = executor::step_table();
  for (const std::string& line : lines) {
    for (std::uint64_t i = 0; i < steps.size(); ++i) {
      if (line == "[" + std::to_string(i + 1) + "/14] " + steps[i].title) {
        events.emplace_back(runner::StepEvent{steps[i].title, i, 14});
      }
    }
    events.emplace_back(runner::OutputEvent{line});
    if (line.starts_with("$ ")) {
      events.emplace_back(runner::CommandEvent{line.substr(2)});
    }
  }
  events.emplace_back(std::move(finished));
  return events;
}

/// A dry-run command line and its skipped note.
std::vector<std::string> skipped(const std::string& command) {
  return {"$ " + command, "  [dry run] skipped"};
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

struct DryRunCase {
  const char* name;
  LinkKind link;
  CpuVendor vendor;
  bool copy_live_config;
  bool zfs_loaded;
  bool save_log;
  const char* packages;
};

/// Every line a dry run of the stand-in's request notes, in order.
std::vector<std::string> dry_run_lines(const DryRunCase& c, const std::string& host_root) {
  std::vector<std::string> lines = {
      "[1/14] Revalidate selected disk",
      "[dry run] disk revalidation accepted",
      "[2/14] Wipe old disk signatures",
  };
  append(lines, skipped("wipefs --all --force /dev/vda"));
  append(lines, skipped("sgdisk --zap-all /dev/vda"));
  lines.push_back("[3/14] Create GPT and partitions");
  append(lines, skipped("sgdisk --clear --new=1:1MiB:+1GiB --typecode=1:ef00 "
                        "\"--change-name=1:Ondrix EFI\" --new=2:0:0 --typecode=2:bf00 "
                        "\"--change-name=2:Ondrix ZFS\" /dev/vda"));
  lines.push_back("[4/14] Create and mount filesystems");
  lines.push_back("mkdir -p /mnt");
  if (c.zfs_loaded) {
    lines.push_back("ZFS kernel module is already loaded");
  } else {
    append(lines, skipped("insmod \"<ZFS modules ordered from modules.dep>\""));
  }
  append(lines, skipped("mkfs.fat -F 32 -n ONDRIX_EFI /dev/vda1"));
  append(lines, skipped("zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none "
                        "-O acltype=posixacl -O compression=zstd -O dnodesize=auto "
                        "-O normalization=formD -O relatime=on -O xattr=sa -O mountpoint=none "
                        "-R /mnt ondrix /dev/vda2"));
  append(lines, skipped("zfs create -o mountpoint=none ondrix/ROOT"));
  append(lines, skipped("zfs create -o mountpoint=/ ondrix/ROOT/default"));
  append(lines, skipped("zpool set bootfs=ondrix/ROOT/default ondrix"));
  lines.push_back("mkdir -p /mnt/boot");
  append(lines, skipped("mount /dev/vda1 /mnt/boot"));
  lines.push_back("[5/14] Update Storn");
  append(lines, skipped("storn update storn --yes"));
  lines.push_back("[6/14] Install the base system");
  append(lines, skipped(std::string("storn install ") + c.packages + " --yes --rootfs /mnt"));
  append(lines, {"[7/14] Configure hostname", "write /mnt/etc/hostname",
                 "[8/14] Remove Storn package cache", "remove /mnt/var/cache/storn",
                 "[9/14] Mount virtual filesystems", "mkdir -p /mnt/dev", "mkdir -p /mnt/proc",
                 "mkdir -p /mnt/sys", "mkdir -p /mnt/run"});
  for (const char* command :
       {"mount --rbind /dev /mnt/dev", "mount --make-rslave /mnt/dev", "mount -t proc proc /mnt/proc",
        "mount --rbind /sys /mnt/sys", "mount --make-rslave /mnt/sys", "mount --rbind /run /mnt/run",
        "mount --make-rslave /mnt/run"}) {
    append(lines, skipped(command));
  }
  lines.push_back("[10/14] Configure accounts and sudo");
  append(lines, skipped("chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice"));
  append(lines, skipped("chroot /mnt /usr/bin/chpasswd < [credentials hidden]"));
  append(lines, {"mkdir -p /mnt/etc/sudoers.d", "write /mnt/etc/sudoers.d/10-alice.conf"});
  append(lines, skipped("chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice.conf"));
  append(lines, {"[11/14] Configure Booster and Limine", "write /mnt/etc/booster.yaml",
                 "mkdir -p /mnt/etc/zfs"});
  append(lines, skipped("zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix"));
  append(lines, skipped("chroot /mnt /usr/lib/booster/storn/booster-update"));
  append(lines, {"mkdir -p /mnt/boot/EFI/BOOT",
                 "copy /mnt/usr/share/limine/BOOTX64.EFI -> /mnt/boot/EFI/BOOT/BOOTX64.EFI",
                 "write /mnt/boot/limine.conf", "write /mnt/etc/fstab",
                 "[12/14] Copy and enable networking"});
  const bool wireless = c.link == LinkKind::Wireless;
  if (c.copy_live_config && wireless) {
    append(lines, {"copy tree " + host_root + "/etc/iwd -> /mnt/etc/iwd",
                   "copy " + host_root + "/etc/zivarizar/conf.d/iwd -> /mnt/etc/zivarizar/conf.d/iwd",
                   "copy tree " + host_root + "/var/lib/iwd -> /mnt/var/lib/iwd"});
  } else if (c.copy_live_config) {
    append(lines, {"copy " + host_root + "/etc/dhcpcd.conf -> /mnt/etc/dhcpcd.conf",
                   "copy " + host_root +
                       "/etc/zivarizar/conf.d/dhcpcd -> /mnt/etc/zivarizar/conf.d/dhcpcd"});
  }
  for (const char* service : wireless ? std::vector{"dbus", "iwd"} : std::vector{"dhcpcd"}) {
    append(lines, skipped(std::string("chroot /mnt /usr/bin/moriv-service enable ") + service));
  }
  append(lines, {"[13/14] Verify the installed system", "[dry run] target verification accepted",
                 "[14/14] Unmount virtual filesystems", "Installation completed successfully."});
  if (c.save_log) {
    lines.push_back("[dry run] would save log to /tmp/ondrix-installer.log");
  }
  return lines;
}

class WholeInstallation : public NamespaceTest {
 protected:
  /// The environment over `live`, with the ZFS module loaded or not.
  static executor::Environment environment(const testing_helpers::LiveSystem& live,
                                           const executor::InstallRequest& request,
                                           bool zfs_loaded) {
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    const fs::path zfs = live.host_root() / "sys/module/zfs";
    if (zfs_loaded) {
      fs::create_directories(zfs);
    } else {
      fs::remove_all(zfs);
    }
    return environment;
  }
};

TEST_F(WholeInstallation, DryRunShowsEveryStepWritesNothingAndFinishesWithoutLog) {
  const DryRunCase cases[] = {
      {"wired, Intel", LinkKind::Wired, CpuVendor::Intel, false, true, false,
       "base zfs limine linux-firmware dhcpcd intel-ucode"},
      {"wireless, AMD, copy", LinkKind::Wireless, CpuVendor::Amd, true, true, true,
       "base zfs limine linux-firmware iwd amd-ucode"},
      {"offline, other vendor, copy, module not loaded", LinkKind::Offline, CpuVendor::Other, true,
       false, true, "base zfs limine linux-firmware dhcpcd"},
  };
  for (const DryRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_helpers::LiveSystem live;
    put_file(live.host_root() / "etc/dhcpcd.conf", "live");
    put_file(live.host_root() / "etc/iwd/main.conf", "live");
    auto request = make_request(c.link, c.vendor, c.copy_live_config);
    request.dry_run = true;
    request.save_log = c.save_log;
    auto env = environment(live, request, c.zfs_loaded);
    testing_helpers::in_live_namespace(live, {}, [&] {
      const auto events = testing_helpers::run_worker(std::move(request), std::move(env));
      const auto expected = dry_run_lines(c, live.host_root().string());
      EXPECT_THAT(testing_helpers::output_lines(events), ElementsAreArray(expected));
      EXPECT_THAT(events, ElementsAreArray(installation_events(
                              expected, runner::FinishedEvent{std::nullopt, std::nullopt})));
      EXPECT_THAT(tree("/mnt"), IsEmpty());
      EXPECT_THAT(tree("/tmp"), IsEmpty());
    });
    EXPECT_THAT(live.commands(), IsEmpty());
  }
}

}  // namespace
}  // namespace executor_steps_test
