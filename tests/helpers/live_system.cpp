#include "helpers/live_system.h"

#include <fcntl.h>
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
#include "support/fd.h"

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

/// True when `path` lies below `dir` (not `dir` itself).
bool lies_below(const fs::path& path, const fs::path& dir) {
  const fs::path relative = path.lexically_relative(dir);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

/// Refuses test trees below the places that the namespace replaces with
/// empty file systems of its own: a test there would find its own files
/// gone, and /mnt in particular is the installation's target.
void refuse_test_trees_below_fresh_mounts() {
  for (const fs::path& keep : kept_test_paths()) {
    for (const char* fresh : {"/mnt", "/dev", "/sys/module", "/sys/firmware"}) {
      if (keep == fresh || lies_below(keep, fresh)) {
        throw std::runtime_error("the namespace of the engine tests lays an empty " +
                                 std::string(fresh) + " over the test tree " + keep.string() +
                                 "; build and check out elsewhere");
      }
    }
  }
}

/// Runs `cover`, which mounts something over `dir`, and keeps the test's
/// own trees (`kept_test_paths`) that lie below `dir` as they were: each is
/// held open before and bound back over its place after, submounts
/// included.
void cover_keeping_test_trees(const fs::path& dir, const std::function<void()>& cover) {
  struct Held {
    fs::path path;
    support::UniqueFd fd;
    bool directory;
  };
  std::vector<Held> held;
  for (const fs::path& keep : kept_test_paths()) {
    if (!lies_below(keep, dir)) {
      continue;
    }
    support::UniqueFd fd(::open(keep.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
      fail_errno("open " + keep.string());
    }
    held.push_back({keep, std::move(fd), fs::is_directory(keep)});
  }
  cover();
  for (const Held& h : held) {
    // A fresh file system lacks the place to bind over: a directory for a
    // directory, an empty file for a file. An overlay still shows it.
    if (!fs::exists(h.path)) {
      if (h.directory) {
        fs::create_directories(h.path);
      } else {
        fs::create_directories(h.path.parent_path());
        make_file(h.path);
      }
    }
    const std::string source = "/proc/self/fd/" + std::to_string(h.fd.get());
    do_mount(source.c_str(), h.path, nullptr, MS_BIND | MS_REC);
  }
}

/// `path` as a value of an overlay mount option, which separates options
/// with commas and lower directories with colons.
std::string overlay_option(std::string_view path) {
  std::string escaped;
  for (const char c : path) {
    if (c == ',' || c == ':' || c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// Gives the calling thread its own mount namespace and the stand-in mounts.
void enter_namespace(const LiveSystem& live, const NamespaceOptions& options) {
  refuse_test_trees_below_fresh_mounts();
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
  // A fresh /tmp keeps the failure log off the host.
  cover_keeping_test_trees("/tmp", [] { do_mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"); });
  do_mount("tmpfs", "/sys/module", "tmpfs", 0, "mode=0755");
  if (options.zfs_loaded) {
    fs::create_directory("/sys/module/zfs");
  }
  do_mount("tmpfs", "/sys/firmware", "tmpfs", 0, "mode=0755");
  if (options.uefi) {
    fs::create_directory("/sys/firmware/efi");
  }
  if (!options.private_layers.empty()) {
    // The layers live in the control directory, which lies in the test's
    // build tree: each overlay keeps that tree, and so the layers, in view.
    const fs::path layers = live.dir() / "layers";
    fs::create_directories(layers);
    do_mount("tmpfs", layers, "tmpfs", 0, "mode=0755");
    for (const std::string& dir : options.private_layers) {
      const fs::path upper = live.layer(dir);
      const fs::path work = upper.parent_path() / "work";
      fs::create_directories(upper);
      fs::create_directories(work);
      const std::string layout = "lowerdir=" + overlay_option(dir) +
                                 ",upperdir=" + overlay_option(upper.string()) +
                                 ",workdir=" + overlay_option(work.string());
      cover_keeping_test_trees(dir,
                               [&] { do_mount("overlay", dir, "overlay", 0, layout.c_str()); });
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
  // The namespace keeps the tests' build tree in view, whatever it covers.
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
