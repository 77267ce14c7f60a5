// Plays the BBS's part for a door, for the end-to-end tests and the load run: listens for
// callers on 127.0.0.1, and for each one writes a DOOR32.SYS naming the caller's socket by its
// descriptor number, then starts the door with that descriptor inherited, in the launcher's own
// directory, as BBS software on Linux does. The port it listens on (picked by the kernel) is
// written to NODES_DIR/port once it listens.
//
//   door_launcher [--limit SECONDS] [--emulation N] [--minutes N] [--name NAME]
//                 NODES_DIR PROGRAM [ARG...]
//
// An argument {dropfile} is replaced by the drop file's path: NODES_DIR/nodeN/DOOR32.SYS for the
// Nth caller. Each door's end is logged on standard error with its wait status. The launcher
// ends on SIGTERM or after --limit seconds (120 by default); it then ends the doors still
// running (SIGTERM, SIGKILL a second later) before it exits.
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
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

int usage() {
  std::fputs("usage: door_launcher [--limit SECONDS] [--emulation N] [--minutes N] "
             "[--name NAME] NODES_DIR PROGRAM [ARG...]\n",
             stderr);
  return 2;
}

struct Settings {
  int limit_seconds = 120;
  int emulation = 1;  // ANSI
  int minutes = 60;
  std::string name = "Test Caller";
  std::string nodes_dir;
  std::vector<std::string> command;
};

bool write_drop_file(const std::string& path, int socket_fd, int node, const Settings& s) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "2\r\n"                               // telnet
      << socket_fd << "\r\n"                   // the socket's descriptor
      << "38400\r\n"                           // baud
      << "Door test launcher 1.0\r\n"          // BBS software
      << node << "\r\n"                        // user record
      << s.name << "\r\n"                      // real name
      << s.name << "\r\n"                      // alias
      << "20\r\n"                              // security level
      << s.minutes << "\r\n"                   // minutes left
      << s.emulation << "\r\n"                 // emulation
      << node << "\r\n";                       // node
  return static_cast<bool>(out.flush());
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
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (option == "--limit") s.limit_seconds = std::atoi(value);
    else if (option == "--emulation") s.emulation = std::atoi(value);
    else if (option == "--minutes") s.minutes = std::atoi(value);
    else if (option == "--name") s.name = value;
    else return usage();
  }
  if (argc - i < 2) return usage();
  s.nodes_dir = argv[i++];
  for (; i < argc; ++i) s.command.emplace_back(argv[i]);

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
    std::perror("door_launcher: listen");
    return 1;
  }
  {
    const std::string port_file = s.nodes_dir + "/port";
    std::ofstream(port_file + ".new") << ntohs(address.sin_port) << "\n";
    std::rename((port_file + ".new").c_str(), port_file.c_str());
  }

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
    mkdir(node_dir.c_str(), 0755);
    if (write_drop_file(drop_file, caller, node, s)) {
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
