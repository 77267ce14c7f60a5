#include "console/posix/terminal.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/posix/ending_signals.hpp"

namespace talvik {

namespace {

Time monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class MonotonicClock : public Clock {
 public:
  Time now() override { return monotonic_now(); }
};

// The signals the session takes over while it holds the terminal: every one whose default
// action ends the process (the real-time ones included) ends it only after the terminal has
// been given back. Of those, SIGPIPE and SIGXFSZ are ignored instead: a write to a closed
// pipe then fails with EPIPE and one past the file size limit with EFBIG, which the writer
// reports as it reports any failing write, with the old file intact.
constexpr std::array<int, 7> crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                              SIGABRT, SIGSYS, SIGTRAP};
constexpr std::array<int, 2> ignored_signals = {SIGPIPE, SIGXFSZ};

// Never destroyed: the exit handlers that give the terminal back run after the static
// objects made since they were registered are gone, and they block these signals.
const std::vector<int>& handled_signals() {
  static const std::vector<int>& all = *new std::vector<int>([] {
    std::vector<int> v = {SIGINT, SIGTSTP, SIGCONT, SIGWINCH};
    v.insert(v.end(), ignored_signals.begin(), ignored_signals.end());
    v.insert(v.end(), crash_signals.begin(), crash_signals.end());
    v.insert(v.end(), ending_signals().begin(), ending_signals().end());
    return v;
  }());
  return all;
}

}  // namespace

long OutputChannel::write_some(const char* bytes, std::size_t size) const noexcept {
  switch (kind_) {
    case Kind::socket:
      return ::send(fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Kind::nonblocking:
      return ::write(fd_, bytes, size);
    case Kind::pipe:
      // Once poll() has said so, a pipe takes PIPE_BUF bytes without waiting.
      return ::write(fd_, bytes, std::min<std::size_t>(size, PIPE_BUF));
    case Kind::blocking:
      break;
  }
  return ::write(fd_, bytes, size);
}

OutputChannel OutputChannel::for_connection(int fd) {
  OutputChannel out;
  out.fd_ = fd;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return out;
  if (S_ISSOCK(st.st_mode)) {
    out.kind_ = Kind::socket;
  } else if (isatty(fd) == 1) {
    // A description of the terminal of its own, without waits, so that the one shared with
    // whoever started the program keeps its flags.
    const char* name = ttyname(fd);
    const int own = name != nullptr ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)
                                    : -1;
    const int moved = own >= 0 && own < 3 ? fcntl(own, F_DUPFD_CLOEXEC, 3) : own;
    if (moved != own) ::close(own);
    if (moved >= 0) {
      out.fd_ = moved;
      out.kind_ = Kind::nonblocking;
    }
  } else if (S_ISFIFO(st.st_mode)) {
    out.kind_ = Kind::pipe;
  } else if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
    out.kind_ = Kind::nonblocking;
  }
  return out;
}

bool write_within(const OutputChannel& out, std::string_view bytes, Time stall_limit,
                  Clock& clock) {
  Time last_progress = clock.now();
  while (!bytes.empty()) {
    if (out.kind() != OutputChannel::Kind::blocking) {
      const Time now = clock.now();
      const Time stalled = now - last_progress;
      if (stalled >= stall_limit) return false;
      // Waited for in short steps, so that the limit is looked at on the clock it is given in.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit - stalled);
      pollfd w{out.fd(), POLLOUT, 0};
      const int ready = poll(&w, 1, static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 100)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      if ((w.revents & (POLLERR | POLLNVAL)) != 0) return false;
      if ((w.revents & POLLOUT) == 0 && (w.revents & POLLHUP) != 0) return false;
    }
    const ssize_t n = out.write_some(bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) continue;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    last_progress = clock.now();
  }
  return true;
}

namespace {

// A byte string that a signal handler may send: written whole into the buffer that is not in
// use, then published by switching the index, so that a handler never sees half of one.
class SignalSafeString {
 public:
  void set(std::string_view bytes) {
    const int next = 1 - index_.load();
    const std::size_t n = std::min(bytes.size(), buffers_[next].size());
    std::memcpy(buffers_[next].data(), bytes.data(), n);
    lengths_[next] = n;
    index_.store(next);
  }
  // Never waits longer than `budget_ms` in all (shared by the calls of one way out) for a
  // terminal or a caller that does not read: what it will not take is dropped.
  void write_to(const OutputChannel& out, int& budget_ms) const noexcept {
    const int i = index_.load();
    const char* p = buffers_[i].data();
    std::size_t left = lengths_[i];
    while (left > 0) {
      {
        pollfd w{out.fd(), POLLOUT, 0};
        const int wait = budget_ms > 0 ? std::min(budget_ms, 50) : 0;
        const int ready = poll(&w, 1, wait);
        if (ready <= 0) {
          if (ready < 0 && errno == EINTR) continue;
          budget_ms -= wait;
          if (budget_ms <= 0) return;
          continue;
        }
      }
      const ssize_t n = out.write_some(p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (budget_ms <= 0) return;
        budget_ms -= 10;
        continue;
      }
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::array<std::array<char, 2048>, 2> buffers_{};
  std::array<std::size_t, 2> lengths_{};
  std::atomic<int> index_{0};
};

// Everything the signal handlers touch. Only lock-free atomics, plain data that is written
// before the handlers are installed, and the two prebuilt strings.
struct SignalState {
  std::atomic<TerminalSession*> session{nullptr};
  std::atomic<bool> holding{false};  // raw mode and the modes are in force now
  int mode_fd = -1;                  // where tcsetattr goes
  OutputChannel output;              // where the strings go
  termios found{};
  termios raw{};
  SignalSafeString leave;  // every borrowed mode given back, latest first
  SignalSafeString enter;  // every borrowed mode taken again, in order
  SignalSafeString cursor_return;  // where the cursor belongs, after the modes
  int pipe_read = -1;
  int pipe_write = -1;
  std::atomic<bool> resized{false};
  std::atomic<bool> resumed{false};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> poked{false};  // a byte went into the pipe since it was last drained
  std::atomic<void (*)() noexcept> fatal_hook{nullptr};
  std::array<struct sigaction, NSIG> previous{};  // by signal number
};

SignalState state;

void poke() noexcept {
  if (state.pipe_write >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(state.pipe_write, &byte, 1);
    state.poked.store(true);
  }
}

// How long a signal's way out waits in all for a terminal or a caller that takes nothing.
constexpr int signal_write_budget_ms = 300;

// The terminal as found, from inside a signal handler: the strings, then the mode.
void leave_now() noexcept {
  if (!state.holding.exchange(false)) return;
  int budget = signal_write_budget_ms;
  state.leave.write_to(state.output, budget);
  state.cursor_return.write_to(state.output, budget);
  if (state.mode_fd >= 0) tcsetattr(state.mode_fd, TCSANOW, &state.found);
}

void take_again_now() noexcept {
  if (state.mode_fd >= 0) tcsetattr(state.mode_fd, TCSANOW, &state.raw);
  int budget = signal_write_budget_ms;
  state.enter.write_to(state.output, budget);
  state.holding.store(true);
}

void default_action(int sig) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Still blocked while this handler runs: the signal is delivered, with its default action,
  // the moment the handler returns. A fault that came from an instruction simply comes again.
  raise(sig);
}

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  leave_now();
  if (auto hook = state.fatal_hook.load()) hook();
  default_action(sig);
  errno = saved_errno;
}

void on_interrupt(int) {
  const int saved_errno = errno;
  state.interrupted.store(true);
  poke();
  errno = saved_errno;
}

void on_window_change(int) {
  const int saved_errno = errno;
  state.resized.store(true);
  poke();
  errno = saved_errno;
}

void on_stop_request(int) {
  const int saved_errno = errno;
  const bool was_holding = state.holding.load();
  leave_now();
  raise(SIGSTOP);
  // Continued.
  if (was_holding) {
    take_again_now();
    state.resumed.store(true);
    poke();
  }
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  // Continued after a stop that did not come through SIGTSTP: whatever ran meanwhile may
  // have changed the mode and the screen.
  if (state.holding.load()) {
    if (state.mode_fd >= 0) tcsetattr(state.mode_fd, TCSANOW, &state.raw);
    state.resumed.store(true);
    poke();
  }
  errno = saved_errno;
}

// Holds back the signals the session handles for the life of the object.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigemptyset(&all);
    for (int sig : handled_signals()) sigaddset(&all, sig);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool is_one_of(int sig, const auto& list) {
  for (int s : list) {
    if (s == sig) return true;
  }
  return false;
}

// A stack of its own for the crash handlers, so that even a stack overflow restores.
alignas(16) std::array<char, 64 * 1024> alternate_stack;

std::terminate_handler previous_terminate = nullptr;
bool process_hooks_installed = false;

void restore_current_session() noexcept {
  if (TerminalSession* s = state.session.load()) {
    try {
      s->restore();
    } catch (...) {
      leave_now();
    }
  }
}

void on_terminate() {
  restore_current_session();
  if (previous_terminate) previous_terminate();
  std::abort();
}

void install_process_hooks() {
  if (process_hooks_installed) return;
  process_hooks_installed = true;
  std::atexit(restore_current_session);
  previous_terminate = std::set_terminate(on_terminate);
  stack_t ss{};
  ss.ss_sp = alternate_stack.data();
  ss.ss_size = alternate_stack.size();
  sigaltstack(&ss, nullptr);
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TerminalSession::TerminalSession(TerminalStreams streams) : streams_(std::move(streams)) {
  if (streams_.connection) {
    // The caller's connection is the terminal, both ways, whatever it is.
    if (streams_.input < 0 || streams_.output < 0) return;
    terminal_in_ = streams_.input;
    terminal_out_ = streams_.output;
    stream_ = isatty(streams_.input) != 1;
    streams_are_terminal_ = true;
    return;
  }
  const bool in_tty = streams_.input >= 0 && isatty(streams_.input) == 1;
  const bool out_tty = streams_.output >= 0 && isatty(streams_.output) == 1;
  streams_are_terminal_ = in_tty && out_tty;
  input_redirected_ = !in_tty;
  if (!streams_are_terminal_ && !streams_.tty_path.empty()) {
    opened_tty_ = ::open(streams_.tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened_tty_ >= 0 && isatty(opened_tty_) != 1) {
      ::close(opened_tty_);
      opened_tty_ = -1;
    }
  }
  // Keys are read from standard input when it is the terminal; the screen goes to standard
  // output when that is the terminal. Whatever is missing comes from /dev/tty, and failing
  // that from the other standard stream (a terminal descriptor is normally open both ways).
  if (in_tty) {
    terminal_in_ = streams_.input;
  } else if (opened_tty_ >= 0) {
    terminal_in_ = opened_tty_;
  } else if (out_tty) {
    terminal_in_ = streams_.output;
  }
  if (out_tty) {
    terminal_out_ = streams_.output;
  } else if (opened_tty_ >= 0) {
    terminal_out_ = opened_tty_;
  } else if (in_tty) {
    terminal_out_ = streams_.input;
  }
  if (terminal_in_ < 0 || terminal_out_ < 0) terminal_in_ = terminal_out_ = -1;
}

TerminalSession::~TerminalSession() {
  restore();
  if (state.session.load() == this) {
    state.output = OutputChannel();
    if (state.pipe_read >= 0) ::close(state.pipe_read);
    if (state.pipe_write >= 0) ::close(state.pipe_write);
    state.pipe_read = state.pipe_write = -1;
    state.session.store(nullptr);
  }
  if (opened_tty_ >= 0) ::close(opened_tty_);
  if (own_output_fd_ >= 0) ::close(own_output_fd_);
}

TerminalSession* TerminalSession::current() { return state.session.load(); }

void TerminalSession::set_fatal_signal_hook(void (*hook)() noexcept) {
  state.fatal_hook.store(hook);
}

int TerminalSession::wake_fd() const {
  return state.session.load() == this ? state.pipe_read : -1;
}

void TerminalSession::enter_raw_mode() {
  if (raw_ || restored_) return;
  TerminalSession* expected = nullptr;
  if (!state.session.compare_exchange_strong(expected, this) && expected != this) {
    // Another session holds the terminal already; this one stays out of its way.
    terminal_in_ = terminal_out_ = -1;
    return;
  }
  int fds[2];
  if (state.pipe_read < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Never under the number of a standard stream that happens to be closed: the program
    // would read its own pipe as keys, or write its screen into it.
    for (int& fd : fds) {
      if (fd >= 3) continue;
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
    if (fds[0] >= 0 && fds[1] >= 0) {
      state.pipe_read = fds[0];
      state.pipe_write = fds[1];
    } else {
      if (fds[0] >= 0) ::close(fds[0]);
      if (fds[1] >= 0) ::close(fds[1]);
    }
  }
  if (stream_) {
    // A pipe or a socket: raw by nature, no mode to find or give back; only the modes
    // borrowed by escape sequences are given back on the way out. A write to a caller who
    // has gone fails with EPIPE instead of ending the program with a signal.
    state.mode_fd = -1;
    take_connection_output();
    state.output = output_;
    rebuild_emergency_strings();
    install_process_hooks();
    install_handlers();
    signal(SIGPIPE, SIG_IGN);
    raw_ = true;
    state.holding.store(true);
    return;
  }
  if (!headless() && tcgetattr(terminal_in_, &found_) != 0) {
    terminal_in_ = terminal_out_ = -1;
  }
  if (headless()) {
    // Nothing to change; SIGINT from outside still becomes a Break request.
    install_handlers();
    return;
  }
  raw_mode_ = found_;
  cfmakeraw(&raw_mode_);
  raw_mode_.c_cc[VMIN] = 1;
  raw_mode_.c_cc[VTIME] = 0;
  state.mode_fd = terminal_in_;
  if (connection()) take_connection_output();
  state.output = connection() ? output_ : OutputChannel(terminal_out_);
  state.found = found_;
  state.raw = raw_mode_;
  rebuild_emergency_strings();
  install_process_hooks();
  install_handlers();
  tcsetattr(terminal_in_, TCSANOW, &raw_mode_);
  raw_ = true;
  state.holding.store(true);
}

void TerminalSession::install_handlers() {
  if (handlers_installed_) return;
  handlers_installed_ = true;
  for (const int sig : handled_signals()) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sig == SIGINT) {
      sa.sa_handler = on_interrupt;
    } else if (sig == SIGWINCH) {
      sa.sa_handler = on_window_change;
    } else if (sig == SIGTSTP) {
      sa.sa_handler = on_stop_request;
    } else if (sig == SIGCONT) {
      sa.sa_handler = on_continue;
    } else if (is_one_of(sig, ignored_signals)) {
      sa.sa_handler = SIG_IGN;
    } else {
      sa.sa_handler = on_ending_signal;
      if (is_one_of(sig, crash_signals)) sa.sa_flags |= SA_ONSTACK;
    }
    struct sigaction& previous = state.previous[static_cast<std::size_t>(sig)];
    sigaction(sig, &sa, &previous);
    // A signal the caller chose to ignore stays ignored (a shell's background job ignores
    // SIGINT and SIGQUIT): only the terminal handling of the others is added.
    if (previous.sa_handler == SIG_IGN && !is_one_of(sig, crash_signals) &&
        sig != SIGWINCH && sig != SIGCONT) {
      sigaction(sig, &previous, nullptr);
    }
  }
}

void TerminalSession::uninstall_handlers() {
  if (!handlers_installed_) return;
  handlers_installed_ = false;
  for (const int sig : handled_signals()) {
    sigaction(sig, &state.previous[static_cast<std::size_t>(sig)], nullptr);
  }
}

void TerminalSession::probe(const std::function<bool(std::string_view, Time)>& feed,
                            Time limit, std::string_view more_queries) {
  if (headless() || !raw_) return;
  // Kitty keyboard flags, synchronized output, the others, the cursor position, and DA1 last:
  // every terminal answers DA1, so its reply ends the wait for the others.
  write("\x1b[?u\x1b[?2026$p" + std::string(more_queries) + "\x1b[6n\x1b[c");
  read_for(limit, feed);
}

void TerminalSession::read_for(Time limit,
                               const std::function<bool(std::string_view, Time)>& feed) {
  if (headless()) return;
  const Time deadline = monotonic_now() + limit;
  char buffer[512];
  for (;;) {
    const Time now = monotonic_now();
    if (now >= deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd p{terminal_in_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = read_input(buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // All of it was the protocol's (the codec took it out): nothing for the feed but the time.
      if (feed({}, monotonic_now())) return;
      continue;
    }
    if (n <= 0) return;
    if (feed(std::string_view(buffer, static_cast<std::size_t>(n)), monotonic_now())) return;
  }
}

void TerminalSession::borrow(std::string_view enter, std::string_view leave) {
  if (headless() || !raw_ || restored_) return;
  borrowed_.push_back({std::string(enter), std::string(leave)});
  rebuild_emergency_strings();
  write(enter);
}

void TerminalSession::give_back_mode(std::string_view enter) {
  if (headless() || !raw_ || restored_) return;
  // The mode is given back and left out of the signal paths' string in one step.
  SignalsHeld held;
  for (auto& b : borrowed_) {
    if (b.enter != enter || b.given_back) continue;
    b.given_back = true;
    rebuild_emergency_strings();
    if (state.holding.load()) write(b.leave);
    return;
  }
}

void TerminalSession::take_mode_again(std::string_view enter) {
  if (headless() || !raw_ || restored_) return;
  SignalsHeld held;
  for (auto& b : borrowed_) {
    if (b.enter != enter || !b.given_back) continue;
    b.given_back = false;
    rebuild_emergency_strings();
    if (state.holding.load()) write(b.enter);
    return;
  }
}

void TerminalSession::rebuild_emergency_strings() {
  std::string leave;
  std::string enter;
  for (auto it = borrowed_.rbegin(); it != borrowed_.rend(); ++it) {
    if (!it->given_back) leave += it->leave;
  }
  for (const auto& b : borrowed_) {
    if (!b.given_back) enter += b.enter;
  }
  // A signal may come while a sequence is half written: CAN (0x18) ends whatever sequence the
  // terminal is in the middle of, so that the first mode given back is not swallowed by it.
  state.leave.set("\x18" + leave);
  state.enter.set(enter);
}

void TerminalSession::release() {
  if (headless() || !raw_ || restored_) return;
  if (!state.holding.exchange(false)) return;
  std::string leave;
  for (auto it = borrowed_.rbegin(); it != borrowed_.rend(); ++it) {
    if (!it->given_back) leave += it->leave;
  }
  write(leave);
  if (!stream_) tcsetattr(terminal_in_, TCSANOW, &found_);
}

void TerminalSession::reacquire() {
  if (headless() || !raw_ || restored_) return;
  if (state.holding.load()) return;
  if (!stream_) tcsetattr(terminal_in_, TCSANOW, &raw_mode_);
  std::string enter;
  for (const auto& b : borrowed_) {
    if (!b.given_back) enter += b.enter;
  }
  write(enter);
  state.holding.store(true);
}

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  // No signal of ours may run half-way through giving the terminal back.
  std::optional<SignalsHeld> held(std::in_place);
  if (raw_ && state.holding.exchange(false)) {
    std::string bytes;
    if (last_words_) {
      try {
        bytes = last_words_();
      } catch (...) {
        bytes.clear();
      }
    }
    for (auto it = borrowed_.rbegin(); it != borrowed_.rend(); ++it) {
      if (!it->given_back) bytes += it->leave;
    }
    write(bytes);
    // TCSANOW: draining could wait for ever on a terminal that no longer reads.
    if (!stream_) tcsetattr(terminal_in_, TCSANOW, &found_);
  }
  uninstall_handlers();
  // Signals that came while blocked are dropped with our handlers gone only if they were
  // ours to take; the dispositions found at start decide what they do now.
  held.reset();
}

void TerminalSession::set_cursor_return(std::string_view bytes) { state.cursor_return.set(bytes); }

TerminalSize TerminalSession::size() const {
  if (headless()) return {};
  if (reported_size_) return *reported_size_;
  if (stream_) return {};
  winsize ws{};
  if (ioctl(terminal_out_, TIOCGWINSZ, &ws) != 0 && ioctl(terminal_in_, TIOCGWINSZ, &ws) != 0) {
    return {};
  }
  return {ws.ws_row, ws.ws_col};
}

TerminalSession::Events TerminalSession::take_events() {
  Events e;
  if (state.session.load() != this) return e;
  // The pipe is read only when a handler wrote to it: an empty read on every look for keys
  // would cost a system call each time.
  if (state.pipe_read >= 0 && state.poked.exchange(false)) {
    char drain[64];
    while (::read(state.pipe_read, drain, sizeof drain) > 0) {
    }
  }
  e.resized = state.resized.exchange(false);
  e.resumed = state.resumed.exchange(false);
  e.interrupted = state.interrupted.exchange(false);
  return e;
}

void TerminalSession::take_connection_output() {
  if (output_.fd() >= 0) return;
  output_ = OutputChannel::for_connection(terminal_out_);
  if (output_.fd() != terminal_out_) own_output_fd_ = output_.fd();
}

bool TerminalSession::send_out(std::string_view bytes) const {
  if (!connection() || output_.fd() < 0) return write_all(terminal_out_, bytes);
  static MonotonicClock monotonic;
  return write_within(output_, bytes, stall_limit_,
                      stall_clock_ != nullptr ? *stall_clock_ : monotonic);
}

void TerminalSession::write(std::string_view bytes) const {
  if (terminal_out_ < 0 || bytes.empty() || hung_up_) return;
  bool written;
  if (codec_ != nullptr) {
    std::string encoded;
    codec_->encode(bytes, encoded);
    written = send_out(encoded);
  } else {
    written = send_out(bytes);
  }
  if (!written && connection()) hung_up_ = true;
}

void TerminalSession::write_protocol(std::string_view bytes) const {
  if (terminal_out_ < 0 || bytes.empty() || hung_up_) return;
  if (!send_out(bytes) && connection()) hung_up_ = true;
}

long TerminalSession::read_input(char* buffer, std::size_t size) {
  if (terminal_in_ < 0) return 0;
  const ssize_t n = ::read(terminal_in_, buffer, size);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      if (connection()) hung_up_ = true;
    }
    return n;
  }
  if (codec_ == nullptr) return n;
  std::string data;
  std::string reply;
  codec_->decode(std::string_view(buffer, static_cast<std::size_t>(n)), data, reply);
  if (!reply.empty() && !hung_up_ && !send_out(reply)) hung_up_ = true;
  if (const auto size = codec_->window_size()) report_size(*size);
  if (data.empty()) {
    errno = EAGAIN;
    return -1;
  }
  // The data is never longer than what was read: the codec only takes bytes out.
  std::memcpy(buffer, data.data(), std::min(data.size(), size));
  return static_cast<long>(std::min(data.size(), size));
}

void TerminalSession::report_size(TerminalSize size) {
  if (reported_size_ && *reported_size_ == size) return;
  reported_size_ = size;
  if (state.session.load() == this) {
    state.resized.store(true);
    poke();
  }
}

}  // namespace talvik
