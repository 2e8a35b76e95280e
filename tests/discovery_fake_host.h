#pragma once
// A small host tree in a temporary directory for discovery tests: a disk is a
// few attribute files, a device node stand-in and some relative links.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace discovery_testing {

class FakeHost {
 public:
  FakeHost() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrix-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
  }
  ~FakeHost() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  /// The tree's root directory.
  const std::string& root() const { return root_; }

  /// The real path of `location` ("/sys/...") inside the tree.
  std::string at(std::string_view location) const { return root_ + std::string(location); }

  /// Writes `content` to `location`, creating the parent directories.
  void file(std::string_view location, std::string_view content) const {
    const std::filesystem::path path = at(location);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  /// Creates the directory `location` and its parents.
  void dir(std::string_view location) const { std::filesystem::create_directories(at(location)); }

  /// Makes `location` a symbolic link to `target` (taken literally).
  void link(std::string_view location, std::string_view target) const {
    const std::filesystem::path path = at(location);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(std::string(target), path);
  }

  /// Removes `location` and everything below it.
  void remove(std::string_view location) const { std::filesystem::remove_all(at(location)); }

  /// A block device: its attribute directory below "/sys/devices/<bus>"
  /// linked from "/sys/class/block/<name>", the attributes "size" (sectors)
  /// and "dev", and a stand-in node "/dev/<name>".
  void block(const std::string& name, std::string_view sectors, std::string_view number,
             const std::string& bus = "platform/host0") const {
    const std::string device = "/sys/devices/" + bus + "/block/" + name;
    dir(device);
    link("/sys/class/block/" + name, "../../devices/" + bus + "/block/" + name);
    file(device + "/size", std::string(sectors) + "\n");
    file(device + "/dev", std::string(number) + "\n");
    file("/dev/" + name, "");
  }

  /// An attribute file of block device `name`.
  void attr(const std::string& name, std::string_view attribute, std::string_view content) const {
    file("/sys/class/block/" + name + "/" + std::string(attribute), content);
  }

  /// Lists `holder` in the "holders" directory of `name`.
  void holder(const std::string& name, const std::string& holder) const {
    link("/sys/class/block/" + name + "/holders/" + holder, "../../" + holder);
  }

  /// The process mount table of the tree.
  void mountinfo(std::string_view content) const { file("/proc/self/mountinfo", content); }

 private:
  std::string root_;
};

}  // namespace discovery_testing
