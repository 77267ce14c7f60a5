#include "console/posix/way_in.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "charset/shown_text.hpp"
#include "console/posix/drop_file.hpp"

namespace talvik {

namespace {

// A caller's session without an idle limit of its own ends after this long without a key.
constexpr auto caller_idle_default = std::chrono::seconds(300);
// A caller who has typed nothing at all since connecting is let go after this long.
constexpr auto caller_first_key_default = std::chrono::seconds(60);

bool open_descriptor(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The standard stream a caller on them cannot be reached on because it is closed (a pipe the
// program made for itself would take its number, and the program would read its own output).
std::optional<std::string> closed_standard_stream() {
  if (!open_descriptor(STDIN_FILENO)) return "standard input";
  if (!open_descriptor(STDOUT_FILENO)) return "standard output";
  return std::nullopt;
}

}  // namespace

void occupy_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (open_descriptor(fd)) continue;
    // The lowest free number: this one.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) ::close(null);
  }
}

WayIn WayIn::local(TerminalStreams streams) {
  WayIn way;
  way.streams = std::move(streams);
  return way;
}

std::variant<WayIn, std::string> way_in_for(const WayInRequest& request) {
  WayIn way;
  if (request.stdio || request.telnet || request.door_file) {
    way.kind = request.door_file ? WayIn::Kind::door : WayIn::Kind::standard_streams;
    way.idle_limit = caller_idle_default;
    way.first_key_limit = caller_first_key_default;
    way.frame = caller_frame;
  }
  // The caller's connection is standard input and output, whatever they are; no other
  // terminal is looked for.
  const TerminalStreams standard_streams{0, 1, "", true};
  if (request.stdio || request.telnet) {
    if (const auto closed = closed_standard_stream()) {
      return std::string(request.telnet && !request.stdio ? "--telnet" : "--stdio") +
             " needs the caller on standard input and output, but " + *closed + " is closed";
    }
    way.streams = standard_streams;
  }
  bool telnet = request.telnet;
  if (request.door_file) {
    const auto read = read_drop_file(*request.door_file);
    if (const auto* error = std::get_if<std::string>(&read)) return "--door " + *error;
    DropFile door = std::get<DropFile>(read);
    const std::string asked = "--door " + shown_text(*request.door_file);
    using Connection = DropFile::Connection;
    if ((door.connection == Connection::serial || door.connection == Connection::telnet) &&
        door.handle < 0) {
      // No descriptor: the BBS has put the caller on standard input and output (ENiGMA's
      // doors with `io: stdio`), which --stdio says.
      if (!request.stdio) {
        return asked + ": line 2 names no descriptor (" + std::to_string(door.handle) +
               "); a door on standard input and output needs --stdio";
      }
      door.connection = Connection::stdio;
      door.connection_line = 2;
    }
    // The BBS left the caller's line or socket open for us under its number, or the caller
    // is on the standard streams or at this terminal: each is looked at before it is used.
    if (const auto problem = connection_problem(door)) return asked + ": " + *problem;
    if (door.connection == Connection::serial || door.connection == Connection::telnet) {
      way.streams = {door.handle, door.handle, "", true};
      if (door.connection == Connection::telnet) telnet = true;
    } else if (door.connection == Connection::stdio) {
      if (const auto closed = closed_standard_stream()) {
        return asked + ": line " + std::to_string(door.connection_line) +
               " puts the caller on standard input and output, but " + *closed + " is closed";
      }
      way.streams = standard_streams;
    }
    if (door.ansi) way.bbs_terminal_type = "ansi";
    if (door.seconds_left) way.time_left = std::chrono::seconds(*door.seconds_left);
    way.node = door.node;
  }
  if (telnet) way.telnet = std::make_unique<TelnetCodec>();
  way.charset = request.charset;
  way.answer_status = request.answer_status;
  if (request.idle_seconds) {
    if (*request.idle_seconds == 0) {
      way.idle_limit.reset();
    } else {
      way.idle_limit = std::chrono::seconds(*request.idle_seconds);
    }
  }
  if (request.first_key_seconds) {
    if (*request.first_key_seconds == 0) {
      way.first_key_limit.reset();
    } else {
      way.first_key_limit = std::chrono::seconds(*request.first_key_seconds);
    }
  }
  return way;
}

ProfileInputs profile_inputs(const WayIn& way, const TerminalSession& session,
                             const TerminalEnvironment& environment) {
  ProfileInputs in;
  in.caller = way.caller();
  in.door = way.kind == WayIn::Kind::door;
  in.charset = way.charset;
  if (way.telnet) in.telnet_type = way.telnet->terminal_type();
  in.bbs_type = way.bbs_terminal_type;
  in.own_terminal = session.connection() && !session.stream();
  in.environment = environment;
  return in;
}

std::string negotiate_telnet(TelnetCodec& telnet, TerminalSession& session, Time limit) {
  std::string typed;
  session.set_codec(&telnet);
  session.write_protocol(telnet.opening());
  // A client answers within a round trip; one that never answers costs the limit once.
  session.read_for(limit, [&](std::string_view bytes, Time) {
    typed.append(bytes);
    return telnet.settled();
  });
  return typed;
}

}  // namespace talvik
