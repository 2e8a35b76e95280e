/*
 * Loads the ZFS kernel module and everything it depends on, one insmod per uncompressed file, in
 * an order worked out from the running kernel's modules.dep. load_zfs_module reads the kernel
 * release and finds its module directory. It parses modules.dep into a DependencyMap and picks the
 * key whose module_name is "zfs". It then lets dependency_order, through visit, place every
 * dependency before what needs it. module_is_loaded looks in /sys/module below the host root
 * before each load and once more at the end. In a dry run only a placeholder insmod is noted.
 */
#include "executor/modules.h"

#include <cerrno>
#include <set>

#include "executor/installer.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace executor {

namespace fs = std::filesystem;
namespace utf8 = support::utf8;

namespace {

// The kernel's name of the root module, matched against module_name results and looked up in
// /sys/module.
constexpr std::string_view kRootModule = "zfs";

// errno is set from the saved number, so the message reports the failed read rather than whatever
// errno holds by now.
[[noreturn]] void fail_with_os_error(const std::string& context, int err) {
  errno = err;
  support::throw_errno(context);
}

/// The inner step of dependency_order: places `name` after everything it
/// needs.
void visit(const DependencyMap& map, const std::string& name, std::set<std::string>& in_progress,
           std::set<std::string>& finished, std::vector<std::string>& order) {
  // A finished module is skipped, so a module needed twice lands in the order once. Example: zfs
  // needs spl and znvpair, and znvpair needs spl, giving spl, znvpair, zfs.
  if (finished.count(name) != 0) {
    return;
  }
  // Reaching a name that is still in progress means the walk came back around to it.
  if (!in_progress.insert(name).second) {
    throw support::Error("kernel module dependency cycle involving " + name);
  }
  // A dependency without a line of its own is treated as needing nothing.
  if (const auto entry = map.find(name); entry != map.end()) {
    for (const auto& dependency : entry->second) {
      visit(map, dependency, in_progress, finished, order);
    }
  }
  in_progress.erase(name);
  finished.insert(name);
  order.push_back(name);
}

}  // namespace

std::optional<std::string> module_name(const fs::path& path) {
  // The last component the way a path is walked: empty pieces and inner "."
  // pieces vanish; a last "." or ".." or the root alone has no file name.
  const std::string& bytes = path.native();
  std::string_view last;
  bool last_is_name = false;
  std::size_t start = 0;
  bool first = true;
  // Uses `<=` so the piece after the last slash is looked at too; an empty one, as after a
  // trailing slash, leaves `last` unchanged.
  while (start <= bytes.size()) {
    const std::size_t slash = std::min(bytes.find('/', start), bytes.size());
    const std::string_view piece(bytes.data() + start, slash - start);
    // A "." counts only as the first piece, so "a/./b.ko" gives "b.ko" while "." alone gives no
    // name.
    if (!piece.empty() && (piece != "." || first)) {
      last = piece;
      last_is_name = piece != "." && piece != "..";
    }
    first = false;
    start = slash + 1;
  }
  if (!last_is_name || !utf8::is_valid(last)) {
    return std::nullopt;
  }
  // The first ".ko", so "zfs.ko.zst" also gives "zfs"; the compressed file is refused later by the
  // ends_with check.
  const std::size_t ko = last.find(".ko");
  if (ko == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(last.substr(0, ko));
}

bool module_is_loaded(std::string_view name, const fs::path& sys_module) {
  // For example, "nvme-core" is looked for as "nvme_core".
  std::string directory(name);
  for (char& c : directory) {
    if (c == '-') {
      c = '_';
    }
  }
  return support::fs::is_directory((sys_module / directory).string());
}

DependencyMap parse_modules_dep(std::string_view contents) {
  DependencyMap map;
  // A line "kernel/zfs.ko: kernel/spl.ko" gives the key "kernel/zfs.ko" with the list
  // ["kernel/spl.ko"]; a key followed by nothing gets an empty list.
  for (const std::string_view line : utf8::split_lines(contents)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = utf8::trim(line.substr(0, colon));
    if (key.empty()) {
      continue;
    }
    std::vector<std::string> dependencies;
    for (const std::string_view piece : utf8::split_white_space(line.substr(colon + 1))) {
      dependencies.emplace_back(piece);
    }
    map.insert_or_assign(std::string(key), std::move(dependencies));
  }
  return map;
}

std::vector<std::string> dependency_order(const DependencyMap& map, const std::string& root) {
  std::set<std::string> in_progress;
  std::set<std::string> finished;
  std::vector<std::string> order;
  visit(map, root, in_progress, finished, order);
  return order;
}

void load_zfs_module(Installer& installer) {
  const runner::Runner& runner = installer.runner;
  const fs::path sys_module = installer.host_path("/sys/module");
  if (module_is_loaded(kRootModule, sys_module)) {
    runner.note("ZFS kernel module is already loaded");
    return;
  }
  if (runner.dry_run()) {
    runner.run("insmod", {"<ZFS modules ordered from modules.dep>"});
    return;
  }

  int err = 0;
  const auto release_file =
      support::fs::read_text(installer.host_path("/proc/sys/kernel/osrelease").string(), &err);
  if (!release_file) {
    fail_with_os_error("could not read the running kernel release", err);
  }
  // Trimmed so the file's trailing newline does not become part of the directory name.
  const std::string release(utf8::trim(*release_file));

  fs::path module_dir;
  // The first directory that exists wins, /usr/lib/modules before /lib/modules.
  for (const char* base : {"/usr/lib/modules/", "/lib/modules/"}) {
    const fs::path candidate = installer.host_path(base + release);
    if (support::fs::is_directory(candidate.string())) {
      module_dir = candidate;
      break;
    }
  }
  if (module_dir.empty()) {
    throw support::Error("module directory for kernel " + release + " was not found");
  }

  const fs::path dep_file = module_dir / "modules.dep";
  const auto dep_text = support::fs::read_text(dep_file.string(), &err);
  if (!dep_text) {
    fail_with_os_error("could not read " + display_path(dep_file), err);
  }
  const DependencyMap map = parse_modules_dep(*dep_text);

  const std::string* root = nullptr;
  // Keys are ordered by their bytes, so if several paths name "zfs", the first in that order is
  // taken.
  for (const auto& entry : map) {
    if (module_name(entry.first) == kRootModule) {
      root = &entry.first;
      break;
    }
  }
  if (root == nullptr) {
    throw support::Error("zfs.ko was not found in modules.dep");
  }

  // Modules already loaded by the live system are only noted, not loaded again.
  for (const std::string& module : dependency_order(map, *root)) {
    const auto name = module_name(module);
    if (!name) {
      throw support::Error("invalid module path in modules.dep");
    }
    if (module_is_loaded(*name, sys_module)) {
      runner.note("kernel module " + *name + " is already loaded");
      continue;
    }
    // Tested on the path rather than the name, since "zfs.ko.zst" passes module_name.
    if (!module.ends_with(".ko")) {
      throw support::Error("cannot load compressed module " + module +
                           " with ubase insmod; preload ZFS in the live image");
    }
    const fs::path file = module_dir / module;
    if (!support::fs::is_regular_file(file.string())) {
      throw support::Error("kernel module is missing: " + display_path(file));
    }
    runner.run("insmod", {path_str(file)});
  }

  // Confirms that the last insmod, of the root module itself, really made its /sys/module
  // directory appear.
  if (!module_is_loaded(kRootModule, sys_module)) {
    throw support::Error("insmod completed but the zfs module is not loaded");
  }
}

}  // namespace executor
