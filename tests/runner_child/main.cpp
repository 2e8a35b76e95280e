// A small program the runner tests start, and through which the program
// tests start the installer with inherited signal settings. Every argument
// is one action, done in order:
//   out:TEXT / err:TEXT   write TEXT to stdout / stderr; \n \r \\ and \xHH
//                         are decoded, nothing else is added
//   echo                  copy stdin to stdout until its end
//   drain                 read stdin to its end and drop it
//   close-stdin           close stdin
//   lines:COUNT:LENGTH    write COUNT lines of LENGTH bytes (line feed
//                         included) to stdout
//   interleave:COUNT      write "out N" to stdout and "err N" to stderr,
//                         alternating, N from 0 to COUNT - 1
//   sigpipe               write "sigpipe default" or "sigpipe changed"
//   sleep:MS              sleep MS milliseconds
//   exit:CODE             exit with CODE
//   kill:SIGNAL           send itself SIGNAL
//   pid:FILE              write its process id and a line feed to FILE
//   ignore:SIGNAL         set SIGNAL's action to ignore (kept across exec)
//   exec                  execute the remaining arguments as a program
//                         (looked up on PATH), or exit 127
// Without exit, kill or exec it exits with 0.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      std::exit(120);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

void copy_stdin(bool keep) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      return;
    }
    if (keep) {
      write_all(STDOUT_FILENO, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
}

void write_lines(long count, long length) {
  std::string line(static_cast<std::size_t>(length > 0 ? length - 1 : 0), 'x');
  line += '\n';
  std::string block;
  for (long i = 0; i < count; ++i) {
    block += line;
    if (block.size() >= 64 * 1024) {
      write_all(STDOUT_FILENO, block);
      block.clear();
    }
  }
  write_all(STDOUT_FILENO, block);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t colon = arg.find(':');
    const std::string_view action = arg.substr(0, colon);
    const std::string value(colon == std::string_view::npos ? "" : arg.substr(colon + 1));
    if (action == "out" || action == "err") {
      write_all(action == "out" ? STDOUT_FILENO : STDERR_FILENO, decode(value));
    } else if (action == "echo" || action == "drain") {
      copy_stdin(action == "echo");
    } else if (action == "close-stdin") {
      close(STDIN_FILENO);
    } else if (action == "lines") {
      const std::size_t split = value.find(':');
      write_lines(std::stol(value.substr(0, split)), std::stol(value.substr(split + 1)));
    } else if (action == "interleave") {
      const long count = std::stol(value);
      for (long n = 0; n < count; ++n) {
        write_all(STDOUT_FILENO, "out " + std::to_string(n) + "\n");
        write_all(STDERR_FILENO, "err " + std::to_string(n) + "\n");
      }
    } else if (action == "sigpipe") {
      struct sigaction current {};
      sigaction(SIGPIPE, nullptr, &current);
      write_all(STDOUT_FILENO,
                current.sa_handler == SIG_DFL ? "sigpipe default\n" : "sigpipe changed\n");
    } else if (action == "sleep") {
      usleep(static_cast<useconds_t>(std::stol(value) * 1000));
    } else if (action == "exit") {
      return std::stoi(value);
    } else if (action == "kill") {
      kill(getpid(), std::stoi(value));
      pause();
    } else if (action == "pid") {
      const std::string line = std::to_string(getpid()) + "\n";
      const int fd = open(value.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        return 121;
      }
      write_all(fd, line);
      close(fd);
    } else if (action == "ignore") {
      signal(std::stoi(value), SIG_IGN);
    } else if (action == "exec") {
      if (i + 1 < argc) {
        execvp(argv[i + 1], argv + i + 1);
      }
      write_all(STDERR_FILENO, "runner_child: cannot execute the program\n");
      return 127;
    } else {
      write_all(STDERR_FILENO, "runner_child: unknown action\n");
      return 125;
    }
  }
  return 0;
}
