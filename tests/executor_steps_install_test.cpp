// Whole installations through the worker: dry runs of three plans, real runs
// against the stand-in live system, and what becomes of the passwords.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>

#include "executor_steps_fixture.h"
#include "helpers/temp_dir.h"
#include "support/secret.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

/// The events a whole installation sends for these log lines: a step event
/// before each step line, an output event per line, a command event after
/// each command line, and the finished event last.
std::vector<executor::InstallEvent> installation_events(const std::vector<std::string>& lines,
                                                        runner::FinishedEvent finished) {
  std::vector<executor::InstallEvent> events;
  const auto& steps = executor::step_table();
  for (const std::string& line : lines) {
    // Each line is matched against every step header "[n/14] title". A match adds StepEvent{title,
    // n-1, 14} before that line's output event. For example, "[5/14] Update Storn" matches
    // steps[4], giving index 4.
    for (std::uint64_t i = 0; i < steps.size(); ++i) {
      std::string step_line = "[";
      step_line += std::to_string(i + 1);
      step_line += "/14] ";
      step_line += steps[i].title;
      if (line == step_line) {
        events.emplace_back(runner::StepEvent{steps[i].title, i, 14});
      }
    }
    events.emplace_back(runner::OutputEvent{line});
    // The command event carries the line without its "$ " prefix.
    if (line.starts_with("$ ")) {
      events.emplace_back(runner::CommandEvent{line.substr(2)});
    }
  }
  // The finished event always comes last.
  events.emplace_back(std::move(finished));
  return events;
}

/// A dry-run command line and its skipped note.
std::vector<std::string> skipped(const std::string& command) {
  // Two lines per dry-run command: the command with "$ ", then the skipped note.
  return {"$ " + command, "  [dry run] skipped"};
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// One dry-run plan. zfs_loaded chooses between the module-loaded note and a skipped insmod.
// save_log adds the final save note. packages is the expected install list as one string.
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
  // The expected lines, step by step from 1 to 14, in the order the worker logs them.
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
  // A loaded module is only noted; otherwise the insmod command is shown and skipped.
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
  // The package list differs per case with link kind and vendor.
  append(lines, skipped(std::string("storn install ") + c.packages + " --yes --rootfs /mnt"));
  append(lines, {"[7/14] Configure hostname", "write /mnt/etc/hostname",
                 "[8/14] Remove Storn package cache", "remove /mnt/var/cache/storn",
                 "[9/14] Mount virtual filesystems", "mkdir -p /mnt/dev", "mkdir -p /mnt/proc",
                 "mkdir -p /mnt/sys", "mkdir -p /mnt/run"});
  for (const char* command : {"mount --rbind /dev /mnt/dev", "mount --make-rslave /mnt/dev",
                              "mount -t proc proc /mnt/proc", "mount --rbind /sys /mnt/sys",
                              "mount --make-rslave /mnt/sys", "mount --rbind /run /mnt/run",
                              "mount --make-rslave /mnt/run"}) {
    append(lines, skipped(command));
  }
  lines.push_back("[10/14] Configure accounts and sudo");
  append(lines, skipped("chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice"));
  append(lines, skipped("chroot /mnt /usr/bin/chpasswd < [credentials hidden]"));
  append(lines, {"mkdir -p /mnt/etc/sudoers.d", "write /mnt/etc/sudoers.d/10-alice"});
  append(lines, skipped("chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice"));
  append(lines, {"[11/14] Configure Booster and Limine", "write /mnt/etc/booster.yaml",
                 "mkdir -p /mnt/etc/zfs"});
  append(lines, skipped("zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix"));
  append(lines, skipped("chroot /mnt /usr/lib/booster/storn/booster-update"));
  append(lines, {"mkdir -p /mnt/boot/EFI/BOOT",
                 "copy /mnt/usr/share/limine/BOOTX64.EFI -> /mnt/boot/EFI/BOOT/BOOTX64.EFI",
                 "write /mnt/boot/limine.conf", "write /mnt/etc/fstab",
                 "[12/14] Copy and enable networking"});
  // Copying live config depends on both the flag and the link kind. Wireless copies the iwd trees
  // and their service file; any other link, offline included, copies the dhcpcd files. Without the
  // flag nothing is copied.
  const bool wireless = c.link == LinkKind::Wireless;
  if (c.copy_live_config && wireless) {
    append(lines,
           {"copy tree " + host_root + "/etc/iwd -> /mnt/etc/iwd",
            "copy " + host_root + "/etc/zivarizar/conf.d/iwd -> /mnt/etc/zivarizar/conf.d/iwd",
            "copy tree " + host_root + "/var/lib/iwd -> /mnt/var/lib/iwd"});
  } else if (c.copy_live_config) {
    append(lines, {"copy " + host_root + "/etc/dhcpcd.conf -> /mnt/etc/dhcpcd.conf",
                   "copy " + host_root +
                       "/etc/zivarizar/conf.d/dhcpcd -> /mnt/etc/zivarizar/conf.d/dhcpcd"});
  }
  // Wireless enables dbus and iwd; every other link kind enables only dhcpcd.
  for (const char* service : wireless ? std::vector{"dbus", "iwd"} : std::vector{"dhcpcd"}) {
    append(lines, skipped(std::string("chroot /mnt /usr/bin/moriv-service enable ") + service));
  }
  append(lines, {"[13/14] Verify the installed system", "[dry run] target verification accepted",
                 "[14/14] Unmount virtual filesystems", "Installation completed successfully."});
  // With save_log, a dry run only notes where the log would go.
  if (c.save_log) {
    lines.push_back("[dry run] would save log to /tmp/ondrix-installer.log");
  }
  return lines;
}

// No in_target here: each test builds its own live system and enters the namespace itself.
class WholeInstallation : public NamespaceTest {
 protected:
  /// The environment over `live`, with the ZFS module loaded or not.
  static executor::Environment environment(const testing_helpers::LiveSystem& live,
                                           const executor::InstallRequest& request,
                                           bool zfs_loaded) {
    auto environment = testing_helpers::test_environment(live, request.plan.disk);
    // Whether this directory exists below the host root sets the case's zfs_loaded state.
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
  // The third case checks that offline links take dhcpcd and that the Other vendor adds no
  // microcode package.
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
    // Live network files exist in every case, so copy lines depend only on the flags.
    put_file(live.host_root() / "etc/dhcpcd.conf", "live");
    put_file(live.host_root() / "etc/iwd/main.conf", "live");
    auto request = make_request(c.link, c.vendor, c.copy_live_config);
    request.dry_run = true;
    request.save_log = c.save_log;
    auto env = environment(live, request, c.zfs_loaded);
    // Empty options: no private layers and no extra device nodes.
    testing_helpers::in_live_namespace(live, {}, [&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(c.name);
      // run_worker runs the whole installation and returns every event it sent.
      const auto events = testing_helpers::run_worker(std::move(request), std::move(env));
      const auto expected = dry_run_lines(c, live.host_root().string());
      EXPECT_THAT(testing_helpers::output_lines(events), ElementsAreArray(expected));
      EXPECT_THAT(events, ElementsAreArray(installation_events(
                              expected, runner::FinishedEvent{std::nullopt, std::nullopt})));
      // A dry run leaves /mnt empty and writes nothing to /tmp outside the kept test trees.
      EXPECT_THAT(tree("/mnt"), IsEmpty());
      EXPECT_THAT(written_to_tmp(), IsEmpty());
    });
    // No external command ran in any dry run.
    EXPECT_THAT(live.commands(), IsEmpty());
  }
}

/// Live network configuration of both kinds, as a live system would have it.
void put_live_network(const fs::path& host) {
  put_file(host / "etc/iwd/main.conf", "[General]\nEnableNetworkConfiguration=true\n");
  put_file(host / "etc/zivarizar/conf.d/iwd", "need dbus\n");
  put_file(host / "var/lib/iwd/home.psk", "[Security]\nPassphrase=secret\n");
  // notes.txt and .cache let the real run check that only some iwd entries are copied: notes.txt
  // must be absent and .cache present with mode 0700.
  put_file(host / "var/lib/iwd/notes.txt", "not a profile");
  fs::create_directories(host / "var/lib/iwd/.cache");
  put_file(host / "etc/dhcpcd.conf", "hostname\n");
  put_file(host / "etc/zivarizar/conf.d/dhcpcd", "need net\n");
}

/// The argument vectors of a whole real installation, words joined by blanks.
std::vector<std::string> real_run_commands(LinkKind link, const std::string& packages) {
  // Commands of steps 1 to 4 come from the helper; the rest follow in step order.
  std::vector<std::string> commands = testing_helpers::commands_before_storn();
  const std::vector<std::string> from_storn = {
      "storn update storn --yes",
      "storn install " + packages + " --yes --rootfs /mnt",
      "mount --rbind /dev /mnt/dev",
      "mount --make-rslave /mnt/dev",
      "mount -t proc proc /mnt/proc",
      "mount --rbind /sys /mnt/sys",
      "mount --make-rslave /mnt/sys",
      "mount --rbind /run /mnt/run",
      "mount --make-rslave /mnt/run",
      "chroot /mnt /usr/bin/useradd -m -G wheel -s /bin/zsh alice",
      "chroot /mnt /usr/bin/chpasswd",
      "chroot /mnt /usr/bin/visudo -cf /etc/sudoers.d/10-alice",
      "zpool set cachefile=/mnt/etc/zfs/zpool.cache ondrix",
      "chroot /mnt /usr/lib/booster/storn/booster-update",
      "blkid -s UUID -o value /dev/vda1",
  };
  append(commands, from_storn);
  if (link == LinkKind::Wireless) {
    append(commands, {"chroot /mnt /usr/bin/moriv-service enable dbus",
                      "chroot /mnt /usr/bin/moriv-service enable iwd"});
  } else {
    commands.push_back("chroot /mnt /usr/bin/moriv-service enable dhcpcd");
  }
  // Verification inside the target, then the virtual filesystems unmounted lazily in reverse order
  // of mounting.
  append(commands, {"chroot /mnt /usr/bin/zivarizar --check", "umount --lazy /mnt/run",
                    "umount --lazy /mnt/sys", "umount --lazy /mnt/proc", "umount --lazy /mnt/dev"});
  return commands;
}

TEST_F(WholeInstallation, RealRunPassesAllStepsAndLeavesABootableTarget) {
  struct Case {
    const char* name;
    LinkKind link;
    CpuVendor vendor;
    const char* packages;
  };
  const Case cases[] = {
      {"wired, Intel", LinkKind::Wired, CpuVendor::Intel,
       "base zfs limine linux-firmware dhcpcd intel-ucode"},
      {"wireless, AMD", LinkKind::Wireless, CpuVendor::Amd,
       "base zfs limine linux-firmware iwd amd-ucode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_helpers::LiveSystem live;
    put_live_network(live.host_root());
    // The password input chpasswd must receive, one "name:password" line per account;
    // password_checks() must later report one "match".
    live.expect_password_input("root:root-pw\nalice:alice-pw\n");
    auto request = make_request(c.link, c.vendor, true);
    request.save_log = true;
    auto env = environment(live, request, true);
    testing_helpers::in_live_namespace(live, {}, [&] {
      // Traces belong to a thread: the body runs on its own.
      SCOPED_TRACE(c.name);
      const auto events = testing_helpers::run_worker(std::move(request), std::move(env));
      ASSERT_FALSE(events.empty());
      // A finished event with no error and the saved log's path inside the target.
      EXPECT_EQ(events.back(), executor::InstallEvent(runner::FinishedEvent{
                                   std::nullopt, "/mnt/var/log/ondrix-installer.log"}));
      // Step events must come once per step, in order, indexes 0 to 13 with total 14.
      std::vector<std::uint64_t> indexes;
      for (const auto& event : events) {
        if (const auto* step = std::get_if<runner::StepEvent>(&event)) {
          EXPECT_EQ(step->total, 14U);
          indexes.push_back(step->index);
        }
      }
      std::vector<std::uint64_t> all_steps(14);
      std::iota(all_steps.begin(), all_steps.end(), std::uint64_t{0});
      EXPECT_EQ(indexes, all_steps);

      EXPECT_TRUE(read_all("/mnt/var/log/ondrix-installer.log")
                      .ends_with("\nInstallation completed successfully.\n"));

      EXPECT_EQ(read_all("/mnt/etc/hostname"), "ondrix-box\n");
      EXPECT_EQ(mode_of("/mnt/etc/hostname"), 0644);
      EXPECT_EQ(read_all("/mnt/etc/booster.yaml"), "enable_zfs: true\n");
      EXPECT_EQ(read_all("/mnt/boot/limine.conf"),
                executor::limine_config("Ondrix Linux (stand-in)", "ondrix", c.vendor));
      // The UUID is the one the live blkid reports.
      EXPECT_THAT(read_all("/mnt/etc/fstab"), HasSubstr("\nUUID=7A3B-19C4 /boot vfat "));
      EXPECT_EQ(mode_of("/mnt/boot/EFI/BOOT/BOOTX64.EFI"), 0644);
      // The sudoers directory is 0750 and the user's file 0440.
      EXPECT_EQ(mode_of("/mnt/etc/sudoers.d"), 0750);
      EXPECT_EQ(mode_of("/mnt/etc/sudoers.d/10-alice"), 0440);
      EXPECT_FALSE(fs::exists("/mnt/var/cache/storn"));
      if (c.link == LinkKind::Wireless) {
        EXPECT_EQ(mode_of("/mnt/etc/iwd"), 0755);
        EXPECT_EQ(mode_of("/mnt/etc/iwd/main.conf"), 0600);
        EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/iwd"), 0644);
        EXPECT_EQ(mode_of("/mnt/var/lib/iwd"), 0700);
        EXPECT_EQ(mode_of("/mnt/var/lib/iwd/.cache"), 0700);
        EXPECT_EQ(mode_of("/mnt/var/lib/iwd/home.psk"), 0600);
        // Of the wireless profile directory, the .psk file and the .cache directory are copied and
        // notes.txt is not.
        EXPECT_FALSE(fs::exists("/mnt/var/lib/iwd/notes.txt"));
        EXPECT_FALSE(fs::exists("/mnt/etc/dhcpcd.conf"));
      } else {
        EXPECT_EQ(read_all("/mnt/etc/dhcpcd.conf"), "hostname\n");
        EXPECT_EQ(mode_of("/mnt/etc/dhcpcd.conf"), 0644);
        EXPECT_EQ(mode_of("/mnt/etc/zivarizar/conf.d/dhcpcd"), 0644);
        EXPECT_FALSE(fs::exists("/mnt/etc/iwd"));
      }
    });
    // Checked outside the namespace, from the live system's record of command lines.
    EXPECT_THAT(live.command_lines(), ElementsAreArray(real_run_commands(c.link, c.packages)));
    EXPECT_THAT(live.password_checks(), ElementsAreArray({"match"}));
    // Only the pool and the EFI partition stay, for the reboot sequence.
    EXPECT_THAT(live.mounted(), ElementsAreArray({"/mnt/boot"}));
    EXPECT_TRUE(live.pool_imported("ondrix"));
  }
}

TEST_F(WholeInstallation, LinksOfTheNewSystemLeadEveryFileToItsPlaceInsideTheTarget) {
  // A base system with links, as the installed system reads them; the
  // stand-in first moves what it installed to where they lead.
  struct Link {
    const char* path;
    const char* text;
  };
  const Link links[] = {
      {"etc/hostname", "/etc/conf.d/hostname"},
      {"etc/fstab", "/etc/conf.d/fstab"},
      {"boot/limine.conf", "/etc/limine/limine.conf"},
      {"etc/booster.yaml", "/etc/booster/booster.yaml"},  // dangling
      {"var/cache", "/var/lib/storn/cache"},
      {"var/log", "/var/lib/log"},
      {"usr/share/limine", "/usr/lib/limine"},
      {"boot/linux-ondrix", "/usr/lib/ondrix/linux-ondrix"},
      // Relative, from the directory holding it: /etc/conf.d/dhcpcd.conf.
      {"etc/dhcpcd.conf", "conf.d/dhcpcd.conf"},
      // Both climb past the root; outside the target they would lead to the
      // live system's /usr/lib/os-release and /etc/zivarizar.d.
      {"etc/os-release", "../../../usr/lib/os-release"},
      {"etc/zivarizar", "../../../../etc/zivarizar.d"},
  };
  // Each layout line is a letter and paths. m moves an installed path to where its link will lead,
  // d creates one of the directories the links lead into, and l creates the link with the given
  // text.
  std::string layout =
      "m etc/os-release usr/lib/os-release\n"
      "m usr/share/limine usr/lib/limine\n"
      "m var/cache var/lib/storn/cache\n"
      "m boot/linux-ondrix usr/lib/ondrix/linux-ondrix\n";
  const std::vector<std::string> link_directories = {"etc/conf.d", "etc/limine", "etc/booster",
                                                     "etc/zivarizar.d", "var/lib/log"};
  for (const std::string& dir : link_directories) {
    layout += "d " + dir + "\n";
  }
  for (const Link& link : links) {
    layout += std::string("l ") + link.path + " " + link.text + "\n";
  }
  testing_helpers::LiveSystem live;
  live.write_control("storn-layout", layout);
  put_live_network(live.host_root());
  live.expect_password_input("root:root-pw\nalice:alice-pw\n");
  auto request = make_request(LinkKind::Wired, CpuVendor::Intel, true);
  request.save_log = true;
  auto env = environment(live, request, true);
  testing_helpers::NamespaceOptions options;
  // Private layers over /etc and /var make any write to the live directories visible in the before
  // and after snapshots.
  options.private_layers = {"/etc", "/var"};
  testing_helpers::in_live_namespace(live, options, [&] {
    // The same places on the live system, where the links would lead if
    // they were read outside the target.
    for (const std::string& dir : link_directories) {
      // The same places exist on the live root, so a link followed outside the target would find
      // real files to change.
      fs::create_directories("/" + dir);
    }
    put_file("/etc/conf.d/hostname", "live-host\n");
    put_file("/etc/conf.d/fstab", "live fstab\n");
    put_file("/var/lib/storn/cache/storn/live.pkg", "live cache");
    const auto live_etc = testing_helpers::tree_contents(live.layer("/etc"));
    const auto live_var = testing_helpers::tree_contents(live.layer("/var"));
    const std::string live_fstab = read_all("/etc/fstab");
    const std::string live_hostname = read_all("/etc/hostname");

    const auto events = testing_helpers::run_worker(std::move(request), std::move(env));

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), executor::InstallEvent(runner::FinishedEvent{
                                 std::nullopt, "/mnt/var/log/ondrix-installer.log"}));
    for (const Link& link : links) {
      // Every link is kept with its original text; only the files it leads to are written.
      EXPECT_EQ(fs::read_symlink(fs::path("/mnt") / link.path), link.text) << link.path;
    }
    // The hostname write follows etc/hostname to /etc/conf.d/hostname, resolved inside /mnt.
    EXPECT_EQ(read_all("/mnt/etc/conf.d/hostname"), "ondrix-box\n");
    EXPECT_EQ(mode_of("/mnt/etc/conf.d/hostname"), 0644);
    EXPECT_THAT(read_all("/mnt/etc/conf.d/fstab"), HasSubstr("\nUUID=7A3B-19C4 /boot vfat "));
    EXPECT_EQ(mode_of("/mnt/etc/conf.d/fstab"), 0644);
    // The title comes from the target's os-release, not the live one.
    EXPECT_EQ(read_all("/mnt/etc/limine/limine.conf"),
              executor::limine_config("Ondrix Linux (stand-in)", "ondrix", CpuVendor::Intel));
    EXPECT_EQ(read_all("/mnt/etc/booster/booster.yaml"), "enable_zfs: true\n");
    EXPECT_EQ(read_all("/mnt/boot/EFI/BOOT/BOOTX64.EFI"),
              "stand-in usr/share/limine/BOOTX64.EFI\n");
    // The relative dhcpcd.conf link resolves from /mnt/etc, giving /mnt/etc/conf.d/dhcpcd.conf.
    EXPECT_EQ(read_all("/mnt/etc/conf.d/dhcpcd.conf"), "hostname\n");
    EXPECT_EQ(mode_of("/mnt/etc/conf.d/dhcpcd.conf"), 0644);
    // etc/zivarizar climbs past the root but stops at /mnt, so the copy lands in
    // /mnt/etc/zivarizar.d.
    EXPECT_EQ(read_all("/mnt/etc/zivarizar.d/conf.d/dhcpcd"), "need net\n");
    EXPECT_EQ(mode_of("/mnt/etc/zivarizar.d/conf.d/dhcpcd"), 0644);
    // The directory var/cache leads to stays; only the package cache inside it is removed.
    EXPECT_TRUE(fs::is_directory("/mnt/var/lib/storn/cache"));
    EXPECT_FALSE(fs::exists(fs::symlink_status("/mnt/var/lib/storn/cache/storn")));
    // The saved log followed the var/log link to /mnt/var/lib/log.
    EXPECT_TRUE(read_all("/mnt/var/lib/log/ondrix-installer.log")
                    .ends_with("\nInstallation completed successfully.\n"));

    // Nothing outside the target was created, changed or removed.
    EXPECT_EQ(testing_helpers::tree_contents(live.layer("/etc")), live_etc);
    EXPECT_EQ(testing_helpers::tree_contents(live.layer("/var")), live_var);
    EXPECT_EQ(read_all("/etc/fstab"), live_fstab);
    EXPECT_EQ(read_all("/etc/hostname"), live_hostname);
    EXPECT_THAT(written_to_tmp(), IsEmpty());
  });
  // The links change where files go, not which commands run: the list equals the plain wired Intel
  // run.
  EXPECT_THAT(live.command_lines(),
              ElementsAreArray(real_run_commands(
                  LinkKind::Wired, "base zfs limine linux-firmware dhcpcd intel-ucode")));
}

// Every secret buffer released while the worker runs: where it was, and
// whether it was all zero right before it went back to the allocator.
std::mutex released_mutex;
// Each released secret buffer's address and whether all its bytes were zero; guarded by
// released_mutex because the hook may run on the worker's thread.
std::vector<std::pair<const unsigned char*, bool>> released;

void remember_release(const unsigned char* data, std::size_t capacity) {
  // Checks every byte up to capacity, not just the used length, before taking the lock.
  const bool zero = std::all_of(data, data + capacity, [](unsigned char c) { return c == 0; });
  std::lock_guard lock(released_mutex);
  released.emplace_back(data, zero);
}

TEST_F(WholeInstallation, PasswordsReachOnlyChpasswdAndTheirMemoryIsZeroedAtTheEnd) {
  // Blanks at both ends, quotes, shell substitutions, a backslash and non-ASCII text. They must
  // reach chpasswd unchanged and never appear in the log or in events.
  const std::string root_password = "  root \"pw\" 'x' $(reboot) `id` \\n ünïcödé 密码 ";
  const std::string user_password = "alice; rm -rf / && echo $HOME | \xe2\x80\xae evil";
  testing_helpers::LiveSystem live;
  live.expect_password_input("root:" + root_password + "\nalice:" + user_password + "\n");
  auto request = make_request(LinkKind::Wired, CpuVendor::Intel);
  request.save_log = true;
  request.credentials.root_password = support::Secret(root_password);
  request.credentials.user_password = support::Secret(user_password);
  // The addresses are taken before the request is moved into the worker; the final checks expect
  // both among the released buffers.
  const auto* root_buffer =
      reinterpret_cast<const unsigned char*>(request.credentials.root_password.data());
  const auto* user_buffer =
      reinterpret_cast<const unsigned char*>(request.credentials.user_password.data());
  auto env = environment(live, request, true);

  std::vector<executor::InstallEvent> events;
  // Clears entries left by earlier tests, then routes every secret release through
  // remember_release.
  released.clear();
  support::Secret::set_release_hook(remember_release);
  testing_helpers::in_live_namespace(live, {}, [&] {
    events = testing_helpers::run_worker(std::move(request), std::move(env));
    const std::string saved = read_all("/mnt/var/log/ondrix-installer.log");
    // The saved log shows the chpasswd command with its input hidden.
    EXPECT_THAT(saved, HasSubstr("$ chroot /mnt /usr/bin/chpasswd < [credentials hidden]\n"));
    for (const std::string& secret : {root_password, user_password, std::string("ünïcödé"),
                                      std::string("$(reboot)"), std::string("rm -rf")}) {
      EXPECT_THAT(saved, Not(HasSubstr(secret)));
    }
  });
  // The hook is removed before the checks, so later releases are not recorded.
  support::Secret::set_release_hook(nullptr);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), executor::InstallEvent(runner::FinishedEvent{
                               std::nullopt, "/mnt/var/log/ondrix-installer.log"}));
  // chpasswd received exactly the expected input once.
  EXPECT_THAT(live.password_checks(), ElementsAreArray({"match"}));
  // Every event's text is searched for the secrets, whatever its kind.
  for (const auto& event : events) {
    const std::string text = std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, runner::StepEvent>) {
            return e.title;
          } else if constexpr (std::is_same_v<E, runner::CommandEvent>) {
            return e.text;
          } else if constexpr (std::is_same_v<E, runner::OutputEvent>) {
            return e.line;
          } else {
            // The remaining kind is FinishedEvent; its optional error and log path are joined,
            // with "" for each one absent.
            return e.error.value_or("") + e.log_path.value_or("");
          }
        },
        event);
    for (const std::string& secret :
         {root_password, user_password, std::string("ünïcödé"), std::string("$(reboot)")}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
  // Both password buffers of the request went back to the allocator all
  // zero, and so did every other secret buffer (the password input).
  std::set<const unsigned char*> wiped;
  for (const auto& [data, zero] : released) {
    // Every released secret buffer must have been all zero.
    EXPECT_TRUE(zero);
    wiped.insert(data);
  }
  EXPECT_EQ(wiped.count(root_buffer), 1U);
  EXPECT_EQ(wiped.count(user_buffer), 1U);
  // At least three releases: the two request buffers plus the password input.
  EXPECT_GE(released.size(), 3U);
}

}  // namespace
}  // namespace executor_steps_test
