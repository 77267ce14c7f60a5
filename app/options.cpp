#include "app/options.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <talvik/version.hpp>

#include "charset/shown_text.hpp"

namespace talvik {

namespace {

constexpr int longest_idle = 24 * 60 * 60;

OptionsError bad(std::string_view what) {
  return {"talvik: " + std::string(what) + " (see talvik --help)"};
}

std::string quoted(std::string_view text) { return "'" + shown_text(text) + "'"; }

std::optional<int> seconds_from(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > longest_idle) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, OptionsError> parse_options(const std::vector<std::string_view>& arguments) {
  Options o;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string_view> inline_value;
    if (argument.starts_with("--")) {
      if (const auto equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        inline_value = argument.substr(equals + 1);
      }
    }
    const bool takes_value =
        name == "--door" || name == "--charset" || name == "--spool" || name == "--idle" ||
        name == "--first-key";
    if (!takes_value && inline_value) return bad("option " + quoted(name) + " takes no value");
    std::string_view value;
    if (takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return bad("option " + quoted(name) + " needs a value");
      }
    }

    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--stdio") {
      o.stdio = true;
    } else if (name == "--telnet") {
      o.telnet = true;
    } else if (name == "--answer-status") {
      o.answer_status = true;
    } else if (name == "--door") {
      if (value.empty()) return bad("--door needs the name of a drop file");
      o.door_file = std::string(value);
    } else if (name == "--charset") {
      o.charset = charset_named(value);
      if (!o.charset) return bad("--charset " + quoted(value) + ": use cp437 or utf8");
    } else if (name == "--spool") {
      struct stat st {};
      if (value.empty() || ::stat(std::string(value).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return bad("--spool " + quoted(value) + ": not a directory");
      }
      if (::access(std::string(value).c_str(), W_OK | X_OK) != 0) {
        return bad("--spool " + quoted(value) + ": the directory cannot be written");
      }
      o.spool_directory = std::string(value);
    } else if (name == "--idle") {
      const auto seconds = seconds_from(value);
      if (!seconds) {
        return bad("--idle " + quoted(value) + ": a whole number of seconds from 0 to " +
                   std::to_string(longest_idle));
      }
      o.idle_seconds = *seconds;
    } else if (name == "--first-key") {
      const auto seconds = seconds_from(value);
      if (!seconds) {
        return bad("--first-key " + quoted(value) + ": a whole number of seconds from 0 to " +
                   std::to_string(longest_idle));
      }
      o.first_key_seconds = *seconds;
    } else {
      return bad("unknown option " + quoted(argument));
    }
  }
  return o;
}

std::string help_text() {
  return "Usage: talvik [OPTION]...\n"
         "The TalvikNet membership application. With no options it runs on the terminal and\n"
         "saves a confirmed application as TALVIK.APP in the current directory.\n"
         "\n"
         "  --door FILE       a BBS door: the drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)\n"
         "                    names the caller's connection, node and time left\n"
         "  --stdio           the caller's connection is standard input and output (a\n"
         "                    terminal, a pipe or a socket)\n"
         "  --telnet          the connection speaks telnet\n"
         "  --charset cp437|utf8\n"
         "                    the caller's character set; cp437 sends ANSI-BBS bytes.\n"
         "                    Default: by the caller's terminal type (the telnet client's,\n"
         "                    else TERM where the connection is a terminal of its own):\n"
         "                    cp437 for an ANSI-BBS one (ansi, pcansi, syncterm...), utf8\n"
         "                    for any other and when none is told; cp437 for a door\n"
         "  --spool DIR       save each confirmed application in DIR under a name of its own\n"
         "  --idle SECONDS    end the session after that long without a key (0: never);\n"
         "                    300 for callers, no limit on the local terminal; a minute\n"
         "                    before the end (a third of a limit under 3 minutes, none\n"
         "                    under 15 seconds) row 25 counts down how long is left; the\n"
         "                    key pressed to stay takes that away and is not typed\n"
         "  --first-key SECONDS\n"
         "                    end a caller's session sooner when no key at all has come\n"
         "                    since the start, with the same warning: 60 (0: only --idle\n"
         "                    applies)\n"
         "  --answer-status   answer the terminal's status request (ESC [ 5 n) with ESC [ 0 n;\n"
         "                    the web page checks its connection so\n"
         "  --help            show this help and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "Exit status: 0; 1 when an application could not be spooled (standard error says\n"
         "whose, on which node and why); 2 for a command line or drop file that cannot be\n"
         "used.\n";
}

std::string version_text() { return std::string("talvik ") + TALVIK_VERSION + "\n"; }

}  // namespace talvik
