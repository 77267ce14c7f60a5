// The outside-program runner: a child on a pseudo-terminal, and its screen mirrored into the
// TextScreen (screen_mirror.hpp).
//
// The child is started with forkpty. Its slave terminal keeps the ordinary cooked settings (so
// that Ctrl+C typed by the operator interrupts the child through the line discipline), except
// that output processing is off: the bytes the child writes reach the emulator unchanged, and a
// bare LF only moves down, as it did on the PC console. A pipe whose write end closes on exec
// tells us whether the exec worked and, if not, why.
#include "console/posix/outside_program.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "console/error.hpp"
#include "console/file_lookup.hpp"
#include "console/posix/screen_mirror.hpp"

extern char** environ;

namespace talvik {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The child being run now, for kill_running_program. Set only while it has not been reaped, so
// that its number cannot have been given to another process.
std::atomic<pid_t> running_program{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int rows = TextScreen::rows;
constexpr int columns = TextScreen::columns;
constexpr milliseconds refresh_interval{16};
constexpr milliseconds child_check_interval{20};

bool contains_slash(const std::string& s) { return s.find('/') != std::string::npos; }

// Where exec is to try the program: the name itself when it holds a slash, else every PATH
// entry in order (an empty entry is the current directory). Unlike execvp, a file that is no
// program is never handed to the shell.
std::vector<std::string> candidates_for(const std::string& program) {
  if (program.empty()) return {};
  if (contains_slash(program)) return {program};
  const char* path = std::getenv("PATH");
  return path_candidates(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

// The child's environment: ours, with TERM naming the emulator and no LINES or COLUMNS (the
// size comes from the pseudo-terminal).
std::vector<std::string> environment_for_child() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("TERM=") || entry.starts_with("LINES=") ||
        entry.starts_with("COLUMNS=")) {
      continue;
    }
    out.emplace_back(entry);
  }
  out.emplace_back("TERM=xterm-256color");
  return out;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const std::vector<std::string>& candidates, char* const argv[],
                             char* const envp[], int error_pipe, int standard_input) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  termios t;
  if (tcgetattr(STDOUT_FILENO, &t) == 0) {
    t.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(STDOUT_FILENO, TCSANOW, &t);
  }
  if (standard_input >= 0) dup2(standard_input, STDIN_FILENO);
  // Descriptors of ours that lack FD_CLOEXEC must not reach the program either.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  int reason = ENOENT;
  for (const std::string& path : candidates) {
    execve(path.c_str(), argv, envp);
    int e = errno;
    // As execvp does: a missing or unreachable entry sends us on to the next one, remembering
    // that some file was there but could not be run.
    if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG) continue;
    reason = e;
    if (e != EACCES) break;
  }
  ssize_t ignored = write(error_pipe, &reason, sizeof reason);
  (void)ignored;
  _exit(127);
}

std::uint16_t error_number_for_start(int posix_error) {
  return (posix_error == ENOMEM || posix_error == EAGAIN) ? error::out_of_memory
                                                          : error::illegal_function_call;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Everything one run holds; the destructor gives it all back on every path.
class Run {
 public:
  Run(TextScreen& screen, const OutsideProgramIo& io) : screen_(screen), io_(io) {}
  ~Run() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      reap();
    }
    if (master_ >= 0) close(master_);
    if (handed_over_ && io_.take_back) {
      try {
        io_.take_back();
      } catch (...) {
        // Taking the terminal back is best effort on a path that is already failing.
      }
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int execute(const std::string& program, const std::vector<std::string>& arguments,
              std::source_location where);

 private:
  void start_emulator() { mirror_.emplace(screen_, io_.bell); }
  void start_child(const std::string& program, const std::vector<std::string>& arguments,
                   std::source_location where);
  void loop();
  void read_master();
  void read_input();
  void write_pending();
  void mirror() { mirror_->copy(); }
  void check_child();
  void recover_unread_input();
  int reap();

  TextScreen& screen_;
  const OutsideProgramIo& io_;
  std::optional<ScreenMirror> mirror_;  // the child's screen

  pid_t pid_ = -1;
  bool exited_ = false;  // seen ended, not yet reaped
  bool reaped_ = false;
  int status_ = 0;
  int master_ = -1;
  bool master_closed_ = false;  // nobody holds the slave side any more
  int input_fd_ = -1;
  std::string pending_;  // bytes for the child's keyboard
  bool handed_over_ = false;
};

void Run::start_child(const std::string& program, const std::vector<std::string>& arguments,
                      std::source_location where) {
  std::vector<std::string> candidates = candidates_for(program);
  if (candidates.empty()) fail(error::illegal_function_call, where);
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(args);
  std::vector<std::string> env = environment_for_child();
  std::vector<char*> envp = pointers_to(env);

  // The child's own standard input, when it is not the terminal: forkpty puts the slave on
  // descriptors 0 to 2, so a copy above them is kept for the child to take back.
  int standard_input = -1;
  if (io_.child_input_fd >= 0) {
    standard_input = fcntl(io_.child_input_fd, F_DUPFD_CLOEXEC, 3);
    if (standard_input < 0) fail(error_number_for_start(errno), where);
  }
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    if (standard_input >= 0) close(standard_input);
    fail(error_number_for_start(e), where);
  }

  if (io_.hand_over) io_.hand_over();
  handed_over_ = true;

  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = columns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) exec_child(candidates, argv.data(), envp.data(), error_pipe[1], standard_input);
  int fork_error = errno;
  close(error_pipe[1]);
  if (standard_input >= 0) close(standard_input);
  if (pid < 0) {
    close(error_pipe[0]);
    fail(error_number_for_start(fork_error), where);
  }
  pid_ = pid;
  master_ = master;
  running_program.store(pid);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  int reason = 0;
  ssize_t n;
  do {
    n = read(error_pipe[0], &reason, sizeof reason);
  } while (n < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof reason)) {
    reap();
    fail(error_number_for_start(reason), where);
  }
}

int Run::reap() {
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status : 0;
  reaped_ = true;
  running_program.store(0);
  return status_;
}

// Notices the end of the child without reaping it, so that its process group number stays
// reserved until the group's stragglers have been killed.
void Run::check_child() {
  if (exited_) return;
  siginfo_t info{};
  int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if ((r == 0 && info.si_pid == pid_) || (r < 0 && errno == ECHILD)) exited_ = true;
}

// The keys the child left in its terminal's input queue. The queue is reached through a
// descriptor of our own on the slave side; switching it to non-canonical input makes a line
// not yet ended readable as well. The line discipline has already turned the CR of Enter into
// LF on the way in; it is turned back.
void Run::recover_unread_input() {
  if (!io_.unread_input) return;
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return;
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return;
  std::string unread;
  termios t;
  if (tcgetattr(slave, &t) == 0) {
    const bool cr_to_lf = (t.c_iflag & ICRNL) != 0;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &t) == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(slave, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) unread.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (cr_to_lf) std::replace(unread.begin(), unread.end(), '\n', '\r');
  }
  close(slave);
  if (!unread.empty()) io_.unread_input(unread);
}

void Run::read_master() {
  char buf[65536];
  // A bounded amount per turn, so that a child that writes without pause is still mirrored.
  for (int turns = 0; turns < 16; ++turns) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      mirror_->write({buf, static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    master_closed_ = true;  // EIO on Linux (0 elsewhere): nobody holds the slave any more
    break;
  }
  mirror_->take_replies(pending_);
}

void Run::read_input() {
  char buf[4096];
  ssize_t n = io_.read_input ? io_.read_input(buf, sizeof buf) : read(input_fd_, buf, sizeof buf);
  if (n > 0) {
    pending_.append(buf, static_cast<std::size_t>(n));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  input_fd_ = -1;
  if (io_.kill_at_end_of_input) {
    kill(-pid_, SIGKILL);
    return;
  }
  if (n < 0) return;  // unreadable: nothing more comes from it
  // The input has ended: the child reading it sees an end of file once.
  termios t;
  char eof = 0x04;
  if (tcgetattr(master_, &t) == 0 && t.c_cc[VEOF] != 0) eof = static_cast<char>(t.c_cc[VEOF]);
  pending_ += eof;
}

void Run::write_pending() {
  while (!pending_.empty()) {
    ssize_t n = write(master_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    pending_.clear();  // the terminal is gone: nobody would read these keys
    return;
  }
}

void Run::loop() {
  input_fd_ = io_.input_fd;
  auto last_refresh = Clock::now() - refresh_interval;
  Clock::time_point ended_at{};
  Clock::time_point last_output = Clock::now();
  bool ended_from_outside = false;
  while (true) {
    auto now = Clock::now();
    if (!exited_ && !ended_from_outside && io_.should_end && io_.should_end()) {
      kill(-pid_, SIGKILL);
      ended_from_outside = true;
    }
    if (!exited_) {
      check_child();
      if (exited_) {
        // Its last output may still be on its way: the quiet period counts from here.
        ended_at = now;
        last_output = now;
      }
    }
    if (exited_) {
      if (master_closed_) break;
      if (now - last_output >= io_.quiet_period || now - ended_at >= io_.longest_drain) break;
    }

    bool show = mirror_->changed();
    if (show && now - last_refresh >= refresh_interval) {
      mirror();
      if (io_.refresh) io_.refresh();
      last_refresh = now;
      show = false;
    }

    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    int master_slot = -1, input_slot = -1;
    if (!master_closed_) {
      master_slot = static_cast<int>(count);
      fds[count++] = {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    }
    if (input_fd_ >= 0 && !exited_) {
      input_slot = static_cast<int>(count);
      fds[count++] = {input_fd_, POLLIN, 0};
    }
    auto wait = std::chrono::duration_cast<milliseconds>(child_check_interval);
    if (show) {
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(
                                refresh_interval - (now - last_refresh)) + milliseconds(1));
    }
    if (exited_) {
      auto quiet_left = io_.quiet_period - (now - last_output);
      auto drain_left = io_.longest_drain - (now - ended_at);
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(
                                std::min(quiet_left, drain_left)) + milliseconds(1));
    }
    int r = poll(fds.data(), count, static_cast<int>(std::max<long>(wait.count(), 0)));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    now = Clock::now();
    if (master_slot >= 0) {
      short re = fds[static_cast<std::size_t>(master_slot)].revents;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        read_master();
        last_output = now;
      }
    }
    if (input_slot >= 0 && (fds[static_cast<std::size_t>(input_slot)].revents &
                            (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      read_input();
    }
    if (!master_closed_) write_pending();
  }
}

int Run::execute(const std::string& program, const std::vector<std::string>& arguments,
                 std::source_location where) {
  start_emulator();
  start_child(program, arguments, where);
  mirror();
  if (io_.refresh) io_.refresh();
  loop();

  // The last of the child's output, then whatever it left behind in its process group.
  if (!master_closed_) read_master();
  kill(-pid_, SIGKILL);
  int status = exit_status_of(reap());

  mirror_->copy_last();
  screen_.set_cursor_shape(CursorShape::hidden);
  if (screen_.cursor_row() == rows) screen_.line_end();
  recover_unread_input();
  close(master_);
  master_ = -1;
  handed_over_ = false;
  if (io_.take_back) io_.take_back();
  if (io_.refresh) io_.refresh();
  return status;
}

}  // namespace

OutsideProgram::OutsideProgram(TextScreen& screen) : screen_(screen) {}

OutsideProgram::~OutsideProgram() = default;

int OutsideProgram::run(const std::string& program, const std::vector<std::string>& arguments,
                        std::source_location where, const OutsideProgramIo& io) {
  Run run(screen_, io);
  return run.execute(program, arguments, where);
}

void OutsideProgram::kill_running_program() noexcept {
  pid_t pid = running_program.load();
  if (pid > 0) kill(-pid, SIGKILL);
}

}  // namespace talvik
