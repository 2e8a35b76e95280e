#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace testing_helpers {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// `relative` below the directory.
  [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

/// Writes `contents` to `path`, replacing the file.
void write_text(const std::filesystem::path& path, std::string_view contents);

/// The whole file, or "<missing>" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

/// Everything below `dir`, links not followed: each entry's relative path
/// with a file's contents, "-> " and a link's text, or "<dir>" (a whiteout
/// of an overlay's upper layer reads as "<other>").
std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir);

}  // namespace testing_helpers
