// Key-to-echo latency in a pseudo-terminal: the program and an editor side by side, each on an
// 80x25 pseudo-terminal of its own (TERM=xterm-256color). One key at a time is typed into the
// program's first question field and into the editor's buffer; the time from writing the key
// to reading the first output that holds it is the latency. After each key a Backspace takes
// it away again (not counted), so the line never grows, and the output is let settle before
// the next key. The two are measured in alternating rounds, so that both see the same load.
//
//   echo_latency ROUNDS KEYS PROGRAM SAMPLE_DIR [EDITOR]
//
// Prints p50, p99 and the maximum in milliseconds for each.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Pty {
 public:
  Pty(const std::vector<std::string>& argv, const std::string& directory) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
      std::perror("forkpty");
      std::exit(1);
    }
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("COLORTERM");
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(fd_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads what is there, waiting up to `limit` for the first bytes; returns what was read.
  std::string read_some(milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    std::string got;
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ += got;
    if (seen_.size() > 65536) seen_.erase(0, seen_.size() - 32768);
    return got;
  }

  // Waits until `text` has been written since the last call (or `limit` passes).
  bool wait_for(std::string_view text, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() >= end) return false;
      read_some(milliseconds(20));
    }
    seen_.clear();
    return true;
  }

  // Waits until nothing has been written for `quiet`.
  void settle(milliseconds quiet) {
    while (!read_some(quiet).empty()) {
    }
  }

  // Types `key` and returns the milliseconds until output holding it came back.
  double echo_time(char key) {
    const auto start = Clock::now();
    send(std::string_view(&key, 1));
    std::string got;
    while (got.find(key) == std::string::npos) {
      got += read_some(milliseconds(1000));
      if (Clock::now() - start > std::chrono::seconds(2)) return 2000;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string seen_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void one_round(Pty& pty, int keys, std::vector<double>& times) {
  for (int i = 0; i < keys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    times.push_back(pty.echo_time(key));
    pty.settle(milliseconds(3));
    pty.send("\x7f");
    pty.read_some(milliseconds(1000));
    pty.settle(milliseconds(3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ROUNDS KEYS PROGRAM SAMPLE_DIR [EDITOR]\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int keys = std::atoi(argv[2]);
  const std::string program = argv[3];
  const std::string sample = argv[4];
  const std::string editor = argc > 5 ? argv[5] : "";

  Pty ours({program}, sample);
  if (!ours.wait_for("Press 'J'", milliseconds(5000))) {
    std::fprintf(stderr, "the title never came\n");
    return 1;
  }
  ours.send("J");
  if (!ours.wait_for("Please Select A Number", milliseconds(5000))) {
    std::fprintf(stderr, "the menu never came\n");
    return 1;
  }
  ours.settle(milliseconds(200));
  ours.send("4\r");
  ours.read_some(milliseconds(2000));
  ours.settle(milliseconds(1500));  // the marker's second, then the first question page

  std::unique_ptr<Pty> theirs;
  char scratch[] = "/tmp/echo-latency-XXXXXX";
  if (!editor.empty()) {
    const int fd = mkstemp(scratch);
    if (fd >= 0) close(fd);
    theirs = std::make_unique<Pty>(
        std::vector<std::string>{editor, "--ignorercfiles", scratch}, "/tmp");
    theirs->read_some(milliseconds(2000));
    theirs->settle(milliseconds(500));
  }

  std::vector<double> our_times, their_times;
  for (int r = 0; r < rounds; ++r) {
    one_round(ours, keys, our_times);
    if (theirs) one_round(*theirs, keys, their_times);
  }
  theirs.reset();
  if (!editor.empty()) unlink(scratch);

  std::printf("%-8s %6s %8s %8s %8s\n", "", "keys", "p50 ms", "p99 ms", "max ms");
  const auto row = [](const char* name, const std::vector<double>& t) {
    std::printf("%-8s %6zu %8.3f %8.3f %8.3f\n", name, t.size(), percentile(t, 0.5),
                percentile(t, 0.99), percentile(t, 1.0));
  };
  row("talvik", our_times);
  if (!editor.empty()) row(editor.substr(editor.rfind('/') + 1).c_str(), their_times);
  return 0;
}
