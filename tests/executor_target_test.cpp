// The target's boundaries: links of the new system that lead onto the live
// file systems bound in at step 9, mount points and the cache directory
// behind links, and special files where a regular file is written.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>

#include "executor_steps_fixture.h"
#include "helpers/seccomp.h"
#include "helpers/temp_dir.h"

namespace executor_steps_test {
namespace {

using ::testing::IsEmpty;

/// Every entry below `dir` (links not followed) with its contents and its
/// permission bits.
std::map<std::string, std::string> state_of(const fs::path& dir) {
  std::map<std::string, std::string> state = testing_helpers::tree_contents(dir);
  for (auto& [relative, contents] : state) {
    struct stat st {};
    if (::lstat((dir / relative).c_str(), &st) == 0) {
      contents += " mode " + std::to_string(st.st_mode & 07777) + " kind " +
                  std::to_string(st.st_mode & S_IFMT);
    }
  }
  return state;
}

/// The program names of the recorded stand-in calls.
std::vector<std::string> programs(const Calls& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) {
    names.push_back(call.front());
  }
  return names;
}

/// A link of the new system, the step it makes fail, and the step's error.
struct LinkCase {
  const char* link;
  const char* text;
  void (Installer::*step)();
  std::string error;
};

class TargetBoundaries : public TargetTest {
 protected:
  /// What the installed packages left in the target, the imported pool and
  /// the live network configuration.
  void prepare_target() const {
    live().import_pool("ondrix");
    live().print("blkid", "7A1B-2C3D\n");
    for (const char* tool : {"useradd", "chpasswd", "visudo", "moriv-service", "zivarizar"}) {
      put_file(fs::path("/mnt/usr/bin") / tool, "tool");
    }
    put_file("/mnt/usr/lib/booster/storn/booster-update", "hook");
    put_file("/mnt/usr/share/limine/BOOTX64.EFI", "limine loader");
    put_file("/mnt/etc/os-release", "PRETTY_NAME=\"Ondrix Linux Edge\"\n");
    put_file("/mnt/boot/linux-ondrix", "kernel");
    put_file("/mnt/boot/intel-ucode.img", "microcode");
    put_file(live().host_root() / "var/lib/iwd/home.psk", "Passphrase=secret\n");
  }

  /// Step 9's file systems as the real mounts make them: /mnt/dev, /mnt/proc
  /// and /mnt/run each a file system of its own (with /mnt/run/user mounted
  /// below the run one), holding the files the links name.
  void bind_live_file_systems() const {
    for (const char* name : {"dev", "proc", "sys", "run"}) {
      fs::create_directories(fs::path("/mnt") / name);
    }
    for (const char* name : {"dev", "proc", "run"}) {
      ASSERT_EQ(::mount("tmpfs", (fs::path("/mnt") / name).c_str(), "tmpfs", 0, "mode=0755"), 0);
    }
    ASSERT_EQ(::mknod("/mnt/dev/sda", S_IFBLK | 0660, ::makedev(7, 200)), 0);
    put_file("/mnt/proc/sys/kernel/hostname", "live-host\n");
    put_file("/mnt/run/x", "live x\n");
    put_file("/mnt/run/secret", "live secret\n");
    ::chmod("/mnt/run/secret", 0600);
    fs::create_directories("/mnt/run/d");
    ::chmod("/mnt/run/d", 0700);
    fs::create_directories("/mnt/run/iwd");
    fs::create_directories("/mnt/run/user");
    ASSERT_EQ(::mount("tmpfs", "/mnt/run/user", "tmpfs", 0, "mode=0755"), 0);
  }

  /// Takes step 9's file systems away again.
  static void unbind_live_file_systems() {
    for (const char* path : {"/mnt/run", "/mnt/proc", "/mnt/dev"}) {
      ::umount2(path, MNT_DETACH);
    }
  }

  /// The bound file systems' contents and modes.
  static std::map<std::string, std::string> bound_state() {
    std::map<std::string, std::string> state;
    for (const char* name : {"dev", "proc", "run"}) {
      for (auto& [relative, contents] : state_of(fs::path("/mnt") / name)) {
        state[std::string(name) + "/" + relative] = contents;
      }
    }
    return state;
  }
};

TEST_F(TargetBoundaries, LinksOntoTheBoundFileSystemsFailTheirStepAndChangeNothingThere) {
  const std::string out = " leads out of the target";
  const LinkCase cases[] = {
      {"etc/booster.yaml", "/run/x", &Installer::configure_boot,
       "could not open /mnt/etc/booster.yaml: /mnt/etc/booster.yaml" + out},
      {"etc/fstab", "/dev/sda", &Installer::configure_boot,
       "could not open /mnt/etc/fstab: /mnt/etc/fstab" + out},
      {"etc/fstab", "../proc/sys/kernel/hostname", &Installer::configure_boot,
       "could not open /mnt/etc/fstab: /mnt/etc/fstab" + out},
      {"etc/sudoers.d", "/run/d", &Installer::configure_accounts,
       "could not create /mnt/etc/sudoers.d: /mnt/etc/sudoers.d" + out},
      {"var/lib/iwd", "/run/iwd", &Installer::configure_network,
       "could not create /mnt/var/lib/iwd: /mnt/var/lib/iwd" + out},
      // A file system mounted below a bound one is no part of the target.
      {"var/lib/iwd", "/run/user", &Installer::configure_network,
       "could not create /mnt/var/lib/iwd: /mnt/var/lib/iwd" + out},
      {"usr/share/limine/BOOTX64.EFI", "/run/secret", &Installer::configure_boot,
       "could not copy /mnt/usr/share/limine/BOOTX64.EFI to /mnt/boot/EFI/BOOT/BOOTX64.EFI: "
       "/mnt/usr/share/limine/BOOTX64.EFI" +
           out},
      {"etc/zfs/zpool.cache", "/run/x", &Installer::verify_target,
       "/mnt/etc/zfs/zpool.cache" + out},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.text);
    renew_live();
    in_target([&] {
      SCOPED_TRACE(std::string(c.link) + " -> " + c.text);
      prepare_target();
      // Step 11's files, for the check of step 13.
      put_file("/mnt/etc/booster.yaml", "enable_zfs: true\n");
      put_file("/mnt/boot/initramfs-ondrix.img", "initramfs");
      put_file("/mnt/boot/limine.conf", "limine");
      put_file("/mnt/boot/EFI/BOOT/BOOTX64.EFI", "loader");
      fs::create_directories((fs::path("/mnt") / c.link).parent_path());
      fs::remove(fs::path("/mnt") / c.link);
      fs::create_symlink(c.text, fs::path("/mnt") / c.link);
      bind_live_file_systems();
      const auto before = bound_state();
      installer(make_request(LinkKind::Wireless, CpuVendor::Intel, true), false);
      ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);

      EXPECT_EQ(run(c.step), c.error);
      EXPECT_EQ(bound_state(), before);
      unbind_live_file_systems();
    });
  }
}

TEST_F(TargetBoundaries, WithoutSuchLinksTheStepsAfterTheBindsSucceed) {
  in_target([&] {
    prepare_target();
    bind_live_file_systems();
    const auto before = bound_state();
    installer(make_request(LinkKind::Wireless, CpuVendor::Intel, true), false);
    for (const auto step : {&Installer::mount_virtual_filesystems, &Installer::configure_accounts,
                            &Installer::configure_boot, &Installer::configure_network,
                            &Installer::verify_target, &Installer::unmount_virtual_filesystems}) {
      ASSERT_EQ(run(step), std::nullopt);
    }
    EXPECT_EQ(bound_state(), before);
    EXPECT_EQ(read_all("/mnt/boot/limine.conf"),
              executor::limine_config("Ondrix Linux Edge", "ondrix", CpuVendor::Intel));
    unbind_live_file_systems();
  });
}

TEST_F(TargetBoundaries, WithoutStatxTheBoundFileSystemsAreStillToldApart) {
  in_target([&] {
    prepare_target();
    fs::create_directories("/mnt/etc");
    fs::create_symlink("/run/x", "/mnt/etc/booster.yaml");
    bind_live_file_systems();
    const auto before = bound_state();
    installer(make_request(LinkKind::Wireless, CpuVendor::Intel), false);
    // statx answers ENOSYS on this thread (the namespace's own, which ends
    // with the body), as on a kernel whose statx reports no mount ids.
    ASSERT_TRUE(testing_helpers::refuse_syscall(SYS_statx));

    ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
    EXPECT_EQ(run(&Installer::configure_boot),
              "could not open /mnt/etc/booster.yaml: /mnt/etc/booster.yaml leads out of the target");
    EXPECT_EQ(bound_state(), before);
    unbind_live_file_systems();
  });
}

TEST_F(TargetBoundaries, AFileSystemStillMountedAfterStep14KeepsTheSavedLogOut) {
  in_target([&] {
    prepare_target();
    fs::create_directories("/mnt/var");
    fs::create_symlink("/run", "/mnt/var/log");
    bind_live_file_systems();
    const auto before = bound_state();
    auto& target = installer(make_request(LinkKind::Wireless, CpuVendor::Intel), false);
    ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
    // The stand-in umount leaves the binds in place, as an unmount does
    // that takes only what was stacked on a bound file system.
    ASSERT_EQ(run(&Installer::unmount_virtual_filesystems), std::nullopt);

    EXPECT_EQ(testing_helpers::error_of([&] {
                (void)target.target.open_for_writing(
                    executor::TargetPath("var/log/ondrix-installer.log"), 0666);
              }),
              "/mnt/var/log/ondrix-installer.log leads out of the target");
    EXPECT_EQ(bound_state(), before);
    unbind_live_file_systems();
  });
}

TEST_F(TargetBoundaries, AnOsReleaseOutsideTheTargetGivesTheDefaultTitle) {
  in_target([&] {
    prepare_target();
    fs::remove("/mnt/etc/os-release");
    fs::create_symlink("/run/x", "/mnt/etc/os-release");
    bind_live_file_systems();
    put_file("/mnt/run/x", "PRETTY_NAME=\"Live\"\n");
    auto& target = installer(make_request(LinkKind::Wireless, CpuVendor::Intel), false);
    ASSERT_EQ(run(&Installer::mount_virtual_filesystems), std::nullopt);
    EXPECT_EQ(target.target_pretty_name(false), "Ondrix Linux");
    unbind_live_file_systems();
  });
}

TEST_F(TargetBoundaries, MountPointsAndTheCacheDirectoryBehindLinksFailBeforeAnyCommand) {
  const std::string below = " is or lies below a symbolic link";
  const LinkCase cases[] = {
      {"dev", "/tmp/live-dev", &Installer::mount_virtual_filesystems,
       "could not create /mnt/dev: /mnt/dev" + below},
      {"proc", "../../../../tmp/live-proc", &Installer::mount_virtual_filesystems,
       "could not create /mnt/proc: /mnt/proc" + below},
      {"etc/zfs", "/tmp/live-zfs", &Installer::configure_boot,
       "could not create /mnt/etc/zfs: /mnt/etc/zfs" + below},
      {"etc", "etc.d", &Installer::configure_boot,
       "could not create /mnt/etc/zfs: /mnt/etc/zfs" + below},
      // zpool writes the cache file in place, following a link there.
      {"etc/zfs/zpool.cache", "/tmp/live-zfs/zpool.cache", &Installer::configure_boot,
       "could not create /mnt/etc/zfs/zpool.cache: /mnt/etc/zfs/zpool.cache" + below},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    renew_live();
    in_target([&] {
      SCOPED_TRACE(c.link);
      prepare_target();
      // The same places inside the target and on the live system.
      const char* const places[] = {"tmp/live-dev", "tmp/live-proc", "tmp/live-zfs", "etc.d"};
      for (const char* dir : places) {
        fs::create_directories(fs::path("/mnt") / dir);
        fs::create_directories(fs::path("/") / dir);
      }
      // The live places (not all of /tmp, which may hold the test's own
      // checkout, busy with other tests).
      const auto live_places = [&] {
        std::map<std::string, std::string> state;
        for (const char* dir : places) {
          for (auto& [relative, contents] : state_of(fs::path("/") / dir)) {
            state[std::string(dir) + "/" + relative] = contents;
          }
        }
        return state;
      };
      fs::remove_all(fs::path("/mnt") / c.link);
      fs::create_directories((fs::path("/mnt") / c.link).parent_path());
      fs::create_symlink(c.text, fs::path("/mnt") / c.link);
      const auto live_before = live_places();
      installer(make_request(LinkKind::Wireless, CpuVendor::Intel), false);
      clear_record();

      EXPECT_EQ(run(c.step), c.error);
      for (const std::string& program : programs(record())) {
        EXPECT_NE(program, "mount");
        EXPECT_NE(program, "zpool");
      }
      EXPECT_EQ(live_places(), live_before);
    });
  }
}

TEST_F(TargetBoundaries, SpecialFilesWhereARegularFileIsWrittenFailAtOnce) {
  struct Kind {
    const char* name;
    mode_t type;
    dev_t device;
  };
  const Kind kinds[] = {
      {"a named pipe", S_IFIFO, 0},
      {"a character device", S_IFCHR, ::makedev(1, 3)},
      {"a block device", S_IFBLK, ::makedev(7, 200)},
  };
  struct Place {
    const char* path;  // where the special file is made
    std::function<std::optional<std::string>()> write;
    std::string error;  // {K}: the kind
  };
  Installer* current = nullptr;
  const Place places[] = {
      {"/mnt/etc/hostname", [this] { return run(&Installer::configure_hostname); },
       "could not open /mnt/etc/hostname: not a regular file but {K}"},
      // Written by zpool, in place.
      {"/mnt/etc/zfs/zpool.cache", [this] { return run(&Installer::configure_boot); },
       "could not create /mnt/etc/zfs/zpool.cache: not a regular file but {K}"},
      {"/mnt/etc/dhcpcd.conf", [this] { return run(&Installer::configure_network); },
       "could not copy {L}/etc/dhcpcd.conf to /mnt/etc/dhcpcd.conf: not a regular file but {K}"},
      {"/tmp/ondrix-installer.log",
       [&] {
         return std::optional(testing_helpers::error_of(
             [&] { current->runner.save_log(fs::path("/tmp/ondrix-installer.log")); }));
       },
       "failed to save /tmp/ondrix-installer.log: not a regular file but {K}"},
  };
  for (const Kind& kind : kinds) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(kind.name) + " at " + place.path);
      renew_live();
      put_file(live().host_root() / "etc/dhcpcd.conf", "live dhcpcd\n");
      in_target([&] {
        SCOPED_TRACE(std::string(kind.name) + " at " + place.path);
        fs::create_directories(fs::path(place.path).parent_path());
        ASSERT_EQ(::mknod(place.path, kind.type | 0640, kind.device), 0);
        // A reader, so a pipe could be written to without blocking.
        const support::UniqueFd reader(
            kind.type == S_IFIFO ? ::open(place.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
        current = &installer(make_request(LinkKind::Wired, CpuVendor::Intel, true), false);
        std::string error = place.error;
        error.replace(error.find("{K}"), 3, kind.name);
        if (const auto at = error.find("{L}"); at != std::string::npos) {
          error.replace(at, 3, live().host_root().string());
        }

        EXPECT_EQ(place.write(), error);
        struct stat st {};
        ASSERT_EQ(::lstat(place.path, &st), 0);
        EXPECT_EQ(st.st_mode, kind.type | 0640);
        EXPECT_EQ(st.st_rdev, kind.device);
        if (reader) {
          char byte = 0;
          EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "something was written to the pipe";
        }
      });
    }
  }
}

}  // namespace
}  // namespace executor_steps_test
