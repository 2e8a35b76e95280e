#pragma once
// Loading the ZFS kernel module with a plain insmod: the load order comes
// from the running kernel's modules.dep, one uncompressed file per call.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace executor {

class Installer;

/// Module path (as written in modules.dep) to its dependencies, in the
/// order written; keys ordered by their bytes.
using DependencyMap = std::map<std::string, std::vector<std::string>>;

/// The kernel's name of a module file: its file name up to the first ".ko";
/// nothing without a file name, for a name that is not UTF-8 or has no ".ko".
std::optional<std::string> module_name(const std::filesystem::path& path);

/// Whether `sys_module`/<name, hyphens turned into underscores> is a
/// directory.
bool module_is_loaded(std::string_view name,
                      const std::filesystem::path& sys_module = "/sys/module");

/// The lines of a modules.dep text as a map; lines without a colon or with
/// a blank key are left out, a repeated key keeps its last line.
DependencyMap parse_modules_dep(std::string_view text);

/// Every module that `root` needs, each after its dependencies and once,
/// `root` last. Throws "kernel module dependency cycle involving {}".
std::vector<std::string> dependency_order(const DependencyMap& map, const std::string& root);

/// The module stage of the storage step: makes sure the zfs module is
/// loaded, loading what modules.dep orders before it.
void load_zfs_module(Installer& installer);

}  // namespace executor
