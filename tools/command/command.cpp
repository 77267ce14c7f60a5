#include "tools/command/command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/file_lookup.hpp"
#include "talvik/version.hpp"
#include "tools/command/dos_console.hpp"

namespace talvik::command {

namespace {

namespace fs = std::filesystem;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string first_bytes(const std::string& path, std::size_t count) {
  std::string out(count, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, out.data(), count);
  ::close(fd);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

bool has_extension(std::string_view name) {
  std::size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return base.find('.') != std::string_view::npos;
}

// What a file found under a command's name is.
ProgramKind kind_of(const std::string& path) {
  if (!is_regular_file(path)) return ProgramKind::missing;
  if (is_dos_program(path)) return ProgramKind::dos_program;
  return ::access(path.c_str(), X_OK) == 0 ? ProgramKind::runnable : ProgramKind::missing;
}

// Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string dos_program_message(std::string_view name) {
  return std::string(name) + " is a DOS program and cannot run here\r\n";
}

std::string cannot_run_message(std::string_view name, int posix_error) {
  return "Cannot run " + std::string(name) + ": " + std::strerror(posix_error) + "\r\n";
}

std::optional<std::string> command_line_of(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.size() < 2 || a[0] != '/' || lower(a[1]) != 'c') continue;
    std::string line = a.substr(2);
    for (std::size_t j = i + 1; j < arguments.size(); ++j) {
      if (!line.empty()) line += ' ';
      line += arguments[j];
    }
    return line;
  }
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<std::string> resolve_ignoring_case(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return std::nullopt;
  const FoundFile found = find_ignoring_case(path);
  if (!found) return std::nullopt;
  return found.path.string();
}

bool is_dos_program(const std::string& path) {
  const std::string head = first_bytes(path, 4);
  if (head.starts_with("MZ") || head.starts_with("ZM")) return true;
  const std::string ext = fs::path(path).extension().string();
  const bool dos_name = equal_ignoring_case(ext, ".com") || equal_ignoring_case(ext, ".exe") ||
                        equal_ignoring_case(ext, ".bat");
  return dos_name && !head.starts_with("#!") && !head.starts_with("\x7F" "ELF");
}

FoundProgram find_program(std::string_view name, std::string_view path_variable) {
  if (name.empty()) return {};
  std::string typed(name);
  std::replace(typed.begin(), typed.end(), '\\', '/');

  // The current directory (or the directory named), as on the PC: the name as it stands, then
  // with the PC's program extensions.
  std::vector<std::string> variants{typed};
  if (!has_extension(typed)) {
    for (const char* ext : {".com", ".exe", ".bat"}) variants.push_back(typed + ext);
  }
  for (const std::string& v : variants) {
    if (auto path = resolve_ignoring_case(v)) {
      ProgramKind kind = kind_of(*path);
      if (kind != ProgramKind::missing) {
        // A bare name found here must not be looked up on PATH again by exec.
        std::string exec_path = path->find('/') == std::string::npos ? "./" + *path : *path;
        return {kind, exec_path};
      }
    }
  }
  if (typed.find('/') != std::string::npos) return {};

  if (path_variable.empty()) return {};
  for (const std::string& candidate : path_candidates(typed, path_variable)) {
    ProgramKind kind = kind_of(candidate);
    if (kind != ProgramKind::missing) return {kind, candidate};
  }
  return {};
}

int type_file(std::string_view name, const CommandIo& io) {
  std::optional<std::string> path = resolve_ignoring_case(name);
  if (!path) {
    io.write_output(file_not_found_message);
    return failure_exit_code;
  }
  // Opening never waits (a FIFO with nothing behind it reads as empty); a device is typed as
  // long as it gives bytes, as the PC typed one.
  int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    io.write_output(errno == EACCES || errno == EPERM ? access_denied_message
                                                      : file_not_found_message);
    return failure_exit_code;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    io.write_output(file_not_found_message);
    return failure_exit_code;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The file is typed as it is read, a piece at a time, up to its end-of-file mark.
  DosConsoleStream console(io.cursor_column ? io.cursor_column() : 1);
  auto put = [&](const std::string& bytes) {
    if (!bytes.empty()) io.write_output(bytes);
  };
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view piece(buf, static_cast<std::size_t>(n));
    const std::string_view shown = before_end_of_file(piece);
    put(console.feed(shown));
    if (shown.size() < piece.size()) break;  // nothing behind the mark is shown
  }
  ::close(fd);
  put(console.finish());
  return 0;
}

int run_command_line(std::string_view line, const CommandIo& io) {
  const std::vector<std::string> words = split_words(line);
  if (words.empty()) return 0;
  const std::string& first = words.front();
  if (equal_ignoring_case(first, "type")) {
    if (words.size() < 2) {
      io.write_output(parameter_missing_message);
      return failure_exit_code;
    }
    return type_file(words[1], io);
  }
  const FoundProgram found = find_program(first, io.path_variable);
  switch (found.kind) {
    case ProgramKind::missing:
      io.write_output(bad_command_message);
      return failure_exit_code;
    case ProgramKind::dos_program:
      io.write_output(dos_program_message(first));
      return failure_exit_code;
    case ProgramKind::runnable:
      break;
  }
  const int error = io.exec(found.path, words);
  io.write_output(cannot_run_message(first, error));
  return failure_exit_code;
}

int command_main(const std::vector<std::string>& arguments, const CommandIo& io) {
  if (arguments.empty()) return 0;
  // For the one who finds it in libexec: no command line starts with these.
  if (arguments[0] == "--help") {
    io.write_output(
        "Usage: talvik-command /C <command line>\n"
        "Runs one command line for talvik and ends with its exit status:\n"
        "  TYPE FILE           types FILE as the PC console did (code page 437, ANSI colours)\n"
        "  PROGRAM [ARGS...]   runs PROGRAM from the current directory (also with .com, .exe,\n"
        "                      .bat added) or PATH\n"
        "  --help, --version\n");
    return 0;
  }
  if (arguments[0] == "--version") {
    io.write_output(std::string("talvik-command ") + TALVIK_VERSION + "\n");
    return 0;
  }
  const std::optional<std::string> line = command_line_of(arguments);
  if (!line) {
    io.write_output("Usage: talvik-command /C <command line>\r\n");
    return failure_exit_code;
  }
  return run_command_line(*line, io);
}

CommandIo process_io() {
  CommandIo io;
  // Output that cannot be written (a full disk, a closed pipe) ends the interpreter with a
  // message and the failure exit code: it never ends as if all had been shown.
  io.write_output = [](std::string_view bytes) {
    if (const int e = write_all(STDOUT_FILENO, bytes)) {
      const std::string message =
          std::string("talvik-command: the output cannot be written: ") + std::strerror(e) + "\n";
      write_all(STDERR_FILENO, message);
      std::_Exit(failure_exit_code);
    }
  };
  io.exec = [](const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    ::execv(path.c_str(), pointers.data());
    return errno;
  };
  io.cursor_column = [] {
    return query_cursor_column(STDIN_FILENO, STDOUT_FILENO, std::chrono::milliseconds(300))
        .value_or(1);
  };
  const char* path = std::getenv("PATH");
  io.path_variable = path ? path : "";
  return io;
}

std::optional<int> query_cursor_column(int in_fd, int out_fd, std::chrono::milliseconds timeout) {
  if (!::isatty(in_fd) || !::isatty(out_fd)) return std::nullopt;
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  // The answer must be neither echoed nor held back for a line end.
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSANOW, &quiet) != 0) return std::nullopt;
  write_all(out_fd, "\x1b[6n");

  std::string answer;
  std::optional<int> column;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!column && answer.size() < 64) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{in_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c;
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer += c;
    if (c != 'R') continue;
    std::size_t start = answer.rfind("\x1b[");
    std::size_t semicolon = answer.find(';', start == std::string::npos ? 0 : start);
    if (start == std::string::npos || semicolon == std::string::npos) continue;
    int value = std::atoi(answer.c_str() + semicolon + 1);
    if (value >= 1) column = std::min(value, 80);
  }
  ::tcsetattr(in_fd, TCSANOW, &saved);
  return column;
}

}  // namespace talvik::command
