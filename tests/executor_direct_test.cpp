#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "executor/direct.h"
#include "helpers/temp_dir.h"

namespace {

using testing_helpers::TempDir;

/// Points one of this process's descriptors at a file while it lives.
class Redirect {
 public:
  Redirect(int fd, const std::filesystem::path& path, int flags) : fd_(fd), saved_(dup(fd)) {
    const int file = open(path.c_str(), flags | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    dup2(file, fd_);
    close(file);
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// The probes, the clean-up and the reboot run while the interface owns the
// terminal: what they print must not land on it, and they must not read the
// operator's keys.
TEST(RunDirect, ProgramsNeitherPrintToNorReadFromTheInstallersStreams) {
  TempDir dir;
  testing_helpers::write_text(dir / "keys", "typed by the operator\n");
  int status = 0;
  {
    Redirect in(0, dir / "keys", O_RDONLY);
    Redirect out(1, dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    Redirect err(2, dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    status = executor::run_direct(
        "sh", {"-c", "echo to-stdout; echo to-stderr >&2; IFS= read -r line && exit 3; exit 4"});
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << "the program read the installer's input";
  EXPECT_EQ(testing_helpers::read_text(dir / "out"), "");
  EXPECT_EQ(testing_helpers::read_text(dir / "err"), "");
}

TEST(RunDirect, ReturnsTheWaitStatusAndThrowsWhenTheProgramCannotStart) {
  const int status = executor::run_direct("sh", {"-c", "exit 7"});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_THROW(executor::run_direct("/nonexistent/program", {}), std::exception);
}

}  // namespace
