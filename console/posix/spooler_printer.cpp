#include "console/posix/spooler_printer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/error.hpp"
#include "console/file_lookup.hpp"
#include "console/posix/terminal.hpp"

extern char** environ;

namespace talvik {

namespace {

// The PATH entry that holds an executable `name`, if any.
std::optional<std::string> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string_view path_variable = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& candidate : path_candidates(name, path_variable)) {
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

SpoolerPrinter::~SpoolerPrinter() { close(); }

void SpoolerPrinter::start() {
  const auto path = find_on_path(command_);
  if (!path) {
    failed_ = true;
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failed_ = true;
    return;
  }
  // The spooler's own messages ("request id is ...") would land on the screen: they go nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGTSTP}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = *path;
  char* argv[] = {program.data(), nullptr};
  const int rc = posix_spawn(&spooler_, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    spooler_ = -1;
    failed_ = true;
    return;
  }
  pipe_ = fds[1];
}

void SpoolerPrinter::write(std::string_view bytes) {
  if (pipe_ < 0 && !failed_) start();
  if (failed_) fail(error::device_fault);
  // A spooler that has gone away must not end us with SIGPIPE: the signal is held back for
  // this write and taken away again, and EPIPE reports the fault.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool written = write_all(pipe_, bytes);
  if (!written) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!written) {
    failed_ = true;
    close();
    fail(error::device_fault);
  }
}

void SpoolerPrinter::close() {
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
  if (spooler_ > 0) {
    int status = 0;
    while (waitpid(spooler_, &status, 0) < 0 && errno == EINTR) {
    }
    spooler_ = -1;
  }
}

}  // namespace talvik
