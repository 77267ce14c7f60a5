#include "console/posix/drop_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "charset/shown_text.hpp"

namespace talvik {

namespace {

// A drop file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t longest_file = 16 * 1024;

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::vector<std::string_view> lines_of(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// A whole number of at most 18 digits, so that it always fits.
std::optional<long long> number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool printable(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// The time left on a line: a number of minutes or seconds, or none at all for a number too
// large to be a real limit (BBSes write 999999999 minutes or 2147483647 seconds for "no limit").
struct TimeLeft {
  std::optional<long long> units;  // empty: no limit
};

class Reader {
 public:
  // `file_name` is the file's own name, `format` the kind of file it is (DORINFOn.DEF).
  Reader(std::string_view file_name, std::string_view format, std::string_view content)
      : name_(shown_text(file_name)), format_(format), lines_(lines_of(content)) {
    cr_alone_ = content.find('\n') == std::string_view::npos &&
                content.find('\r') != std::string_view::npos;
  }

  std::optional<std::string> too_short(std::size_t needed) const {
    if (lines_.size() >= needed) return std::nullopt;
    const std::string wanted = "a " + std::string(format_) + " has at least " +
                               std::to_string(needed) + " lines";
    if (lines_.empty()) return name_ + ": the file is empty, and " + wanted;
    if (cr_alone_) {
      return name_ + ": its lines end in CR alone, and " + wanted + ", each ended by CR LF or LF";
    }
    const std::string count =
        lines_.size() == 1 ? "one line" : std::to_string(lines_.size()) + " lines";
    return name_ + ": only " + count + ", where " + wanted;
  }
  std::string_view line(std::size_t n) const { return lines_[n - 1]; }
  std::string wrong(std::size_t n, std::string_view what) const {
    return name_ + ": line " + std::to_string(n) + " is not " + std::string(what);
  }
  // The number on line n between low and high, else the error in `error`.
  std::optional<long long> number_at(std::size_t n, long long low, long long high,
                                     std::string_view what, std::string& error) const {
    const auto v = number(line(n));
    if (!v || *v < low || *v > high) {
      if (error.empty()) error = wrong(n, what);
      return std::nullopt;
    }
    return v;
  }
  // The time left on line n: a number from 0 to `longest`, or no limit for any larger one.
  std::optional<TimeLeft> time_left_at(std::size_t n, long long longest, std::string_view what,
                                       std::string& error) const {
    const std::string_view text = line(n);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") ==
                                             std::string_view::npos;
    if (!digits) {
      if (error.empty()) error = wrong(n, what);
      return std::nullopt;
    }
    const auto v = number(text);
    if (!v || *v > longest) return TimeLeft{};
    return TimeLeft{*v};
  }
  std::optional<std::string> text_at(std::size_t n, std::string& error) const {
    if (!printable(line(n))) {
      if (error.empty()) error = wrong(n, "text");
      return std::nullopt;
    }
    return std::string(line(n));
  }

 private:
  std::string name_;
  std::string_view format_;
  std::vector<std::string_view> lines_;
  bool cr_alone_ = false;
};

std::optional<int> seconds_of(const TimeLeft& t, int unit) {
  if (!t.units) return std::nullopt;
  return static_cast<int>(*t.units * unit);
}

std::variant<DropFile, std::string> door32(std::string_view file_name, std::string_view content) {
  // 1 connection type, 2 handle, 3 baud, 4 BBS, 5 user record, 6 real name, 7 alias,
  // 8 security, 9 minutes left, 10 emulation, 11 node.
  const Reader r(file_name, "DOOR32.SYS", content);
  if (auto e = r.too_short(11)) return *e;
  std::string error;
  DropFile f;
  f.format = DropFile::Format::door32_sys;
  const auto type = r.number_at(1, 0, 2, "a connection type (0, 1 or 2)", error);
  // A BBS that gives its door the caller on standard input and output writes a negative
  // handle (-1): no descriptor.
  const auto handle = r.number_at(2, -65535, 65535, "a descriptor number", error);
  r.number_at(3, 0, 100'000'000, "a baud rate", error);
  const auto name = r.text_at(6, error);
  const auto alias = r.text_at(7, error);
  const auto minutes = r.time_left_at(9, 100'000, "the minutes left", error);
  const auto emulation = r.number_at(10, 0, 4, "an emulation (0 to 4)", error);
  const auto node = r.number_at(11, 0, 1'000'000, "a node number", error);
  if (!error.empty()) return error;
  f.connection = *type == 0   ? DropFile::Connection::local
                 : *type == 1 ? DropFile::Connection::serial
                              : DropFile::Connection::telnet;
  if (*type != 0) f.handle = *handle < 0 ? -1 : static_cast<int>(*handle);
  f.caller_name = !name->empty() ? *name : *alias;
  f.seconds_left = seconds_of(*minutes, 60);
  f.ansi = *emulation != 0;
  f.node = std::to_string(*node);
  return f;
}

std::variant<DropFile, std::string> door_sys(std::string_view file_name, std::string_view content) {
  // 1 COM port, 2 baud, 4 node, 10 caller, 18 seconds left, 19 minutes left, 20 graphics.
  const Reader r(file_name, "DOOR.SYS", content);
  if (auto e = r.too_short(20)) return *e;
  std::string error;
  DropFile f;
  f.format = DropFile::Format::door_sys;
  const std::string port = lower(r.line(1));
  if (!(port.starts_with("com") && port.ends_with(":") && number(port.substr(3, port.size() - 4)))) {
    error = r.wrong(1, "a port (COM0: to COMn:)");
  }
  const auto node = r.number_at(4, 0, 1'000'000, "a node number", error);
  const auto name = r.text_at(10, error);
  const auto seconds = r.time_left_at(18, 10'000'000, "the seconds left", error);
  r.time_left_at(19, 200'000, "the minutes left", error);
  const std::string graphics = lower(r.line(20));
  if (graphics != "gr" && graphics != "ng" && graphics != "7e" && graphics != "rip" && error.empty()) {
    error = r.wrong(20, "a graphics mode (GR, NG, 7E, RIP)");
  }
  if (!error.empty()) return error;
  f.connection = port == "com0:" ? DropFile::Connection::local : DropFile::Connection::stdio;
  f.connection_line = 1;
  f.node = std::to_string(*node);
  f.caller_name = *name;
  f.seconds_left = seconds_of(*seconds, 1);
  f.ansi = graphics == "gr" || graphics == "rip";
  return f;
}

std::variant<DropFile, std::string> dorinfo(std::string_view file_name, std::string_view content) {
  // 1 BBS, 2-3 sysop, 4 COM port, 5 baud, 6 0, 7-8 caller, 9 location, 10 graphics,
  // 11 security, 12 minutes left, 13 FOSSIL.
  const Reader r(file_name, "DORINFOn.DEF", content);
  if (auto e = r.too_short(13)) return *e;
  std::string error;
  DropFile f;
  f.format = DropFile::Format::dorinfo_def;
  const std::string port = lower(r.line(4));
  if (!(port.starts_with("com") && number(port.substr(3)))) error = r.wrong(4, "a port (COM0 to COMn)");
  const auto first = r.text_at(7, error);
  const auto last = r.text_at(8, error);
  const auto graphics = r.number_at(10, 0, 2, "a graphics mode (0, 1 or 2)", error);
  const auto minutes = r.time_left_at(12, 100'000, "the minutes left", error);
  if (!error.empty()) return error;
  f.connection = port == "com0" ? DropFile::Connection::local : DropFile::Connection::stdio;
  f.connection_line = 4;
  f.caller_name = *first + (last->empty() ? "" : " " + *last);
  f.seconds_left = seconds_of(*minutes, 60);
  f.ansi = *graphics != 0;
  // DORINFOn.DEF is the file of node n.
  const std::string digits = std::string(file_name.substr(7, file_name.size() - 11));
  if (number(digits)) f.node = digits;
  return f;
}

}  // namespace

std::variant<DropFile, std::string> parse_drop_file(std::string_view file_name,
                                                    std::string_view content) {
  const std::string name = lower(file_name);
  if (content.find('\0') != std::string_view::npos) {
    return shown_text(file_name) + ": not a text file";
  }
  if (name == "door32.sys") return door32(file_name, content);
  if (name == "door.sys") return door_sys(file_name, content);
  if (name.starts_with("dorinfo") && name.ends_with(".def") && name.size() <= 14) {
    return dorinfo(file_name, content);
  }
  return shown_text(file_name) + ": not a drop file this door reads (DOOR32.SYS, DOOR.SYS, "
                                 "DORINFOn.DEF)";
}

namespace {

// What a file that is not a regular one is, in words.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

std::variant<DropFile, std::string> read_drop_file(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string shown = shown_text(path);
  // Opened without waiting (a FIFO would wait for a writer for ever), then taken only if it
  // is a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return shown + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string kind = kind_of(st.st_mode);
    ::close(fd);
    return shown + ": " + kind + ", not a drop file";
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return shown + ": " + std::strerror(e);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > longest_file) {
      ::close(fd);
      return shown + ": too large for a drop file";
    }
  }
  ::close(fd);
  return parse_drop_file(name, content);
}

std::optional<std::string> connection_problem(const DropFile& file) {
  using Connection = DropFile::Connection;
  if (file.connection == Connection::local) {
    // The caller sits at this terminal: standard input or output is it, or /dev/tty opens.
    if (isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1) return std::nullopt;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      ::close(tty);
      return std::nullopt;
    }
    return "line " + std::to_string(file.connection_line) +
           " puts the caller at this computer's own terminal, but standard input is not a "
           "terminal and there is none to open";
  }
  if (file.connection != Connection::serial && file.connection != Connection::telnet) {
    return std::nullopt;
  }
  const std::string descriptor = "line 2: descriptor " + std::to_string(file.handle);
  struct stat st {};
  if (fcntl(file.handle, F_GETFD) < 0 || ::fstat(file.handle, &st) != 0) {
    return descriptor + " is not an open connection";
  }
  const std::string not_one = ", not a caller's connection";
  if (S_ISSOCK(st.st_mode)) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(file.handle, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0) {
      return descriptor + " is a listening socket" + not_one;
    }
    length = sizeof value;
    if (getsockopt(file.handle, SOL_SOCKET, SO_TYPE, &value, &length) == 0 &&
        value != SOCK_STREAM) {
      return descriptor + " is a socket that is not a stream" + not_one;
    }
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    if (getpeername(file.handle, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 &&
        errno == ENOTCONN) {
      return descriptor + " is a socket connected to nobody" + not_one;
    }
    return std::nullopt;
  }
  if (S_ISCHR(st.st_mode) && isatty(file.handle) == 1) return std::nullopt;
  if (S_ISCHR(st.st_mode)) return descriptor + " is a device that is not a terminal" + not_one;
  if (S_ISREG(st.st_mode)) return descriptor + " is a regular file" + not_one;
  return descriptor + " is " + kind_of(st.st_mode) + not_one;
}

}  // namespace talvik
