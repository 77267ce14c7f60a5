#include "console/posix/drop_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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

std::optional<long> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  long value = 0;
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

class Reader {
 public:
  Reader(std::string_view format, std::string_view content)
      : format_(format), lines_(lines_of(content)) {}

  std::optional<std::string> too_short(std::size_t needed) const {
    if (lines_.size() >= needed) return std::nullopt;
    return std::string(format_) + ": " + std::to_string(lines_.size()) + " lines, at least " +
           std::to_string(needed) + " needed";
  }
  std::string_view line(std::size_t n) const { return lines_[n - 1]; }
  std::string wrong(std::size_t n, std::string_view what) const {
    return std::string(format_) + ": line " + std::to_string(n) + " is not " + std::string(what);
  }
  // The number on line n between low and high, else the error in `error`.
  std::optional<long> number_at(std::size_t n, long low, long high, std::string_view what,
                                std::string& error) const {
    const auto v = number(line(n));
    if (!v || *v < low || *v > high) {
      if (error.empty()) error = wrong(n, what);
      return std::nullopt;
    }
    return v;
  }
  std::optional<std::string> text_at(std::size_t n, std::string& error) const {
    if (!printable(line(n))) {
      if (error.empty()) error = wrong(n, "text");
      return std::nullopt;
    }
    return std::string(line(n));
  }

 private:
  std::string_view format_;
  std::vector<std::string_view> lines_;
};

std::variant<DropFile, std::string> door32(std::string_view content) {
  // 1 connection type, 2 handle, 3 baud, 4 BBS, 5 user record, 6 real name, 7 alias,
  // 8 security, 9 minutes left, 10 emulation, 11 node.
  const Reader r("DOOR32.SYS", content);
  if (auto e = r.too_short(11)) return *e;
  std::string error;
  DropFile f;
  f.format = DropFile::Format::door32_sys;
  const auto type = r.number_at(1, 0, 2, "a connection type (0, 1 or 2)", error);
  const auto handle = r.number_at(2, 0, 65535, "a descriptor number", error);
  r.number_at(3, 0, 100'000'000, "a baud rate", error);
  const auto name = r.text_at(6, error);
  const auto alias = r.text_at(7, error);
  const auto minutes = r.number_at(9, 0, 100'000, "the minutes left", error);
  const auto emulation = r.number_at(10, 0, 4, "an emulation (0 to 4)", error);
  const auto node = r.number_at(11, 0, 1'000'000, "a node number", error);
  if (!error.empty()) return error;
  f.connection = *type == 0   ? DropFile::Connection::local
                 : *type == 1 ? DropFile::Connection::serial
                              : DropFile::Connection::telnet;
  if (*type != 0) f.handle = static_cast<int>(*handle);
  f.caller_name = !name->empty() ? *name : *alias;
  f.seconds_left = static_cast<int>(*minutes * 60);
  f.ansi = *emulation != 0;
  f.node = std::to_string(*node);
  return f;
}

std::variant<DropFile, std::string> door_sys(std::string_view content) {
  // 1 COM port, 2 baud, 4 node, 10 caller, 18 seconds left, 19 minutes left, 20 graphics.
  const Reader r("DOOR.SYS", content);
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
  const auto seconds = r.number_at(18, 0, 10'000'000, "the seconds left", error);
  r.number_at(19, 0, 200'000, "the minutes left", error);
  const std::string graphics = lower(r.line(20));
  if (graphics != "gr" && graphics != "ng" && graphics != "7e" && graphics != "rip" && error.empty()) {
    error = r.wrong(20, "a graphics mode (GR, NG, 7E, RIP)");
  }
  if (!error.empty()) return error;
  f.connection = port == "com0:" ? DropFile::Connection::local : DropFile::Connection::stdio;
  f.node = std::to_string(*node);
  f.caller_name = *name;
  f.seconds_left = static_cast<int>(*seconds);
  f.ansi = graphics == "gr" || graphics == "rip";
  return f;
}

std::variant<DropFile, std::string> dorinfo(std::string_view file_name, std::string_view content) {
  // 1 BBS, 2-3 sysop, 4 COM port, 5 baud, 6 0, 7-8 caller, 9 location, 10 graphics,
  // 11 security, 12 minutes left, 13 FOSSIL.
  const Reader r("DORINFO.DEF", content);
  if (auto e = r.too_short(13)) return *e;
  std::string error;
  DropFile f;
  f.format = DropFile::Format::dorinfo_def;
  const std::string port = lower(r.line(4));
  if (!(port.starts_with("com") && number(port.substr(3)))) error = r.wrong(4, "a port (COM0 to COMn)");
  const auto first = r.text_at(7, error);
  const auto last = r.text_at(8, error);
  const auto graphics = r.number_at(10, 0, 2, "a graphics mode (0, 1 or 2)", error);
  const auto minutes = r.number_at(12, 0, 100'000, "the minutes left", error);
  if (!error.empty()) return error;
  f.connection = port == "com0" ? DropFile::Connection::local : DropFile::Connection::stdio;
  f.caller_name = *first + (last->empty() ? "" : " " + *last);
  f.seconds_left = static_cast<int>(*minutes * 60);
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
    return std::string(file_name) + ": not a text file";
  }
  if (name == "door32.sys") return door32(content);
  if (name == "door.sys") return door_sys(content);
  if (name.starts_with("dorinfo") && name.ends_with(".def") && name.size() <= 14) {
    return dorinfo(file_name, content);
  }
  return std::string(file_name) + ": not a drop file this door reads (DOOR32.SYS, DOOR.SYS, "
                                  "DORINFOn.DEF)";
}

std::variant<DropFile, std::string> read_drop_file(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return path + ": " + std::strerror(e);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > longest_file) {
      ::close(fd);
      return path + ": too large for a drop file";
    }
  }
  ::close(fd);
  return parse_drop_file(name, content);
}

}  // namespace talvik
