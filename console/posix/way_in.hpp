// The way in: how the program reaches whoever uses it. The local terminal, a caller on the
// standard streams (with or without telnet) or a caller a BBS hands over as a door, each
// built from what was asked for into one value, or refused with the reason. The devices are
// built from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "console/devices.hpp"
#include "console/posix/charset.hpp"
#include "console/posix/profile.hpp"
#include "console/posix/telnet.hpp"
#include "console/posix/terminal.hpp"
#include "console/posix/terminal_display.hpp"

namespace talvik {

// What the command line asks for.
struct WayInRequest {
  std::optional<std::string> door_file;  // a BBS's drop file names the connection
  bool stdio = false;                    // the caller is on standard input and output
  bool telnet = false;                   // the connection speaks telnet
  std::optional<Charset> charset;        // the caller's character set, when it is given
  std::optional<int> idle_seconds;       // the idle limit (0: none), when it is given
  bool answer_status = false;            // the terminal's status requests are answered
  std::optional<int> first_key_seconds;  // the limit before a first key (0: none), if given
};

struct WayIn {
  enum class Kind {
    local_terminal,    // the terminal the program was started on (or none: headless)
    standard_streams,  // a caller on standard input and output
    door,              // a caller handed over by a BBS
  };
  Kind kind = Kind::local_terminal;
  TerminalStreams streams;
  // The connection's protocol (telnet), negotiated once the terminal is taken over.
  std::unique_ptr<TelnetCodec> telnet;
  std::optional<Charset> charset;  // asked for; else the profile chooses
  // The caller's terminal type as the BBS told it (its drop file's emulation); empty: untold.
  std::string bbs_terminal_type;
  std::optional<Time> idle_limit;  // no key for this long ends the session
  // No key at all since the start for this long ends it (where it is shorter than the idle
  // limit): a connection that never types holds no session for long.
  std::optional<Time> first_key_limit;
  std::optional<Time> time_left;   // the session ends this long after the start
  std::string node;                // the BBS's node, for the names of spooled applications
  // The terminal's status requests (CSI 5 n) get "ready" (CSI 0 n): a web page's check that
  // its connection is alive.
  bool answer_status = false;
  // The screen's frame: how often a busy program's changes are drawn at most, and the pace of
  // a polling loop (the title). A wait for a key always draws at once.
  Time frame = TerminalDisplay::frame_interval;

  bool caller() const { return kind != Kind::local_terminal; }

  // The local terminal, found on `streams`.
  static WayIn local(TerminalStreams streams = {});
};

// The way in the request names, or the one line that says why there is none (a drop file that
// cannot be read, a descriptor that is not the caller's connection, a standard stream a caller
// is on that is closed, no terminal for a caller at the BBS's own).
std::variant<WayIn, std::string> way_in_for(const WayInRequest& request);

// Puts /dev/null under each of standard input, output and error that is closed, so that no
// descriptor the program opens later takes their numbers (and the program reads or writes
// its own pipes or files as if they were those streams). Called once the way in is found.
void occupy_closed_standard_descriptors();

// The inputs of the profile's choice, once the telnet client has told what it would.
ProfileInputs profile_inputs(const WayIn& way, const TerminalSession& session,
                             const TerminalEnvironment& environment);

// The opening of a telnet connection: the server's questions, then the client's answers
// (its terminal type, its window size), waited for at most `limit`. Returns the bytes the
// client typed meanwhile.
std::string negotiate_telnet(TelnetCodec& telnet, TerminalSession& session,
                             Time limit = std::chrono::milliseconds(500));

}  // namespace talvik
