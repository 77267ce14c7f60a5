// The drop file a BBS writes for a door: who the caller is, how they are connected and how
// long they may stay. DOOR32.SYS, DOOR.SYS and DORINFOn.DEF are told apart by their names
// (in any case) and checked line by line; a file that is too short or holds something else
// where a number belongs is refused with the line that is wrong. A time left far beyond any
// real one is no limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvik {

struct DropFile {
  enum class Format { door32_sys, door_sys, dorinfo_def };
  enum class Connection {
    local,     // the caller sits at the BBS's own terminal (standard input and output)
    stdio,     // the caller is on standard input and output (DOOR.SYS, DORINFO over a port)
    serial,    // DOOR32.SYS: the descriptor `handle` is a serial line
    telnet,    // DOOR32.SYS: the descriptor `handle` is a telnet socket
  };
  Format format = Format::door32_sys;
  Connection connection = Connection::local;
  int handle = -1;  // -1: none (DOOR32.SYS says a negative one)
  int connection_line = 1;        // the line that tells the connection
  std::string caller_name;
  std::string node;               // digits only; empty when the file does not say
  std::optional<int> seconds_left;  // empty: no limit
  bool ansi = false;              // the caller's emulation is ANSI (or better)
};

// Reads a drop file's content; `file_name` (without its directory) tells the format.
std::variant<DropFile, std::string> parse_drop_file(std::string_view file_name,
                                                    std::string_view content);

// Reads and parses the file at `path`: the parsed file, or the one-line reason it cannot be
// used (missing, unreadable, not a regular file, too short, malformed). Never waits.
std::variant<DropFile, std::string> read_drop_file(const std::string& path);

// Why the connection `file` names cannot be used by this process, in one line naming the line
// of the file that tells it; nothing when it can. A descriptor must be open and a terminal or
// a connected stream socket (not a file, a directory, /dev/null or a listening socket); the
// BBS's own terminal must be there (standard input or output, or /dev/tty).
std::optional<std::string> connection_problem(const DropFile& file);

}  // namespace talvik
