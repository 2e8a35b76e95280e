#include "helpers/live_system.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "helpers/process.h"

namespace testing_helpers {

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, std::string_view text, bool append) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    throw std::runtime_error("could not write " + path.string());
  }
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void do_mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
              const char* data = nullptr) {
  if (::mount(source, target.c_str(), type, flags, data) != 0) {
    fail_errno("mount " + target.string());
  }
}

void make_file(const fs::path& path) {
  std::ofstream out(path);
  if (!out) {
    throw std::runtime_error("could not create " + path.string());
  }
}

// Gives the calling thread its own mount namespace and the stand-in mounts.
void enter_namespace(const LiveSystem& live, const NamespaceOptions& options) {
  if (unshare(CLONE_NEWNS) != 0) {
    fail_errno("unshare(CLONE_NEWNS)");
  }
  do_mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);

  // Keep the host's /dev reachable while the fresh one is built.
  const fs::path old_dev = live.dir() / "old-dev";
  fs::create_directories(old_dev);
  do_mount("/dev", old_dev, nullptr, MS_BIND | MS_REC);
  do_mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755");
  for (const char* node : {"null", "zero", "urandom", "tty"}) {
    make_file(fs::path("/dev") / node);
    do_mount((old_dev / node).c_str(), fs::path("/dev") / node, nullptr, MS_BIND);
  }
  fs::create_directory("/dev/pts");
  do_mount((old_dev / "pts").c_str(), "/dev/pts", nullptr, MS_BIND | MS_REC);
  fs::create_symlink("pts/ptmx", "/dev/ptmx");
  fs::create_symlink("/proc/self/fd", "/dev/fd");
  fs::create_symlink("/proc/self/fd/0", "/dev/stdin");
  fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
  fs::create_symlink("/proc/self/fd/2", "/dev/stderr");
  if (umount2(old_dev.c_str(), MNT_DETACH) != 0) {
    fail_errno("umount " + old_dev.string());
  }
  for (const auto& node : options.dev_nodes) {
    const fs::path path = fs::path("/dev") / node;
    fs::create_directories(path.parent_path());
    make_file(path);
  }

  do_mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755");
  // A fresh /tmp keeps the failure log off the host; the test's own trees
  // and the installer program (they may well lie below /tmp) are carried
  // over into it.
  const fs::path host_tmp = "/dev/.host-tmp";
  fs::create_directory(host_tmp);
  do_mount("/tmp", host_tmp, nullptr, MS_BIND | MS_REC);
  do_mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
  for (const fs::path& keep : kept_test_paths()) {
    const fs::path relative = keep.lexically_relative("/tmp");
    if (relative.empty() || *relative.begin() == "..") {
      continue;
    }
    // A file is bound over an empty file, a directory over a directory.
    if (fs::is_directory(host_tmp / relative)) {
      fs::create_directories(keep);
    } else {
      fs::create_directories(keep.parent_path());
      std::ofstream(keep).flush();
    }
    do_mount((host_tmp / relative).c_str(), keep, nullptr, MS_BIND | MS_REC);
  }
  if (umount2(host_tmp.c_str(), MNT_DETACH) != 0) {
    fail_errno("umount " + host_tmp.string());
  }
  fs::remove(host_tmp);
  do_mount("tmpfs", "/sys/module", "tmpfs", 0, "mode=0755");
  if (options.zfs_loaded) {
    fs::create_directory("/sys/module/zfs");
  }
  do_mount("tmpfs", "/sys/firmware", "tmpfs", 0, "mode=0755");
  if (options.uefi) {
    fs::create_directory("/sys/firmware/efi");
  }
  if (!options.private_layers.empty()) {
    const fs::path layers = live.dir() / "layers";
    fs::create_directories(layers);
    do_mount("tmpfs", layers, "tmpfs", 0, "mode=0755");
    for (const std::string& dir : options.private_layers) {
      const fs::path upper = live.layer(dir);
      const fs::path work = upper.parent_path() / "work";
      fs::create_directories(upper);
      fs::create_directories(work);
      const std::string layout =
          "lowerdir=" + dir + ",upperdir=" + upper.string() + ",workdir=" + work.string();
      do_mount("overlay", dir, "overlay", 0, layout.c_str());
    }
  }
}

}  // namespace

const std::string& mount_namespace_unavailable() {
  static const std::string why = [] {
    if (geteuid() != 0) {
      return std::string("needs root for a private mount namespace");
    }
    // Tried on a thread of its own, whose namespace ends with it.
    int error = 0;
    std::thread probe([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) {
        error = errno;
      }
    });
    probe.join();
    return error == 0 ? std::string()
                      : "private mount namespaces are not permitted here: " +
                            std::string(std::strerror(error));
  }();
  return why;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = getenv(name)) {
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

LiveSystem::LiveSystem() {
  // The namespace puts a tmpfs over /tmp, so the control directory lives
  // next to the test program instead.
  std::string pattern = (fs::path(ONDRIX_TEST_BINARY_DIR) / "standin-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fail_errno("mkdtemp");
  }
  dir_ = pattern;
  fs::create_directories(host_root());
}

LiveSystem::~LiveSystem() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::vector<fs::path> kept_test_paths() {
  return {fs::path(ONDRIX_TEST_DIR).lexically_normal(),
          fs::path(ONDRIX_TEST_BINARY_DIR).lexically_normal(),
          fs::path(ONDRIX_BINARY).lexically_normal()};
}

fs::path LiveSystem::programs_dir() { return fs::path(ONDRIX_TEST_DIR) / "standin"; }

std::vector<std::vector<std::string>> LiveSystem::commands() const {
  std::vector<std::vector<std::string>> calls;
  for (const auto& line : lines_of(dir_ / "record")) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      words.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) {
        break;
      }
      start = tab + 1;
    }
    calls.push_back(std::move(words));
  }
  return calls;
}

std::vector<std::string> LiveSystem::command_lines() const {
  std::vector<std::string> lines;
  for (const auto& words : commands()) {
    std::string line;
    for (const auto& word : words) {
      line += (line.empty() ? "" : " ") + word;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void LiveSystem::fail(std::string_view glob) const {
  write_text(dir_ / "fail", std::string(glob) + "\n", true);
}

void LiveSystem::print(std::string_view program, std::string_view text) const {
  write_text(dir_ / "print" / std::string(program), text, false);
}

void LiveSystem::expect_password_input(std::string_view input) const {
  // The digest is taken by sha256sum from a short-lived file, so the test
  // and the stand-in agree on the algorithm without a library.
  const fs::path scratch = dir_ / "expected-input";
  write_text(scratch, input, false);
  const ProcessResult result = run_process({"sha256sum", scratch.string()});
  fs::remove(scratch);
  if (result.exit_status != 0) {
    throw std::runtime_error("sha256sum failed: " + result.err);
  }
  write_text(dir_ / "chpasswd.sha256", result.out.substr(0, result.out.find(' ')), false);
}

std::vector<std::string> LiveSystem::password_checks() const {
  return lines_of(dir_ / "chpasswd.results");
}

void LiveSystem::import_pool(std::string_view pool) const {
  write_text(dir_ / "state" / "pools" / std::string(pool), "", false);
}

bool LiveSystem::pool_imported(std::string_view pool) const {
  return fs::exists(dir_ / "state" / "pools" / std::string(pool));
}

void LiveSystem::mark_mounted(std::string_view path) const {
  write_text(dir_ / "state" / "mounts", std::string(path) + "\n", true);
}

std::vector<std::string> LiveSystem::mounted() const { return lines_of(dir_ / "state" / "mounts"); }

void LiveSystem::write_control(std::string_view relative, std::string_view text) const {
  write_text(dir_ / std::string(relative), text, false);
}

fs::path LiveSystem::layer(std::string_view dir) const {
  std::string name(dir);
  std::replace(name.begin(), name.end(), '/', '_');
  return dir_ / "layers" / name / "upper";
}

LiveSystem::Active::Active(const LiveSystem& live, const std::optional<fs::path>& standin_root)
    : path_("PATH", programs_dir().string() + ":" +
                        (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin")),
      dir_("STANDIN_DIR", live.dir().string()) {
  if (standin_root) {
    root_.emplace("STANDIN_ROOT", standin_root->string());
  }
}

void in_live_namespace(const LiveSystem& live, const NamespaceOptions& options,
                       const std::function<void()>& body) {
  const auto active = live.activate();
  std::exception_ptr error;
  // Mount namespaces belong to threads: only this thread, and the threads
  // and processes it starts, see the stand-in mounts.
  std::thread thread([&] {
    try {
      enter_namespace(live, options);
      body();
    } catch (...) {
      error = std::current_exception();
    }
  });
  thread.join();
  if (error) {
    std::rethrow_exception(error);
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int file_mode(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return -1;
  }
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace testing_helpers
