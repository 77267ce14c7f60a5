// The callers of the load run (bench/load_run.sh starts it): N callers at once, each on a
// connection of its own, typing a whole application at a human pace with random pauses, some
// hanging up at a random moment. Each caller's screen is kept by a terminal emulator (libvterm),
// so that a caller reacts to what it sees, as a person would.
//
//   load_callers --way telnet --port PORT --program PATH --server-pid PID --spool DIR [options]
//   load_callers --way ssh --port PORT --key FILE --known-hosts FILE --user NAME ... [options]
//   load_callers --free-port
//
// The telnet callers speak telnet themselves and name their terminal "ansi" (a BBS terminal:
// code page 437 bytes); the ssh callers run ssh on a pseudo-terminal of 80x25 with
// TERM=xterm-256color. Options: --callers N (50), --seed S, --hangups FRACTION (0.2),
// --wait SECONDS (20: how long all callers sit at the title, and then in the first field, while
// the program's processor time is measured), --slow (a slower pace).
//
// It prints one line per figure, "name: value", and exits 1 when an application was lost or
// torn, or a process of a call was left running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  std::string way;
  int port = 0;
  int callers = 50;
  unsigned seed = 1;
  double hangups = 0.2;
  int wait_seconds = 20;
  bool slow = false;
  std::string program;
  pid_t server_pid = 0;
  std::string spool;
  std::string key;
  std::string known_hosts;
  std::string user;
};

// --- Processes of the server --------------------------------------------------------------

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  double cpu_seconds = 0;
  long rss_kib = 0;
  std::string exe;
};

std::map<pid_t, ProcessInfo> all_processes() {
  std::map<pid_t, ProcessInfo> result;
  const long ticks = sysconf(_SC_CLK_TCK);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 22) continue;
    ProcessInfo p;
    p.pid = std::stoi(name);
    p.parent = std::stoi(fields[1]);
    p.cpu_seconds = double(std::stol(fields[11]) + std::stol(fields[12])) / double(ticks);
    // The scheduler's own count, in nanoseconds, where the kernel keeps it: the clock ticks
    // above are too coarse for a process that mostly sleeps.
    std::ifstream schedstat(entry.path() / "schedstat");
    if (long long on_cpu_ns = 0; schedstat >> on_cpu_ns) p.cpu_seconds = double(on_cpu_ns) / 1e9;
    p.rss_kib = std::stol(fields[21]) * (sysconf(_SC_PAGESIZE) / 1024);
    std::error_code unreadable;
    p.exe = fs::read_symlink(entry.path() / "exe", unreadable).string();
    result[p.pid] = p;
  }
  return result;
}

// The server's descendants (the server itself not counted).
std::vector<ProcessInfo> descendants(pid_t root) {
  const auto all = all_processes();
  std::set<pid_t> tree = {root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, p] : all) {
      if (!tree.count(pid) && tree.count(p.parent)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  std::vector<ProcessInfo> result;
  for (pid_t pid : tree) {
    if (pid != root && all.count(pid)) result.push_back(all.at(pid));
  }
  return result;
}

// The server's processes at one moment: the program's and all of them.
struct Snapshot {
  Clock::time_point when;
  std::map<pid_t, ProcessInfo> processes;
};

Snapshot snapshot_of(const Settings& s) {
  Snapshot snapshot;
  snapshot.when = Clock::now();
  for (const auto& p : descendants(s.server_pid)) snapshot.processes[p.pid] = p;
  return snapshot;
}

struct Measurement {
  int programs = 0;            // the program's processes that ran all through
  double program_cpu = 0;      // their processor seconds
  double all_cpu = 0;          // those of every process of the calls (the server's helpers too)
  double minutes = 0;
  double program_rss_kib = 0;  // mean resident memory of one program's process, at the end
  double call_rss_kib = 0;     // every process of the calls, per program
};

Measurement measure(const Settings& s, const Snapshot& from, const Snapshot& to) {
  Measurement m;
  m.minutes = std::chrono::duration<double>(to.when - from.when).count() / 60.0;
  long program_rss = 0;
  long all_rss = 0;
  for (const auto& [pid, after] : to.processes) {
    all_rss += after.rss_kib;
    const auto before = from.processes.find(pid);
    const bool through = before != from.processes.end();
    if (through) m.all_cpu += after.cpu_seconds - before->second.cpu_seconds;
    if (after.exe == s.program) {
      program_rss += after.rss_kib;
      if (through) {
        ++m.programs;
        m.program_cpu += after.cpu_seconds - before->second.cpu_seconds;
      }
    }
  }
  if (m.programs > 0) {
    m.program_rss_kib = double(program_rss) / m.programs;
    m.call_rss_kib = double(all_rss) / m.programs;
  }
  return m;
}

// --- One caller's connection and screen ---------------------------------------------------

class Connection {
 public:
  Connection(const Settings& s, int id) : telnet_(s.way == "telnet"), cp437_(telnet_) {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    if (telnet_) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(s.port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    } else {
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      const std::string port = std::to_string(s.port);
      const std::string known = "UserKnownHostsFile=" + s.known_hosts;
      const std::string target = s.user + "@127.0.0.1";
      std::vector<const char*> argv = {"/usr/bin/ssh", "-F", "/dev/null", "-q", "-tt", "-p",
                                       port.c_str(), "-i", s.key.c_str(), "-o",
                                       "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                                       "StrictHostKeyChecking=yes", "-o", known.c_str(), "-o",
                                       "GlobalKnownHostsFile=/dev/null", target.c_str(), nullptr};
      pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
      if (pid_ == 0) {
        setenv("TERM", "xterm-256color", 1);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
      }
      if (pid_ < 0) fd_ = -1;
    }
    (void)id;
  }
  ~Connection() {
    hang_up();
    vterm_free(vt_);
  }

  bool connected() const { return fd_ >= 0; }

  // Ends the call from the caller's side: the socket closed, or ssh's terminal gone.
  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      const auto deadline = Clock::now() + 5s;
      int status;
      while (::waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

  void send(std::string_view keys) {
    std::string bytes;
    for (char c : keys) {
      bytes += c;
      if (telnet_ && c == '\xFF') bytes += c;
      if (telnet_ && c == '\r') bytes += '\0';  // Enter as telnet clients send it
    }
    write_all(bytes);
  }

  // Reads what has come, for at most `limit`; false once the connection has ended.
  bool pump(std::chrono::milliseconds limit) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(limit.count()));
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[8192];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    std::string data = telnet_ ? from_telnet(std::string_view(buffer, std::size_t(n)))
                               : std::string(buffer, std::size_t(n));
    if (cp437_) {
      std::string utf8;
      for (unsigned char c : data) {
        if (c >= 0x80) talvik::utf8::append(utf8, talvik::cp437::glyph[c]);
        else if (c != 0) utf8 += char(c);
      }
      data = utf8;
    }
    vterm_input_write(vt_, data.data(), data.size());
    char reply[256];
    std::string replies;
    for (std::size_t r; (r = vterm_output_read(vt_, reply, sizeof reply)) > 0;) {
      replies.append(reply, r);
    }
    if (!replies.empty()) send(replies);
    return true;
  }

  // Waits until `condition` holds; false when the connection ends or `limit` passes first.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (!pump(std::min(left, std::chrono::milliseconds(50)))) return condition();
    }
    return true;
  }
  bool wait_for_text(std::string_view text, std::chrono::milliseconds limit) {
    return wait_until([&] { return screen_has(text); }, limit);
  }
  // Keeps reading for `duration` (the caller looks at the screen and thinks).
  bool idle(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return true;
      if (!pump(left)) return false;
    }
  }
  bool ended() const { return ended_; }

  std::string row(int r) const {
    std::string text;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
      talvik::utf8::append(text, cell.chars[0] == 0 ? U' ' : char32_t(cell.chars[0]));
    }
    return text;
  }
  bool screen_has(std::string_view text) const {
    for (int r = 1; r <= 25; ++r) {
      if (row(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
  char32_t cell(int r, int c) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
    return cell.chars[0];
  }
  std::pair<int, int> cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }

 private:
  void write_all(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{fd_, POLLOUT, 0};
          ::poll(&p, 1, 50);
          continue;
        }
        return;
      }
      bytes.remove_prefix(std::size_t(n));
    }
  }

  // Takes the telnet commands out of the data and answers them: the terminal type "ansi",
  // the window 80x25, binary both ways, the server's echo and no go-ahead.
  std::string from_telnet(std::string_view in) {
    std::string data;
    std::string answer;
    for (unsigned char c : in) {
      telnet_buffer_ += char(c);
      const auto& b = telnet_buffer_;
      const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
      if (at(0) != 0xFF) {
        data += b;
        telnet_buffer_.clear();
        continue;
      }
      if (b.size() < 2) continue;
      if (at(1) == 0xFF) {
        data += '\xFF';
      } else if (at(1) >= 0xFB && at(1) <= 0xFE) {  // WILL WONT DO DONT
        if (b.size() < 3) continue;
        const unsigned char option = at(2);
        if (at(1) == 0xFD) {  // DO
          const bool will = option == 0 || option == 3 || option == 24 || option == 31;
          answer += {'\xFF', char(will ? 0xFB : 0xFC), char(option)};
          if (option == 31) answer += std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9);
        } else if (at(1) == 0xFB) {  // WILL
          const bool accept = option == 0 || option == 1 || option == 3;
          answer += {'\xFF', char(accept ? 0xFD : 0xFE), char(option)};
        }
      } else if (at(1) == 0xFA) {  // SB ... IAC SE
        if (b.size() < 4 || at(b.size() - 2) != 0xFF || at(b.size() - 1) != 0xF0) continue;
        if (at(2) == 24 && at(3) == 1) {
          answer += std::string("\xFF\xFA\x18\x00", 4) + "ansi\xFF\xF0";
        }
      }
      telnet_buffer_.clear();
    }
    write_all(answer);
    return data;
  }

  bool telnet_;
  bool cp437_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string telnet_buffer_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// --- The callers --------------------------------------------------------------------------

std::vector<std::string> answers_of(int id) {
  const std::string n = std::to_string(id);
  return {"Caller" + n,   "Pat",         "03/04/1961",   n + " Harbour Road", "Port Anders",
          "ON",           "K0A 1B0",     "Node " + n + " BBS", "Lantern 2.1", "33600 v.34",
          "24 hours",     "CM,XA",       "Harbour 1.0",  "1:234/" + n,       "",
          "sysop" + n + "@light.example", "555-0100", "555-0199", "1"};
}

struct Results {
  std::mutex mutex;
  std::vector<double> echo_ms;
  int connected = 0;
  int reached_title = 0;
  int confirmed = 0;
  int hung_up = 0;
  int hung_up_after_y = 0;
  int completed = 0;
  int failed = 0;
  std::vector<std::string> failures;
  std::set<std::string> confirmed_names;
  std::set<std::string> maybe_names;  // hung up right after Y: complete or absent
};

// A barrier's completion: a function called once all have arrived.
struct Completion {
  std::function<void()>* function;
  void operator()() noexcept { (*function)(); }
};
using Barrier = std::barrier<Completion>;

struct Plan {
  int hang_up_at = -1;  // the key (counted from 0) before which the caller hangs up; -1 none
  bool hang_up_after_y = false;
};

void run_caller(const Settings& s, int id, Plan plan, Barrier& at_title, Barrier& in_field,
                Results& results) {
  std::mt19937 random(s.seed * 7919u + unsigned(id));
  auto pause = [&](int low, int high) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
  };
  const int key_low = s.slow ? 150 : 60;
  const int key_high = s.slow ? 400 : 220;
  // The caller's part in the two measurements: it arrives twice at each barrier (start and
  // end), and a caller that drops out before then is taken out of the count.
  struct Part {
    Barrier& barrier;
    int arrivals = 0;
    void arrive() {
      barrier.arrive_and_wait();
      ++arrivals;
    }
    ~Part() {
      if (arrivals < 2) barrier.arrive_and_drop();
    }
  };
  Part title_part{at_title};
  Part field_part{in_field};
  auto fail = [&](const std::string& why, Connection* c) {
    std::lock_guard lock(results.mutex);
    ++results.failed;
    std::string screen;
    if (c != nullptr) {
      for (int r = 1; r <= 25; ++r) screen += c->row(r) + "\n";
    }
    results.failures.push_back("caller " + std::to_string(id) + ": " + why + "\n" + screen);
  };

  std::this_thread::sleep_for(std::chrono::milliseconds(40 * id));  // callers come one by one
  Connection c(s, id);
  if (!c.connected()) {
    fail("could not connect", nullptr);
    return;
  }
  {
    std::lock_guard lock(results.mutex);
    ++results.connected;
  }
  int key_index = 0;
  // Whether the caller hangs up now, before its next key.
  auto hangs_up_now = [&] {
    if (plan.hang_up_at != key_index++) return false;
    c.hang_up();
    std::lock_guard lock(results.mutex);
    ++results.hung_up;
    return true;
  };

  if (!c.wait_for_text("Press 'J'", 60s)) {
    fail("no title", &c);
    return;
  }
  {
    std::lock_guard lock(results.mutex);
    ++results.reached_title;
  }
  // Everybody at the title: the processor time is measured meanwhile.
  title_part.arrive();
  if (!c.idle(std::chrono::seconds(s.wait_seconds) + 2s)) {
    fail("the title ended the call", &c);
    return;
  }
  title_part.arrive();
  if (hangs_up_now()) return;
  c.send("J");
  if (!c.wait_for_text("Please Select A Number (1-5): ", 20s)) {
    fail("no menu", &c);
    return;
  }
  c.idle(pause(300, 1500));
  if (hangs_up_now()) return;
  c.send("4");
  c.idle(pause(key_low, key_high));
  c.send("\r");
  if (!c.wait_until([&] { return c.cursor() == std::pair{8, 14}; }, 20s)) {
    fail("no first question", &c);
    return;
  }
  // Everybody in the first field: measured again.
  field_part.arrive();
  c.idle(std::chrono::seconds(s.wait_seconds) + 2s);
  field_part.arrive();

  const auto answers = answers_of(id);
  for (std::size_t a = 0; a < answers.size(); ++a) {
    for (char k : answers[a]) {
      if (hangs_up_now()) return;
      const auto [row, column] = c.cursor();
      const auto sent = Clock::now();
      c.send(std::string(1, k));
      const bool echoed = c.wait_until(
          [&, row = row, column = column] { return c.cell(row, column) == char32_t(k); }, 20s);
      if (!echoed) {
        fail("no echo of a key", &c);
        return;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      {
        std::lock_guard lock(results.mutex);
        results.echo_ms.push_back(ms);
      }
      c.idle(pause(key_low, key_high));
    }
    if (hangs_up_now()) return;
    const auto before = c.cursor();
    c.send("\r");
    if (!c.wait_until([&] { return c.cursor() != before; }, 20s)) {
      fail("the answer was not taken", &c);
      return;
    }
    // Now and then the caller stops to think, or to look something up.
    if (std::uniform_int_distribution<int>(0, 9)(random) < 3) c.idle(pause(800, 4000));
    else c.idle(pause(key_low, key_high));
  }
  if (!c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ", 20s)) {
    fail("no review", &c);
    return;
  }
  c.idle(pause(500, 2500));
  if (hangs_up_now()) return;
  c.send("Y");
  c.idle(pause(key_low, key_high));
  c.send("\r");
  if (plan.hang_up_after_y) {
    c.hang_up();
    std::lock_guard lock(results.mutex);
    ++results.hung_up_after_y;
    results.maybe_names.insert(answers[0]);
    return;
  }
  if (!c.wait_for_text("* Press Enter *", 30s)) {
    fail("no notice of the application's receipt", &c);
    return;
  }
  {
    std::lock_guard lock(results.mutex);
    ++results.confirmed;
    results.confirmed_names.insert(answers[0]);
  }
  c.idle(pause(500, 2000));
  c.send("\r");
  if (!c.wait_for_text("Please Select A Number (1-5): ", 20s)) {
    fail("no menu after the application", &c);
    return;
  }
  c.idle(pause(300, 1500));
  c.send("5");
  c.idle(pause(key_low, key_high));
  c.send("\r");
  if (!c.wait_until([&] { return c.ended(); }, 30s)) {
    fail("the call did not end after 5", &c);
    return;
  }
  c.hang_up();
  std::lock_guard lock(results.mutex);
  ++results.completed;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// A spooled application as the program writes it: 36 lines ended by CR LF, the last one the
// caller's own.
bool whole(const std::string& file, const std::string& last_name, const std::string& id) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(file.substr(start, end - start));
  }
  return start == file.size() && lines.size() == 36 && lines[9] == "Last Name:  " + last_name &&
         lines[35] == "999,Node " + id + " BBS_Port Anders_ON,Pat_" + last_name + ",";
}

int usage() {
  std::fputs("usage: load_callers --way telnet|ssh --port PORT --program PATH --server-pid PID "
             "--spool DIR [--key FILE --known-hosts FILE --user NAME] [--callers N] [--seed S] "
             "[--hangups FRACTION] [--wait SECONDS] [--slow]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (argc == 2 && std::string(argv[1]) == "--free-port") {
    // For the script: a port on 127.0.0.1 that nothing listened on a moment ago.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string o = argv[i];
    if (o == "--slow") {
      s.slow = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (o == "--way") s.way = v;
    else if (o == "--port") s.port = std::stoi(v);
    else if (o == "--callers") s.callers = std::stoi(v);
    else if (o == "--seed") s.seed = unsigned(std::stoul(v));
    else if (o == "--hangups") s.hangups = std::stod(v);
    else if (o == "--wait") s.wait_seconds = std::stoi(v);
    else if (o == "--program") s.program = fs::canonical(v).string();
    else if (o == "--server-pid") s.server_pid = std::stoi(v);
    else if (o == "--spool") s.spool = v;
    else if (o == "--key") s.key = v;
    else if (o == "--known-hosts") s.known_hosts = v;
    else if (o == "--user") s.user = v;
    else return usage();
  }
  if ((s.way != "telnet" && s.way != "ssh") || s.port <= 0 || s.program.empty() ||
      s.server_pid <= 0 || s.spool.empty() || s.callers <= 0) {
    return usage();
  }
  signal(SIGPIPE, SIG_IGN);

  // Who hangs up, and when: before a random key of the call (the title's J included), or at
  // once after confirming.
  std::mt19937 random(s.seed);
  std::vector<Plan> plans(std::size_t(s.callers));
  for (auto& plan : plans) {
    if (std::uniform_real_distribution<double>(0, 1)(random) >= s.hangups) continue;
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) plan.hang_up_after_y = true;
    else plan.hang_up_at = std::uniform_int_distribution<int>(0, 200)(random);
  }

  Results results;
  Snapshot title_from, title_to, field_from, field_to;
  int title_phase = 0;
  int field_phase = 0;
  // The barriers' completions take the figures: all callers' first arrival starts a
  // measurement, the second ends it.
  std::function<void()> title_done = [&] {
    (title_phase++ == 0 ? title_from : title_to) = snapshot_of(s);
  };
  std::function<void()> field_done = [&] {
    (field_phase++ == 0 ? field_from : field_to) = snapshot_of(s);
  };
  Barrier at_title(s.callers, Completion{&title_done});
  Barrier in_field(s.callers, Completion{&field_done});

  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int id = 1; id <= s.callers; ++id) {
    threads.emplace_back(run_caller, std::cref(s), id, plans[std::size_t(id - 1)],
                         std::ref(at_title), std::ref(in_field), std::ref(results));
  }
  for (auto& t : threads) t.join();
  const double run_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // What is left of the calls once every caller is gone (the server's helpers take a moment).
  std::vector<ProcessInfo> left;
  for (int i = 0; i < 100; ++i) {
    left = descendants(s.server_pid);
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }

  // The spool: every confirmed application whole, none torn, nothing else.
  int spooled = 0;
  int torn = 0;
  int unexpected = 0;
  int temporary = 0;
  std::set<std::string> spooled_names;
  for (const auto& e : fs::directory_iterator(s.spool)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".")) {
      ++temporary;
      continue;
    }
    ++spooled;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string file = content.str();
    const auto at = file.find("Last Name:  Caller");
    std::string last;
    if (at != std::string::npos) last = file.substr(at + 12, file.find('\r', at) - at - 12);
    const std::string id = last.size() > 6 ? last.substr(6) : "";
    if (!whole(file, last, id)) ++torn;
    if (!results.confirmed_names.count(last) && !results.maybe_names.count(last)) ++unexpected;
    spooled_names.insert(last);
  }
  int lost = 0;
  for (const auto& name : results.confirmed_names) lost += spooled_names.count(name) ? 0 : 1;

  const Measurement title = measure(s, title_from, title_to);
  const Measurement field = measure(s, field_from, field_to);
  auto per_caller_minute = [](double cpu, const Measurement& m) {
    return m.programs > 0 && m.minutes > 0 ? cpu / (m.programs * m.minutes) : 0.0;
  };
  std::printf("way: %s\n", s.way.c_str());
  std::printf("callers: %d (connected %d, reached the title %d)\n", s.callers, results.connected,
              results.reached_title);
  std::printf("calls completed: %d; hung up on purpose: %d before confirming, %d right after Y\n",
              results.completed, results.hung_up, results.hung_up_after_y);
  std::printf("applications confirmed (receipt seen): %d\n", results.confirmed);
  std::printf("applications spooled: %d (of those hung up right after Y: %d)\n", spooled,
              int(std::count_if(results.maybe_names.begin(), results.maybe_names.end(),
                                [&](const std::string& n) { return spooled_names.count(n) > 0; })));
  std::printf("confirmed but not spooled: %d; torn: %d; unexpected: %d; temporary files: %d\n",
              lost, torn, unexpected, temporary);
  std::printf("waiting at the title: %d programs for %.2f min: program CPU %.5f s per caller-minute"
              " (all processes of the calls %.5f)\n",
              title.programs, title.minutes, per_caller_minute(title.program_cpu, title),
              per_caller_minute(title.all_cpu, title));
  std::printf("waiting in a field: %d programs for %.2f min: program CPU %.5f s per caller-minute"
              " (all processes of the calls %.5f)\n",
              field.programs, field.minutes, per_caller_minute(field.program_cpu, field),
              per_caller_minute(field.all_cpu, field));
  std::printf("resident memory per caller: program %.0f KiB, all processes of the call %.0f KiB\n",
              title.program_rss_kib, title.call_rss_kib);
  std::printf("key-to-echo: %zu keys, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              results.echo_ms.size(), percentile(results.echo_ms, 0.50),
              percentile(results.echo_ms, 0.99), percentile(results.echo_ms, 1.0));
  std::printf("processes of calls left behind: %zu\n", left.size());
  for (const auto& p : left) std::printf("  left: %d %s\n", int(p.pid), p.exe.c_str());
  std::printf("failures: %d\n", results.failed);
  for (const auto& f : results.failures) std::printf("%s\n", f.c_str());
  std::printf("run time: %.0f s\n", run_seconds);
  const bool good = lost == 0 && torn == 0 && unexpected == 0 && temporary == 0 && left.empty() &&
                    results.failed == 0;
  return good ? 0 : 1;
}
