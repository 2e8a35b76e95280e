/*
 * Builds the fixed inputs for installation engine tests: a request for one 64 GiB disk, a
 * discovery snapshot that finds that same disk, and an environment rooted in the LiveSystem's
 * control directory. run_worker runs the worker on the calling thread and only then drains the
 * channel, so it returns every event the worker queued. StepBench instead keeps an Installer and
 * its receiver alive so a test can run single steps and read the log. shown_commands and
 * commands_before_storn give the actual and expected command lists to compare.
 */
#include "helpers/engine_run.h"

#include <filesystem>
#include <utility>

#include "support/channel.h"
#include "support/error.h"

namespace testing_helpers {

executor::InstallRequest make_request(model::LinkKind link, model::CpuVendor vendor, bool dry_run) {
  executor::InstallRequest request;
  model::InstallPlan& plan = request.plan;
  // Fields in order: by-id path, device path, model, serial, size; the size is 64 << 30 =
  // 68719476736 bytes.
  plan.disk = {"/dev/disk/by-id/virtio-SN-0001", "/dev/vda", "Virtual disk", "SN-0001",
               std::uint64_t{64} << 30};
  plan.storage = model::StoragePlan::default_plan();
  plan.network.link_kind = link;
  plan.system = {"ondrix-box", std::string("alice"), "/usr/bin/zivarizar", "booster", "limine"};
  plan.packages = model::package_set(link, vendor);
  plan.cpu_vendor = vendor;
  request.credentials.root_password.append("root-pw");
  request.credentials.user_password.append("alice-pw");
  request.grant_sudo = true;
  request.dry_run = dry_run;
  return request;
}

// Copies only path, size, model and serial, so the snapshot's disk matches the plan on exactly
// those fields.
model::DiscoverySnapshot snapshot_of(const model::PlannedDisk& disk) {
  model::DiscoverySnapshot snapshot;
  model::DiskInfo info;
  info.path = disk.path;
  info.size_bytes = disk.size_bytes;
  info.model = disk.model;
  info.serial = disk.serial;
  snapshot.disks.push_back(info);
  return snapshot;
}

// The partition nodes /dev/vda1 and /dev/vda2 follow from make_request's disk /dev/vda; changing
// that disk changes these strings.
std::vector<std::string> commands_before_storn() {
  return {
      "mountpoint --quiet /mnt",
      "zpool list -H -o name ondrix",
      "wipefs --all --force /dev/vda",
      "sgdisk --zap-all /dev/vda",
      "sgdisk --clear --new=1:1MiB:+1GiB --typecode=1:ef00 --change-name=1:Ondrix EFI "
      "--new=2:0:0 --typecode=2:bf00 --change-name=2:Ondrix ZFS /dev/vda",
      "mkfs.fat -F 32 -n ONDRIX_EFI /dev/vda1",
      "zpool create -f -o ashift=12 -o autotrim=on -o cachefile=none -O acltype=posixacl "
      "-O compression=zstd -O dnodesize=auto -O normalization=formD -O relatime=on -O xattr=sa "
      "-O mountpoint=none -R /mnt ondrix /dev/vda2",
      "zfs create -o mountpoint=none ondrix/ROOT",
      "zfs create -o mountpoint=/ ondrix/ROOT/default",
      "zpool set bootfs=ondrix/ROOT/default ondrix",
      "mount /dev/vda1 /mnt/boot",
  };
}

executor::Environment test_environment(const LiveSystem& live, const model::PlannedDisk& disk) {
  executor::Environment environment;
  environment.host_root = live.host_root();
  // Created here so the environment sees the zfs module as loaded under host_root.
  std::filesystem::create_directories(live.host_root() / "sys/module/zfs");
  // The snapshot is captured by value, so every discovery returns the same disk and does not
  // depend on `disk` outliving the environment.
  environment.discover = [snapshot = snapshot_of(disk)] { return snapshot; };
  // Always reports uid 0, whatever the process's real effective uid is.
  environment.euid = [] { return uid_t{0}; };
  environment.partition_wait_tries = 20;
  environment.partition_wait_interval = std::chrono::milliseconds(5);
  return environment;
}

std::vector<runner::InstallEvent> run_worker(executor::InstallRequest request,
                                             executor::Environment environment) {
  auto [sender, receiver] = support::make_channel<runner::InstallEvent>();
  executor::worker_in(std::move(request), std::move(sender), std::move(environment));
  // Reads only what is already queued; since worker_in has returned, that is everything it sent.
  return drain(receiver);
}

std::vector<std::string> shown_commands(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  for (const auto& line : lines) {
    // For example, "$ zpool list -H -o name ondrix" yields "zpool list -H -o name ondrix"; every
    // other line is dropped.
    if (line.starts_with("$ ")) {
      commands.push_back(line.substr(2));
    }
  }
  return commands;
}

namespace {
// Replaces `receiver` with the new channel's receiving end and hands the sending end to the
// Runner.
runner::Runner bench_runner(bool dry_run, runner::EventReceiver& receiver) {
  auto [sender, fresh] = support::make_channel<runner::InstallEvent>();
  receiver = std::move(fresh);
  return runner::Runner(dry_run, std::move(sender));
}
}  // namespace

StepBench::StepBench(executor::InstallRequest request, executor::Environment environment)
    : installer([&] {
        // Read before the call because the arguments' evaluation order is unspecified and
        // `request` may already be moved from. `receiver` is declared before `installer`, so it
        // exists when bench_runner assigns to it.
        const bool dry_run = request.dry_run;
        return executor::Installer(std::move(request), bench_runner(dry_run, receiver),
                                   std::move(environment));
      }()) {}

}  // namespace testing_helpers
