// Steps 5 to 8: storn update and install, the host name file, the package
// cache removal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "executor_steps_fixture.h"
#include "helpers/temp_dir.h"

namespace executor_steps_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using BaseSteps = TargetTest;

// Runs the four steps on one dry-run installer. Each must succeed and log its command lines with a
// skipped note, plus the file write and the cache removal it would do. It must send one output
// event per line and a command event per command line, run no external command, and leave the
// cache file put here untouched.
TEST_F(BaseSteps, DryRunShowsBothCommandsAndBothFileLinesAndTouchesNothing) {
  in_target([&] {
    put_file("/mnt/var/cache/storn/pkg.tar", "cached");
    // The true argument makes this a dry run. The wireless Intel request is why iwd and
    // intel-ucode end the expected install command.
    installer(make_request(LinkKind::Wireless, CpuVendor::Intel), true);
    // Member-function pointers let one loop feed each step to run(), which yields std::nullopt on
    // success and the error chain text otherwise.
    for (auto step : {&Installer::update_storn, &Installer::install_packages,
                      &Installer::configure_hostname, &Installer::clean_storn_cache}) {
      ASSERT_EQ(run(step), std::nullopt);
    }
    const std::vector<std::string> expected = {
        "$ storn update storn --yes",
        "  [dry run] skipped",
        "$ storn install base zfs limine linux-firmware iwd intel-ucode --yes --rootfs /mnt",
        "  [dry run] skipped",
        "write /mnt/etc/hostname",
        "remove /mnt/var/cache/storn",
    };
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(events(), events_for(expected));
    EXPECT_THAT(record(), IsEmpty());
    // tree() lists every path below /mnt, sorted. Only the cache file and its parents exist, so
    // the hostname was not written and the cache directory was not removed.
    EXPECT_THAT(tree("/mnt"),
                ElementsAre("var", "var/cache", "var/cache/storn", "var/cache/storn/pkg.tar"));
  });
}

TEST_F(BaseSteps, StornRunsOnTheLiveSystemWithEveryPackageUnchangedInPlanOrder) {
  in_target([&] {
    auto request = make_request(LinkKind::Wired, CpuVendor::Amd);
    // A duplicate, an order that is not sorted and a name with a blank check that the plan's list
    // reaches the command as given: nothing is merged, sorted or split.
    request.plan.packages = {"zfs", "base", "my package", "zfs"};
    installer(std::move(request), false);
    ASSERT_EQ(run(&Installer::update_storn), std::nullopt);
    ASSERT_EQ(run(&Installer::install_packages), std::nullopt);
    // record() holds argument vectors, so "my package" is a single argument here, while the log
    // line shows it quoted.
    EXPECT_THAT(record(), ElementsAre(ElementsAre("storn", "update", "storn", "--yes"),
                                      ElementsAre("storn", "install", "zfs", "base", "my package",
                                                  "zfs", "--yes", "--rootfs", "/mnt")));
    const auto lines = log();
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "$ storn update storn --yes");
    // Output of the live package tool is logged between the two command lines.
    EXPECT_EQ(lines[1], "  :: storn is up to date");
    EXPECT_EQ(lines[2], "$ storn install zfs base \"my package\" zfs --yes --rootfs /mnt");
    // A regular chpasswd below /mnt after the install confirms the command acted on the target
    // through --rootfs /mnt.
    EXPECT_TRUE(fs::is_regular_file("/mnt/usr/bin/chpasswd"));
  });
}

TEST_F(BaseSteps, EmptyPackageListStillInstallsIntoTheTarget) {
  in_target([&] {
    auto request = make_request(LinkKind::Offline, CpuVendor::Other);
    // With an empty list the install command still runs, carrying only --yes and --rootfs /mnt.
    request.plan.packages.clear();
    installer(std::move(request), false);
    ASSERT_EQ(run(&Installer::install_packages), std::nullopt);
    EXPECT_THAT(record(),
                ElementsAre(ElementsAre("storn", "install", "--yes", "--rootfs", "/mnt")));
  });
}

TEST_F(BaseSteps, FailingStornFailsTheStepWithItsExitStatus) {
  // Every command matching the glob "storn *" fails, so update and install both fail with exit
  // status 1.
  live().fail("storn *");
  in_target([&] {
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    // The error names the program and its exit status. The second step still runs because each
    // run() call is independent.
    EXPECT_EQ(run(&Installer::update_storn), "storn exited with exit status: 1");
    EXPECT_EQ(run(&Installer::install_packages), "storn exited with exit status: 1");
    // The failing command's output is still logged, as the last line.
    EXPECT_EQ(log().back(), "  storn: failing as told");
  });
}

TEST_F(BaseSteps, HostnameReplacesAnOldFileWithOneLineAndMode0644) {
  in_target([&] {
    // The old file is longer and has two lines, so a write that only overwrote the start would
    // leave text behind.
    put_file("/mnt/etc/hostname", "a-much-longer-old-host-name\nsecond line\n");
    // The old mode is owner-read-only; the result must still be 0644.
    fs::permissions("/mnt/etc/hostname", fs::perms::owner_read);
    auto request = make_request(LinkKind::Wired, CpuVendor::Intel);
    request.plan.system.hostname = "Box-7";
    installer(std::move(request), false);
    ASSERT_EQ(run(&Installer::configure_hostname), std::nullopt);
    // Exactly the hostname and one newline, case and digits unchanged.
    EXPECT_EQ(read_all("/mnt/etc/hostname"), "Box-7\n");
    EXPECT_EQ(mode_of("/mnt/etc/hostname"), 0644);
    EXPECT_THAT(log(), ElementsAre("write /mnt/etc/hostname"));
  });
}

TEST_F(BaseSteps, CacheDirectoryIsRemovedWithEverythingInItButNotWhatLinksLeadTo) {
  in_target([&] {
    put_file("/mnt/var/cache/storn/packages/a.pkg", "a");
    put_file("/mnt/outside/kept", "kept");
    // Link texts are those of the installed system: "/outside" is /mnt/outside.
    fs::create_directory_symlink("/outside", "/mnt/var/cache/storn/link");
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    ASSERT_EQ(run(&Installer::clean_storn_cache), std::nullopt);
    // symlink_status looks at the path itself, so a leftover dangling link would also count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/mnt/var/cache/storn")));
    // Only the package cache directory goes; its parent stays.
    EXPECT_TRUE(fs::exists("/mnt/var/cache"));
    EXPECT_EQ(read_all("/mnt/outside/kept"), "kept");
    EXPECT_THAT(log(), ElementsAre("remove /mnt/var/cache/storn"));
  });
}

TEST_F(BaseSteps, CacheThatIsMissingOrADanglingLinkIsNotAnError) {
  in_target([&] {
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    // Here /mnt/var/cache does not exist at all, and the step still succeeds.
    ASSERT_EQ(run(&Installer::clean_storn_cache), std::nullopt);
    fs::create_directories("/mnt/var/cache");
    // /nowhere does not exist, so the cache path is now a dangling link.
    fs::create_symlink("/nowhere", "/mnt/var/cache/storn");
    ASSERT_EQ(run(&Installer::clean_storn_cache), std::nullopt);
    // The dangling link is left in place, yet the step reports success. Both calls log the same
    // removal line.
    EXPECT_TRUE(fs::is_symlink("/mnt/var/cache/storn"));
    EXPECT_THAT(log(), ElementsAre("remove /mnt/var/cache/storn", "remove /mnt/var/cache/storn"));
  });
}

TEST_F(BaseSteps, CacheLinkToADirectoryIsRemovedAndItsTargetKept) {
  in_target([&] {
    put_file("/mnt/elsewhere/a.pkg", "a");
    fs::create_directories("/mnt/var/cache");
    // The cache path itself is a link to a directory. The link goes, and /mnt/elsewhere keeps its
    // file.
    fs::create_directory_symlink("/elsewhere", "/mnt/var/cache/storn");
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    ASSERT_EQ(run(&Installer::clean_storn_cache), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status("/mnt/var/cache/storn")));
    EXPECT_EQ(read_all("/mnt/elsewhere/a.pkg"), "a");
  });
}

TEST_F(BaseSteps, CacheThatIsARegularFileCannotBeRemoved) {
  in_target([&] {
    put_file("/mnt/var/cache/storn", "not a directory");
    installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
    // The error carries the path and the OS error for a non-directory (error 20), and the file
    // stays.
    EXPECT_EQ(run(&Installer::clean_storn_cache),
              "could not remove /mnt/var/cache/storn: Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_regular_file("/mnt/var/cache/storn"));
  });
}

TEST_F(BaseSteps, LinksToTheLiveSystemsOwnFilesNeverReachThem) {
  in_target(
      [&] {
        // Removing through /mnt/var/cache from the live root would reach this live cache file.
        put_file("/var/cache/storn/live.pkg", "live cache");
        // Snapshots of the privately layered live /etc and /var, compared after the steps.
        const auto live_etc = testing_helpers::tree_contents(live().layer("/etc"));
        const auto live_var = testing_helpers::tree_contents(live().layer("/var"));
        const std::string live_fstab = read_all("/etc/fstab");
        const std::string live_hostname = read_all("/etc/hostname");
        // Links as a base system might ship them; read inside the target,
        // each of the first three names itself.
        fs::create_directories("/mnt/etc");
        fs::create_directories("/mnt/var");
        // Each of these three links has as its text the path it sits at. Resolved with /mnt as
        // root, it names itself and loops (error 40); resolved from the live root, it would reach
        // the live file.
        fs::create_symlink("/etc/hostname", "/mnt/etc/hostname");
        fs::create_symlink("/etc/fstab", "/mnt/etc/fstab");
        fs::create_directory_symlink("/var/cache", "/mnt/var/cache");
        // With /proc mounted in the target (step 9), the magic link
        // /proc/thread-self/root leads to the installer's own root (this
        // thread's, inside the namespace; /proc/self would be the test
        // program's main thread, outside it).
        fs::create_directories("/mnt/proc");
        // The bind must succeed, or the /proc link below would lead nowhere and the test would not
        // check the escape.
        ASSERT_EQ(::mount("/proc", "/mnt/proc", nullptr, MS_BIND | MS_REC, nullptr), 0);
        // Followed from inside the target, this link reaches the live /etc/fstab through the
        // installer thread's root. The write must be refused with the same loop error.
        fs::create_symlink("/proc/thread-self/root/etc/fstab", "/mnt/etc/booster.yaml");

        // The reference lets write_file be called directly for files no single step here writes.
        auto& target = installer(make_request(LinkKind::Wired, CpuVendor::Intel), false);
        // The common suffix of every refused open: the OS text for error 40.
        const std::string loop = ": Too many levels of symbolic links (os error 40)";
        EXPECT_EQ(run(&Installer::configure_hostname), "could not open /mnt/etc/hostname" + loop);
        EXPECT_EQ(testing_helpers::error_of([&] {
                    target.write_file(executor::TargetPath("etc/fstab"), "UUID=x /boot\n", 0644);
                  }),
                  "could not open /mnt/etc/fstab" + loop);
        EXPECT_EQ(testing_helpers::error_of([&] {
                    target.write_file(executor::TargetPath("etc/booster.yaml"), "enable_zfs\n",
                                      0644);
                  }),
                  "could not open /mnt/etc/booster.yaml" + loop);
        // Inside the target there is no cache to remove.
        EXPECT_EQ(run(&Installer::clean_storn_cache), std::nullopt);

        // The live files, the live cache and both live layers must all be exactly as they were
        // before.
        EXPECT_EQ(read_all("/etc/fstab"), live_fstab);
        EXPECT_EQ(read_all("/etc/hostname"), live_hostname);
        EXPECT_EQ(read_all("/var/cache/storn/live.pkg"), "live cache");
        EXPECT_EQ(testing_helpers::tree_contents(live().layer("/etc")), live_etc);
        EXPECT_EQ(testing_helpers::tree_contents(live().layer("/var")), live_var);
        // The target's own cache link also survives, since the cache step found nothing to remove
        // inside the target.
        EXPECT_TRUE(fs::is_symlink("/mnt/var/cache"));
        ::umount2("/mnt/proc", MNT_DETACH);
      },
      {"/etc", "/var"});
}

}  // namespace
}  // namespace executor_steps_test
