// talvik-door-launcher: plays the BBS's part for a door, to try one without a BBS and for the
// end-to-end tests: listens for callers on 127.0.0.1, and for each one writes a DOOR32.SYS
// naming the caller's socket by its descriptor number, then starts the door with that
// descriptor inherited, in the launcher's own directory, as BBS software on Linux does. The
// port it listens on (picked by the kernel) is written to NODES_DIR/port once it listens.
//
//   talvik-door-launcher [--limit SECONDS] [--emulation N] [--minutes N] [--name NAME]
//                        NODES_DIR PROGRAM [ARG...]
//
// An argument {dropfile} is replaced by the drop file's path: NODES_DIR/nodeN/DOOR32.SYS for the
// Nth caller. Each door's end is logged on standard error with its wait status. The launcher
// ends on SIGTERM or SIGINT or after --limit seconds (120 by default); it then ends the doors
// still running (SIGTERM, SIGKILL a second later) before it exits.
//
// NODES_DIR must be an existing directory. The launcher follows no symbolic link there: a node
// directory or drop file that is a link, or not the launcher's own, is refused, so a folder that
// others can write cannot send the drop file elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "talvik/version.hpp"

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

constexpr const char* usage_text =
    "usage: talvik-door-launcher [--limit SECONDS] [--emulation N] [--minutes N] [--name NAME]\n"
    "                            NODES_DIR PROGRAM [ARG...]\n"
    "Listens on 127.0.0.1 (the port goes to NODES_DIR/port) and starts PROGRAM for each caller\n"
    "with a DOOR32.SYS in NODES_DIR/nodeN/ that names the caller's socket; {dropfile} in the\n"
    "arguments stands for its path. Ends after --limit seconds (120) or on SIGTERM or SIGINT.\n"
    "  --emulation N   the drop file's emulation: 0 ASCII, 1 ANSI (1)\n"
    "  --minutes N     the caller's time left in minutes (60)\n"
    "  --name NAME     the caller's name (Test Caller)\n"
    "  --help, --version\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

// A number option's value: digits only, within the range.
bool parse_number(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

struct Settings {
  int limit_seconds = 120;
  int emulation = 1;  // ANSI
  int minutes = 60;
  std::string name = "Test Caller";
  std::string nodes_dir;
  std::vector<std::string> command;
};

// Writes a whole file, never through a symbolic link; false (with a message) when it cannot.
bool write_file(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    std::fprintf(stderr, "talvik-door-launcher: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "talvik-door-launcher: %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0;
}

// The node's directory: made private, or taken when it is already a directory of the
// launcher's own (from an earlier run); a link or someone else's directory is refused.
bool make_node_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  if (errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid()) {
    return true;
  }
  std::fprintf(stderr, "talvik-door-launcher: %s: not a directory of this user's own\n",
               path.c_str());
  return false;
}

bool write_drop_file(const std::string& path, int socket_fd, int node, const Settings& s) {
  const std::string text = "2\r\n"                                  // telnet
                           + std::to_string(socket_fd) + "\r\n"     // the socket's descriptor
                           + "38400\r\n"                            // baud
                           + "Door test launcher 1.0\r\n"           // BBS software
                           + std::to_string(node) + "\r\n"          // user record
                           + s.name + "\r\n"                        // real name
                           + s.name + "\r\n"                        // alias
                           + "20\r\n"                               // security level
                           + std::to_string(s.minutes) + "\r\n"     // minutes left
                           + std::to_string(s.emulation) + "\r\n"   // emulation
                           + std::to_string(node) + "\r\n";         // node
  return write_file(path, text, 0600);
}

pid_t start_door(int socket_fd, const std::string& drop_file, const Settings& s) {
  std::vector<std::string> args;
  for (const auto& a : s.command) args.push_back(a == "{dropfile}" ? drop_file : a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    fcntl(socket_fd, F_SETFD, 0);  // the door inherits the caller's socket
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (option == "--version") {
      std::printf("talvik-door-launcher %s\n", TALVIK_VERSION);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--limit") ok = parse_number(value, 1, 7 * 24 * 3600, s.limit_seconds);
    else if (option == "--emulation") ok = parse_number(value, 0, 1, s.emulation);
    else if (option == "--minutes") ok = parse_number(value, 1, 1440, s.minutes);
    else if (option == "--name") {
      s.name = value;
      ok = !s.name.empty() && s.name.find_first_of("\r\n") == std::string::npos;
    } else {
      return usage();
    }
    if (!ok) {
      std::fprintf(stderr, "talvik-door-launcher: %s: wrong value '%s'\n", option.c_str(), value);
      return 2;
    }
  }
  if (argc - i < 2) return usage();
  s.nodes_dir = argv[i++];
  for (; i < argc; ++i) s.command.emplace_back(argv[i]);
  struct stat nodes {};
  if (lstat(s.nodes_dir.c_str(), &nodes) != 0 || !S_ISDIR(nodes.st_mode)) {
    std::fprintf(stderr, "talvik-door-launcher: %s: not a directory\n", s.nodes_dir.c_str());
    return 2;
  }

  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("talvik-door-launcher: listen");
    return 1;
  }
  {
    const std::string port_file = s.nodes_dir + "/port";
    if (!write_file(port_file + ".new", std::to_string(ntohs(address.sin_port)) + "\n", 0644) ||
        std::rename((port_file + ".new").c_str(), port_file.c_str()) != 0) {
      return 1;
    }
  }
  std::fprintf(stderr, "Listening on 127.0.0.1 port %d for %d seconds\n",
               int(ntohs(address.sin_port)), s.limit_seconds);

  std::map<pid_t, int> doors;  // pid -> node
  int next_node = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.limit_seconds);
  while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listener, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    for (int status; ;) {
      const pid_t ended = waitpid(-1, &status, WNOHANG);
      if (ended <= 0) break;
      std::fprintf(stderr, "node %d ended: status %d\n", doors[ended], status);
      doors.erase(ended);
    }
    if (ready <= 0 || (p.revents & POLLIN) == 0) continue;
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) continue;
    const int node = next_node++;
    const std::string node_dir = s.nodes_dir + "/node" + std::to_string(node);
    const std::string drop_file = node_dir + "/DOOR32.SYS";
    if (make_node_dir(node_dir) && write_drop_file(drop_file, caller, node, s)) {
      const pid_t pid = start_door(caller, drop_file, s);
      if (pid > 0) doors[pid] = node;
      std::fprintf(stderr, "node %d: descriptor %d, pid %d\n", node, caller, int(pid));
    }
    close(caller);
  }

  // Closing: the doors still running are ended, as a BBS going down hangs up its callers.
  close(listener);
  for (const auto& [pid, node] : doors) kill(pid, SIGTERM);
  const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!doors.empty() && std::chrono::steady_clock::now() < grace) {
    int status;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      std::fprintf(stderr, "node %d ended at closing: status %d\n", doors[ended], status);
      doors.erase(ended);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const auto& [pid, node] : doors) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "node %d killed at closing\n", node);
  }
  return 0;
}
