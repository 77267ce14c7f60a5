// The outside-program runner: a child on a pseudo-terminal, libvterm as its screen, and the
// mirror of that screen into the TextScreen.
//
// The child is started with forkpty. Its slave terminal keeps the ordinary cooked settings (so
// that Ctrl+C typed by the operator interrupts the child through the line discipline), except
// that output processing is off: the bytes the child writes reach the emulator unchanged, and a
// bare LF only moves down, as it did on the PC console. A pipe whose write end closes on exec
// tells us whether the exec worked and, if not, why.
//
// The emulator starts with the cells and the cursor of the TextScreen (painted into it as
// ordinary output), then interprets everything the child writes. Each cell it reports as changed
// is copied back into the TextScreen; cells the child never touched keep exactly what they held.
#include "console/posix/outside_program.hpp"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "console/error.hpp"
#include "console/pc_colour.hpp"
#include "console/posix/emulator_guard.hpp"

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

struct Rgb {
  int r, g, b;
};

// The nearest of the first `count` PC colours to an RGB colour.
int nearest_pc_colour(Rgb c, int count) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t v = pc_colour::vga_rgb[static_cast<std::size_t>(i)];
    const Rgb p{static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF)};
    long d = 3L * (c.r - p.r) * (c.r - p.r) + 4L * (c.g - p.g) * (c.g - p.g) +
             2L * (c.b - p.b) * (c.b - p.b);
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// A PC colour (0 to `count` - 1) for an emulator colour that is not a default one.
int pc_colour_of(const VTermScreen* screen, VTermColor c, int count) {
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
    int idx = c.indexed.idx;
    return (pc_colour::pc_of(idx) + (idx & 8)) % count;
  }
  vterm_screen_convert_color_to_rgb(screen, &c);
  return nearest_pc_colour({c.rgb.red, c.rgb.green, c.rgb.blue}, count);
}

Cell cell_of(const VTermScreen* screen, const VTermScreenCell& vc) {
  Cell cell;
  std::uint32_t ch = vc.chars[0];
  if (ch == 0 || ch == 0xFFFFFFFFu) {
    cell.ch = ' ';  // never written, erased, or the right half of a wide character
  } else if (vc.width > 1) {
    cell.ch = '?';
  } else {
    cell.ch = cp437::from_unicode(static_cast<char32_t>(ch)).value_or('?');
  }
  int fg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg) ? 7 : pc_colour_of(screen, vc.fg, 16);
  int bg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg) ? 0 : pc_colour_of(screen, vc.bg, 8);
  // Bold is the bright foreground, also for the default colour (SGR 1 alone gives 15).
  if (vc.attrs.bold && fg < 8) fg += 8;
  if (vc.attrs.reverse) std::swap(fg, bg);
  cell.attr = static_cast<std::uint8_t>((vc.attrs.blink ? 0x80 : 0) | ((bg & 7) << 4) | fg);
  return cell;
}

void append_cup(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

// Output that reproduces the TextScreen's cells and cursor on a fresh emulator. A cursor in
// column 81 (a full row whose wrap is still to come) is made by writing the row's last cell
// again, which leaves the emulator with the same pending wrap.
std::string painting_of(const TextScreen& screen) {
  std::string out;
  out.reserve(rows * columns * 4);
  for (int r = 1; r <= rows; ++r) {
    append_cup(out, r, 1);
    int last_attr = -1;
    for (int c = 1; c <= columns; ++c) {
      const Cell& cell = screen.cell(r, c);
      if (cell.attr != last_attr) {
        out += pc_colour::sgr(cell.attr);
        last_attr = cell.attr;
      }
      utf8::append(out, cp437::glyph[cell.ch]);
    }
  }
  int row = std::clamp(screen.cursor_row(), 1, rows);
  int column = std::clamp(screen.cursor_column(), 1, columns + 1);
  if (column == columns + 1) {
    append_cup(out, row, columns);
    const Cell& cell = screen.cell(row, columns);
    out += pc_colour::sgr(cell.attr);
    utf8::append(out, cp437::glyph[cell.ch]);
  } else {
    append_cup(out, row, column);
  }
  out += "\x1b[0m";
  return out;
}

bool contains_slash(const std::string& s) { return s.find('/') != std::string::npos; }

// Where exec is to try the program: the name itself when it holds a slash, else every PATH
// entry in order (an empty entry is the current directory). Unlike execvp, a file that is no
// program is never handed to the shell.
std::vector<std::string> candidates_for(const std::string& program) {
  if (program.empty()) return {};
  if (contains_slash(program)) return {program};
  std::vector<std::string> out;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string full = dir.empty() ? "./" : std::string(dir) + "/";
    out.push_back(full + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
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
    if (vt_) vterm_free(vt_);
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
  void start_emulator();
  void start_child(const std::string& program, const std::vector<std::string>& arguments,
                   std::source_location where);
  void loop();
  void read_master();
  void read_input();
  void write_pending();
  void collect_replies();
  void mirror();
  void check_child();
  void recover_unread_input();
  int reap();

  static int on_damage(VTermRect rect, void* user);
  static int on_movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
  static int on_settermprop(VTermProp prop, VTermValue* value, void* user);
  static int on_bell(void* user);

  TextScreen& screen_;
  const OutsideProgramIo& io_;
  VTerm* vt_ = nullptr;
  EmulatorInputGuard guard_;  // the child's bytes, made safe for the emulator
  VTermScreen* vscreen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::bitset<rows * columns> damaged_;
  bool any_damage_ = false;
  bool cursor_moved_ = false;
  bool cursor_visible_ = true;
  VTermPos cursor_{0, 0};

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

int Run::on_damage(VTermRect rect, void* user) {
  auto* self = static_cast<Run*>(user);
  for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, rows); ++r) {
    for (int c = std::max(rect.start_col, 0); c < std::min(rect.end_col, columns); ++c) {
      self->damaged_.set(static_cast<std::size_t>(r * columns + c));
    }
  }
  self->any_damage_ = true;
  return 1;
}

int Run::on_movecursor(VTermPos pos, VTermPos, int visible, void* user) {
  auto* self = static_cast<Run*>(user);
  self->cursor_ = pos;
  self->cursor_visible_ = visible != 0;
  self->cursor_moved_ = true;
  return 1;
}

int Run::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<Run*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursor_visible_ = value->boolean != 0;
    self->cursor_moved_ = true;
  }
  return 1;
}

int Run::on_bell(void* user) {
  auto* self = static_cast<Run*>(user);
  if (self->io_.bell) self->io_.bell();
  return 1;
}

void Run::start_emulator() {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vscreen_ = vterm_obtain_screen(vt_);
  callbacks_.damage = &Run::on_damage;
  callbacks_.movecursor = &Run::on_movecursor;
  callbacks_.settermprop = &Run::on_settermprop;
  callbacks_.bell = &Run::on_bell;
  vterm_screen_set_callbacks(vscreen_, &callbacks_, this);
  vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
  vterm_screen_enable_altscreen(vscreen_, 1);
  vterm_screen_reset(vscreen_, 1);

  std::string paint = painting_of(screen_);
  vterm_input_write(vt_, paint.data(), paint.size());
  vterm_screen_flush_damage(vscreen_);
  // What we painted is what the TextScreen holds already: only the child's changes count.
  damaged_.reset();
  any_damage_ = false;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor_);
  cursor_visible_ = true;
  cursor_moved_ = true;
}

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

void Run::collect_replies() {
  char buf[256];
  std::size_t n;
  while ((n = vterm_output_read(vt_, buf, sizeof buf)) > 0) pending_.append(buf, n);
}

void Run::read_master() {
  char buf[65536];
  // A bounded amount per turn, so that a child that writes without pause is still mirrored.
  for (int turns = 0; turns < 16; ++turns) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      const std::string_view safe = guard_.filter({buf, static_cast<std::size_t>(n)});
      vterm_input_write(vt_, safe.data(), safe.size());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    master_closed_ = true;  // EIO on Linux (0 elsewhere): nobody holds the slave any more
    break;
  }
  collect_replies();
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

void Run::mirror() {
  if (any_damage_) {
    VTermScreenCell vc;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (!damaged_.test(static_cast<std::size_t>(r * columns + c))) continue;
        if (vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc)) {
          screen_.set_cell(r + 1, c + 1, cell_of(vscreen_, vc));
        }
      }
    }
    damaged_.reset();
    any_damage_ = false;
  }
  if (cursor_moved_) {
    screen_.set_cursor(std::clamp(cursor_.row, 0, rows - 1) + 1,
                       std::clamp(cursor_.col, 0, columns - 1) + 1);
    screen_.set_cursor_shape(cursor_visible_ ? CursorShape::outside_program
                                             : CursorShape::hidden);
    cursor_moved_ = false;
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

    bool show = any_damage_ || cursor_moved_;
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
  vterm_screen_flush_damage(vscreen_);
  kill(-pid_, SIGKILL);
  int status = exit_status_of(reap());

  cursor_moved_ = true;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor_);
  mirror();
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
