// Servers that an end-to-end test starts for itself on 127.0.0.1 (sshd, socat, the door
// launcher): each on a port picked free at run time, with its own files, in a process group of
// its own, and stopped by its process id when the test is done, so that nothing of the machine's
// own is touched and tests running side by side never meet.
//
//   const int port = free_local_port();
//   ServerProcess socat({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",..."},
//                       {.working_directory = dir, .log_file = dir + "/socat.log"});
//   ASSERT_TRUE(wait_for_local_port(port)) << socat.log();
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace talvik {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago (the kernel's pick).
int free_local_port();
// Whether something accepts connections on 127.0.0.1:port before `limit` passes.
bool wait_for_local_port(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct ServerOptions {
  std::string working_directory;  // empty: the test's
  std::string log_file;           // standard output and error; empty: /dev/null
  // Added to the test's environment, as NAME=value.
  std::vector<std::string> environment;
};

class ServerProcess {
 public:
  // Starts arguments[0] (a path) with the arguments; throws std::runtime_error when it cannot.
  explicit ServerProcess(std::vector<std::string> arguments, ServerOptions options = {});
  // stop().
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The wait status (as from waitpid) once it has ended.
  std::optional<int> exit_status() {
    running();
    return status_;
  }
  // SIGTERM to the server's process group, SIGKILL after `grace`, and the wait for it.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // What it has written to its log file so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_file_;
};

// Processes (other than this one) whose current directory is `directory` or lies
// beneath it: what a test's servers left running there.
std::vector<pid_t> processes_in(const std::string& directory);
// The command line of a process, its arguments joined by spaces ("" once it is gone).
std::string command_line_of(pid_t pid);

// Makes a directory of its own under the system's temporary directory, named from `stem`, and
// returns its path (empty when it cannot be made). It is open to read for all (0755), as sshd
// wants of the directories above the files it reads.
std::string make_temporary_directory(const std::string& stem);

}  // namespace talvik
