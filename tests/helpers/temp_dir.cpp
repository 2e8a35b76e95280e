/*
 * Makes a unique directory under the system temporary directory for one test and deletes it on
 * destruction, alongside helpers that write a file, read one back and capture a whole tree as a
 * sorted map. The destructor restores owner permissions before removing anything and passes an
 * error code to every step, so destruction never throws.
 */
#include "helpers/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_helpers {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards the buffer holds the name it
  // created.
  std::string pattern = (std::filesystem::temp_directory_path() / "ondrix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // A test may have taken permissions away; give them back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Links are left alone so that a link to a directory outside the tree never has its target's
    // permissions changed.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  // The iterator never visits its starting directory, so the top is handled separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void write_text(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) {
    throw std::runtime_error("could not write " + path.string());
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "<missing>";
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Keys are relative to dir and std::map sorts them, so two trees compare equal whatever order
    // the iteration took.
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else if (entry.is_regular_file()) {
      entries[name] = read_text(entry.path());
    } else {
      entries[name] = "<other>";
    }
  }
  return entries;
}

}  // namespace testing_helpers
