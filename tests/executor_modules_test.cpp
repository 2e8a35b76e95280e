// Loading the ZFS module: module names, the load order from modules.dep and
// the module stage over a fake module tree with the stand-in insmod.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery_fake_host.h"
#include "executor/modules.h"
#include "helpers/engine_run.h"
#include "helpers/live_system.h"

namespace {

using executor::DependencyMap;
using testing_helpers::error_of;
using testing_helpers::LiveSystem;
using Lines = std::vector<std::string>;

constexpr const char* kRelease = "6.6.7-ondrix";

// Each case follows the rule of cutting the file name at its first ".ko". For example,
// "a/x.kobj.ko" has the file name "x.kobj.ko", and its first ".ko" starts right after "x", so the
// name is "x". A trailing "/" or "/." still resolves to "b.ko". Paths with no ".ko", an empty or
// root path, "..", and a name holding byte 0xff all give no name.
TEST(ModuleName, TakesTheFileNameUpToTheFirstKo) {
  const struct {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"kernel/zfs/zfs.ko.zst", "zfs"},
      {"kernel/lib/spl.ko", "spl"},
      {"a/x.kobj.ko", "x"},
      {"a/readme.txt", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"a/..", std::nullopt},
      {"a/b.ko/", "b"},
      {"a/b.ko/.", "b"},
      {"a/\xff.ko", std::nullopt},
      {"zfs.ko", "zfs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executor::module_name(c.path), c.name) << c.path;
  }
}

// Only directories count as loaded. "plain-file" exists under /sys/module but is a regular file,
// so it reports false. "a-b" is found as the directory "a_b" because hyphens become underscores
// before the lookup.
TEST(ModuleIsLoaded, LooksUnderSysModuleWithUnderscoresForHyphens) {
  discovery_testing::FakeHost host;
  host.dir("/sys/module/a_b");
  host.file("/sys/module/plain-file", "");
  const std::string sys_module = host.at("/sys/module");
  EXPECT_TRUE(executor::module_is_loaded("a-b", sys_module));
  EXPECT_TRUE(executor::module_is_loaded("a_b", sys_module));
  EXPECT_FALSE(executor::module_is_loaded("a-c", sys_module));
  EXPECT_FALSE(executor::module_is_loaded("plain-file", sys_module));
}

// The input covers several parser rules. The CRLF line ending is stripped, and the line with no
// colon is skipped. The line with an empty key is dropped. The later " a.ko :" line, trimmed,
// replaces the earlier "old.ko" list. A tab separates like spaces, and "last.ko:" with nothing
// after it maps to an empty list.
TEST(ModulesDep, ParsesLinesLikeTheKernelWritesThem) {
  const DependencyMap map = executor::parse_modules_dep(
      "zfs.ko: a.ko b.ko\r\n"
      "no colon here\n"
      "   : blank.ko\n"
      "a.ko: old.ko\n"
      " a.ko :\tc.ko   \n"
      "last.ko:");
  const DependencyMap expected{{"a.ko", {"c.ko"}}, {"last.ko", {}}, {"zfs.ko", {"a.ko", "b.ko"}}};
  EXPECT_EQ(map, expected);
}

// The expected order matches a depth-first walk from zfs.ko. a.ko first places c.ko, then itself.
// When b.ko is reached, c.ko is already placed, so only b.ko is added, and zfs.ko comes last.
TEST(DependencyOrder, PlacesSharedDependenciesOnceBeforeTheirUsers) {
  const DependencyMap map{{"zfs.ko", {"a.ko", "b.ko"}}, {"a.ko", {"c.ko"}}, {"b.ko", {"c.ko"}}};
  EXPECT_EQ(executor::dependency_order(map, "zfs.ko"), (Lines{"c.ko", "a.ko", "b.ko", "zfs.ko"}));
}

// The walk zfs.ko → x.ko → y.ko → x.ko meets x.ko again while x.ko is still open, so the message
// names x.ko rather than zfs.ko or y.ko.
TEST(DependencyOrder, ReportsTheModuleWhereACycleCloses) {
  const DependencyMap map{{"zfs.ko", {"x.ko"}}, {"x.ko", {"y.ko"}}, {"y.ko", {"x.ko"}}};
  EXPECT_EQ(error_of([&] { executor::dependency_order(map, "zfs.ko"); }),
            "kernel module dependency cycle involving x.ko");
}

/// A live system with a module tree below a fake root and insmod on PATH.
struct ModuleTree {
  // Every tree starts with a readable release, so stages get past the release lookup. The "no
  // release" case removes /proc afterwards.
  ModuleTree() { host_.file("/proc/sys/kernel/osrelease", std::string(kRelease) + "\n"); }

  // Paths are relative to the fake host. Passing "/lib/modules/" builds the fallback tree instead
  // of the /usr/lib/modules one.
  std::string module_dir(const char* base = "/usr/lib/modules/") const {
    return std::string(base) + kRelease;
  }
  void modules_dep(const std::string& text, const char* base = "/usr/lib/modules/") {
    host_.file(module_dir(base) + "/modules.dep", text);
  }
  void module_file(const std::string& relative, const char* base = "/usr/lib/modules/") {
    host_.file(module_dir(base) + "/" + relative, "module");
  }
  // Marks a module loaded in the form module_is_loaded checks: a directory under /sys/module.
  void loaded(const std::string& name) { host_.dir("/sys/module/" + name); }

  /// Runs the stage; returns its error ("" on success).
  std::string run_stage(bool dry_run = false) {
    const auto active = live_.activate(host_.root());
    auto request = testing_helpers::make_request();
    request.dry_run = dry_run;
    auto environment = testing_helpers::test_environment(live_, request.plan.disk);
    // Pointing host_root at the fake tree makes the stage read /proc, /sys/module and the module
    // directories from host_.
    environment.host_root = host_.root();
    // emplace replaces any earlier bench. lines() therefore shows only the latest run, which the
    // loop over real and dry runs relies on.
    bench_.emplace(std::move(request), std::move(environment));
    return error_of([&] { executor::load_zfs_module(bench_->installer); });
  }
  Lines lines() const { return bench_->lines(); }
  Lines insmod_files() const {
    Lines files;
    for (const auto& call : live_.commands()) {
      EXPECT_EQ(call.size(), 2U);
      // Strips the /usr/lib/modules/<release> directory and its slash from the host path, so
      // ".../6.6.7-ondrix/a.ko" becomes "a.ko". Each recorded call must be insmod with exactly one
      // file argument.
      files.push_back(call.at(1).substr(host_.at(module_dir()).size() + 1));
    }
    return files;
  }

  discovery_testing::FakeHost host_;
  LiveSystem live_;
  std::optional<testing_helpers::StepBench> bench_;
};

// Mixes the gtest fixture with ModuleTree, so TEST_F bodies use host_, live_ and the helpers
// directly.
class ModuleStage : public ::testing::Test, public ModuleTree {};

// Both runs use the same tree. Each run prints only the already-loaded line, and neither issues a
// command.
TEST_F(ModuleStage, AlreadyLoadedZfsNeedsNothingInRealAndDryRuns) {
  loaded("zfs");
  for (const bool dry_run : {false, true}) {
    EXPECT_EQ(run_stage(dry_run), "");
    EXPECT_EQ(lines(), (Lines{"ZFS kernel module is already loaded"}));
  }
  EXPECT_TRUE(live_.commands().empty());
}

// /proc is removed, so a real run would fail on the release. The empty error therefore shows that
// the dry run reads nothing and prints one placeholder insmod.
TEST_F(ModuleStage, DryRunShowsOneInsmodAndReadsNothing) {
  host_.remove("/proc");
  EXPECT_EQ(run_stage(true), "");
  EXPECT_EQ(lines(),
            (Lines{"$ insmod \"<ZFS modules ordered from modules.dep>\"", "  [dry run] skipped"}));
  EXPECT_TRUE(live_.commands().empty());
}

// c.ko is shared by a.ko and b.ko, yet it is loaded once. The four shown commands match the four
// insmod calls.
TEST_F(ModuleStage, LoadsDependenciesFirstAndEachOnce) {
  modules_dep("zfs.ko: a.ko b.ko\na.ko: c.ko\nb.ko: c.ko\n");
  for (const char* file : {"zfs.ko", "a.ko", "b.ko", "c.ko"}) {
    module_file(file);
  }
  EXPECT_EQ(run_stage(), "");
  EXPECT_EQ(insmod_files(), (Lines{"c.ko", "a.ko", "b.ko", "zfs.ko"}));
  EXPECT_EQ(testing_helpers::shown_commands(lines()).size(), 4U);
}

// spl-core counts as loaded through the "spl_core" directory and is skipped. The compressed
// znvpair.ko.xz then stops the stage before any insmod, so zfs.ko is not loaded either.
TEST_F(ModuleStage, SkipsLoadedModulesAndRefusesCompressedOnesToLoad) {
  modules_dep("kernel/zfs.ko: kernel/spl-core.ko.zst kernel/znvpair.ko.xz\n");
  loaded("spl_core");
  EXPECT_EQ(run_stage(),
            "cannot load compressed module kernel/znvpair.ko.xz with ubase insmod; preload ZFS in "
            "the live image");
  EXPECT_EQ(lines(), (Lines{"kernel module spl-core is already loaded"}));
  EXPECT_TRUE(live_.commands().empty());
}

// The error gives the missing file's full host path. No insmod runs, so zfs.ko is never loaded
// without spl.ko.
TEST_F(ModuleStage, MissingModuleFileEndsTheStageBeforeInsmod) {
  modules_dep("zfs.ko: spl.ko\n");
  module_file("zfs.ko");
  EXPECT_EQ(run_stage(), "kernel module is missing: " + host_.at(module_dir()) + "/spl.ko");
  EXPECT_TRUE(live_.commands().empty());
}

// The /usr/lib/modules tree wins even though /lib/modules holds unparsable text. "extra/zfs.ko"
// sorts before "kernel/zfs.ko" because 'e' < 'k', so only it is loaded.
TEST_F(ModuleStage, PrefersUsrLibAndTakesTheFirstZfsKeyInByteOrder) {
  modules_dep("kernel/zfs.ko:\nextra/zfs.ko:\n");
  module_file("extra/zfs.ko");
  modules_dep("garbage", "/lib/modules/");
  EXPECT_EQ(run_stage(), "");
  EXPECT_EQ(insmod_files(), (Lines{"extra/zfs.ko"}));
}

// With no /usr/lib/modules tree, the single insmod receives a full path under /lib/modules.
TEST_F(ModuleStage, FallsBackToLibModules) {
  modules_dep("zfs.ko:\n", "/lib/modules/");
  module_file("zfs.ko", "/lib/modules/");
  EXPECT_EQ(run_stage(), "");
  ASSERT_EQ(live_.commands().size(), 1U);
  EXPECT_EQ(live_.commands()[0][1], host_.at("/lib/modules/") + kRelease + "/zfs.ko");
}

// "no zfs key" fails because neither "kernel/spl.ko" nor "zfsx.txt" is a zfs.ko key. "invalid
// path" fails because "kernel/README" has no module name.
TEST_F(ModuleStage, ReportsWhatIsMissingOrBroken) {
  const struct {
    const char* name;
    std::function<void(ModuleTree&)> arrange;
    std::string error;
  } cases[] = {
      {"no release", [](ModuleTree& t) { t.host_.remove("/proc"); },
       "could not read the running kernel release: No such file or directory (os error 2)"},
      {"no module directory", [](ModuleTree&) {},
       std::string("module directory for kernel ") + kRelease + " was not found"},
      {"no zfs key", [](ModuleTree& t) { t.modules_dep("kernel/spl.ko:\nzfsx.txt:\n"); },
       "zfs.ko was not found in modules.dep"},
      {"cycle", [](ModuleTree& t) { t.modules_dep("zfs.ko: x.ko\nx.ko: y.ko\ny.ko: x.ko\n"); },
       "kernel module dependency cycle involving x.ko"},
      {"invalid path", [](ModuleTree& t) { t.modules_dep("zfs.ko: kernel/README\n"); },
       "invalid module path in modules.dep"},
      {"insmod fails",
       [](ModuleTree& t) {
         t.modules_dep("zfs.ko:\n");
         t.module_file("zfs.ko");
         t.live_.fail("insmod *");
       },
       "insmod exited with exit status: 1"},
  };
  for (const auto& c : cases) {
    // A fresh tree per case keeps one arrangement from leaking into the next. "no module
    // directory" arranges nothing, leaving only the release file.
    ModuleTree fresh;
    c.arrange(fresh);
    EXPECT_EQ(fresh.run_stage(), c.error) << c.name;
  }
}

TEST_F(ModuleStage, NotLoadedAfterAllInsmodCallsIsAnError) {
  modules_dep("zfs.ko:\n");
  module_file("zfs.ko");
  // insmod "succeeds" but the module never shows up under this root.
  LiveSystem elsewhere;
  // live_ is activated on another system's root while the stage still reads host_. The check after
  // insmod therefore finds no zfs directory.
  const auto active = live_.activate(elsewhere.host_root());
  auto request = testing_helpers::make_request();
  auto environment = testing_helpers::test_environment(live_, request.plan.disk);
  environment.host_root = host_.root();
  testing_helpers::StepBench bench(std::move(request), std::move(environment));
  EXPECT_EQ(error_of([&] { executor::load_zfs_module(bench.installer); }),
            "insmod completed but the zfs module is not loaded");
  // Exactly one insmod ran before the final check failed.
  EXPECT_EQ(live_.commands().size(), 1U);
}

}  // namespace
