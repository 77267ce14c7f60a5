// The command line. With no arguments the program runs on the terminal as it always has; the
// options serve callers of a bulletin board: the connection (a drop file, standard input and
// output, telnet), the caller's character set, where applications go and how long a silent
// session may last. Only --help and --version do not start the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/posix/charset.hpp"
#include "console/posix/way_in.hpp"

namespace talvik {

struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> door_file;  // --door FILE: a drop file names the connection
  bool stdio = false;                    // --stdio: the connection is standard input and output
  bool telnet = false;                   // --telnet: the connection speaks telnet
  std::optional<Charset> charset;        // --charset cp437|utf8
  std::optional<std::string> spool_directory;  // --spool DIR
  std::optional<int> idle_seconds;             // --idle SECONDS (0: no limit)
  std::optional<int> first_key_seconds;        // --first-key SECONDS (0: only --idle)
  bool answer_status = false;                  // --answer-status

  // The way in these options ask for.
  WayInRequest way_in() const {
    return {door_file, stdio, telnet, charset, idle_seconds, answer_status, first_key_seconds};
  }
};

// A command line that cannot be followed: the one line for standard error.
struct OptionsError {
  std::string message;
};

// The arguments after the program's name. Checks the values' form and that the spool
// directory is a writable directory; the drop file is read later.
std::variant<Options, OptionsError> parse_options(const std::vector<std::string_view>& arguments);

// The text of --help and of --version, each ending in a line end.
std::string help_text();
std::string version_text();

}  // namespace talvik
