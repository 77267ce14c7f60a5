// The way in and the profile it leads to: what each request builds (or why it is refused), and
// a table of the profiles that ways in, terminal types and environments choose, so that the
// choice is checked without running the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "console/posix/profile.hpp"
#include "console/posix/way_in.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

// The ways in on the standard streams look at them: run without standard input (as CI may),
// the test's own are made open ones first.
const bool standard_streams_open = [] {
  for (const int fd : {0, 1}) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}();

// A drop file in a directory of its own, gone with the fixture.
class DropFileDir {
 public:
  DropFileDir() {
    char name[] = "/tmp/talvik-way-in-XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~DropFileDir() { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<std::string>& lines) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
    return path;
  }

 private:
  std::string dir_;
};

std::vector<std::string> door32(std::string type, std::string handle, std::string emulation) {
  return {type, handle, "38400", "Some BBS 1.0", "17", "John Doe", "Lighthouse", "20", "42",
          emulation, "3"};
}

TEST(WayIn, EachRequestBuildsItsWayIn) {
  ASSERT_TRUE(standard_streams_open);
  const auto local = std::get<WayIn>(way_in_for({}));
  EXPECT_EQ(local.kind, WayIn::Kind::local_terminal);
  EXPECT_FALSE(local.caller());
  EXPECT_FALSE(local.streams.connection);
  EXPECT_EQ(local.streams.tty_path, "/dev/tty");
  EXPECT_FALSE(local.idle_limit || local.time_left || local.first_key_limit || local.telnet);
  EXPECT_EQ(local.frame, TerminalDisplay::frame_interval);

  WayInRequest telnet;
  telnet.telnet = true;
  const auto caller = std::get<WayIn>(way_in_for(telnet));
  EXPECT_EQ(caller.kind, WayIn::Kind::standard_streams);
  EXPECT_TRUE(caller.streams.connection);
  EXPECT_EQ(caller.streams.input, 0);
  EXPECT_EQ(caller.streams.output, 1);
  EXPECT_TRUE(caller.streams.tty_path.empty()) << "a caller's session never opens /dev/tty";
  EXPECT_TRUE(caller.telnet);
  EXPECT_EQ(caller.idle_limit, std::chrono::seconds(300));
  EXPECT_EQ(caller.first_key_limit, std::chrono::seconds(60));
  EXPECT_EQ(caller.frame, caller_frame);

  WayInRequest quiet;
  quiet.stdio = true;
  quiet.idle_seconds = 0;
  quiet.first_key_seconds = 0;
  quiet.charset = Charset::cp437;
  const auto unlimited = std::get<WayIn>(way_in_for(quiet));
  EXPECT_FALSE(unlimited.idle_limit) << "--idle 0: no limit";
  EXPECT_FALSE(unlimited.first_key_limit) << "--first-key 0: no limit";

  WayInRequest local_limits;
  local_limits.idle_seconds = 600;
  local_limits.first_key_seconds = 90;
  const auto asked = std::get<WayIn>(way_in_for(local_limits));
  EXPECT_FALSE(asked.caller());
  EXPECT_EQ(asked.idle_limit, std::chrono::seconds(600)) << "the local terminal, when asked";
  EXPECT_EQ(asked.first_key_limit, std::chrono::seconds(90));
  EXPECT_FALSE(unlimited.telnet);
  EXPECT_EQ(unlimited.charset, Charset::cp437);
}

TEST(WayIn, ADoorTakesConnectionTimeAndNodeFromItsDropFile) {
  DropFileDir dir;
  // The BBS's socket, left open under a number of its own.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int socket = pair[0];
  WayInRequest request;
  request.door_file = dir.write("DOOR32.SYS", door32("2", std::to_string(socket), "1"));
  const auto way = std::get<WayIn>(way_in_for(request));
  EXPECT_EQ(way.kind, WayIn::Kind::door);
  EXPECT_TRUE(way.caller());
  EXPECT_EQ(way.streams.input, socket);
  EXPECT_EQ(way.streams.output, socket);
  EXPECT_TRUE(way.streams.connection);
  EXPECT_TRUE(way.telnet) << "DOOR32.SYS type 2 is a telnet socket";
  EXPECT_EQ(way.bbs_terminal_type, "ansi");
  EXPECT_EQ(way.time_left, std::chrono::minutes(42));
  EXPECT_EQ(way.node, "3");
  ::close(pair[0]);
  ::close(pair[1]);

  struct Refusal {
    std::string file;
    std::vector<std::string> lines;
    std::string said;
  };
  const std::vector<Refusal> refusals = {
      {"DOOR32.SYS", door32("2", "987", "1"), "descriptor 987 is not an open connection"},
      {"DOOR32.SYS", {"2"}, "--door "},
  };
  for (const auto& r : refusals) {
    WayInRequest bad;
    bad.door_file = dir.write(r.file, r.lines);
    const auto refused = way_in_for(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << r.said;
    const auto& reason = std::get<std::string>(refused);
    EXPECT_NE(reason.find(r.said), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line: " << reason;
  }
  // A handle of -1 is none: the caller is on standard input and output, as --stdio says (and
  // the BBS has taken telnet's commands out already).
  WayInRequest on_stdio;
  on_stdio.door_file = dir.write("DOOR32.SYS", door32("2", "-1", "1"));
  const auto refused = way_in_for(on_stdio);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find("--stdio"), std::string::npos)
      << std::get<std::string>(refused);
  on_stdio.stdio = true;
  const auto streams = way_in_for(on_stdio);
  ASSERT_TRUE(std::holds_alternative<WayIn>(streams)) << std::get<std::string>(streams);
  const auto& stdio_door = std::get<WayIn>(streams);
  EXPECT_EQ(stdio_door.kind, WayIn::Kind::door);
  EXPECT_EQ(stdio_door.streams.input, 0);
  EXPECT_EQ(stdio_door.streams.output, 1);
  EXPECT_TRUE(stdio_door.streams.connection);
  EXPECT_FALSE(stdio_door.telnet);
  EXPECT_EQ(stdio_door.time_left, std::chrono::minutes(42));

  WayInRequest missing;
  missing.door_file = "/nonexistent/DOOR32.SYS";
  EXPECT_TRUE(std::holds_alternative<std::string>(way_in_for(missing)));
}

// For a caller, what the caller's side told decides (telnet, then the drop file, then TERM on a
// terminal of the process's own), never the server's environment; a door is in code page 437
// unless told otherwise; --charset always wins.
TEST(Profile, ChosenFromTheWayInAndTheTerminalTypes) {
  struct Case {
    const char* what;
    ProfileInputs in;
    Charset charset;
    bool queries;
    bool doorway;
    std::string capability_term;  // UTF-8 only
  };
  enum Way { local, socket, own_tty, door };
  auto in = [](Way way, std::string telnet, std::string bbs, std::string term,
               std::optional<Charset> charset = std::nullopt) {
    ProfileInputs i;
    i.caller = way != local;
    i.door = way == door;
    i.own_terminal = way == own_tty;
    i.charset = charset;
    i.telnet_type = std::move(telnet);
    i.bbs_type = std::move(bbs);
    i.environment.term = std::move(term);
    return i;
  };
  using C = Charset;
  const std::vector<Case> cases = {
      {"local xterm", in(local, "", "", "xterm-256color"), C::utf8, true, false,
       "xterm-256color"},
      {"local, an ANSI-BBS TERM", in(local, "", "", "ansi"), C::utf8, true, false, "ansi"},
      {"local Linux console", in(local, "", "", "linux"), C::utf8, false, false, "linux"},
      {"local, --charset cp437", in(local, "", "", "syncterm", C::cp437), C::cp437, false, true,
       ""},
      // sshd's terminal: TERM is the client's.
      {"own terminal, TERM syncterm", in(own_tty, "", "", "syncterm"), C::cp437, false, true, ""},
      {"own terminal, TERM linux", in(own_tty, "", "", "linux"), C::utf8, false, false, "linux"},
      // socat's socket: TERM is whatever the shell that started socat had.
      {"socket, server's TERM ansi", in(socket, "", "", "ansi"), C::utf8, true, false, ""},
      {"socket, server's TERM linux", in(socket, "", "", "linux"), C::utf8, true, false, ""},
      {"telnet ANSI", in(socket, "ANSI", "", "xterm"), C::cp437, false, false, ""},
      {"telnet SyncTERM", in(socket, "SyncTERM", "", ""), C::cp437, false, true, ""},
      {"telnet pcansi", in(socket, "pcansi", "", ""), C::cp437, false, false, ""},
      {"telnet linux, server's TERM xterm", in(socket, "linux", "", "xterm-256color"), C::utf8,
       false, false, "linux"},
      {"telnet xterm, server's TERM linux", in(socket, "xterm-256color", "", "linux"), C::utf8,
       true, false, "xterm-256color"},
      {"telnet xterm, own terminal's TERM syncterm", in(own_tty, "xterm", "", "syncterm"),
       C::utf8, true, false, "xterm"},
      {"drop file's ANSI on a socket", in(socket, "", "ansi", "xterm-256color"), C::cp437, false,
       false, ""},
      {"telnet before drop file", in(socket, "vt100", "ansi", ""), C::utf8, true, false, "vt100"},
      {"door, BBS's TERM xterm", in(door, "", "", "xterm-256color"), C::cp437, false, false, ""},
      {"door, ANSI emulation", in(door, "", "ansi", "xterm-256color"), C::cp437, false, false,
       ""},
      {"door, SyncTERM over its telnet", in(door, "syncterm", "ansi", ""), C::cp437, false, true,
       ""},
      {"door, --charset utf8", in(door, "", "ansi", "", C::utf8), C::utf8, true, false, "ansi"},
      {"--charset utf8 over SyncTERM", in(socket, "syncterm", "", "xterm", C::utf8), C::utf8,
       true, false, "syncterm"},
      {"--charset cp437 over xterm", in(socket, "xterm", "", "", C::cp437), C::cp437, false,
       false, ""},
  };
  for (const Case& c : cases) {
    const TerminalProfile p = choose_profile(c.in);
    EXPECT_EQ(p.charset, c.charset) << c.what;
    EXPECT_EQ(p.queries, c.queries) << c.what;
    EXPECT_EQ(p.doorway, c.doorway) << c.what;
    if (c.charset == Charset::utf8) {
      EXPECT_EQ(p.capability_term, c.capability_term) << c.what;
    }
  }
}

// SyncTERM, whichever way it says so, gets its status line hidden; and no caller's screen is
// drawn with LF or CR moves, which a host passing the output on may turn into CR LF.
TEST(Profile, SyncTermsStatusLineAndCallersLineMoves) {
  struct Case {
    const char* what;
    bool caller, own_terminal;
    std::string telnet, term;
    bool status_line, line_moves;
  };
  const std::vector<Case> cases = {
      {"telnet SyncTERM", true, false, "SyncTERM", "", true, false},
      {"ssh SyncTERM", true, true, "", "syncterm", true, false},
      {"telnet ansi", true, false, "ansi", "syncterm", false, false},
      {"socat's TERM syncterm", true, false, "", "syncterm", false, false},
      {"local SyncTERM", false, false, "", "syncterm", true, true},
      {"local xterm", false, false, "", "xterm-256color", false, true},
  };
  for (const Case& c : cases) {
    ProfileInputs in;
    in.caller = c.caller;
    in.own_terminal = c.own_terminal;
    in.telnet_type = c.telnet;
    in.environment.term = c.term;
    const TerminalProfile p = choose_profile(in);
    EXPECT_EQ(p.status_line, c.status_line) << c.what;
    EXPECT_EQ(p.line_moves, c.line_moves) << c.what;
  }
}

// The server's own terminal variables reach only the local terminal's profile and a caller on
// a terminal of the process's own.
TEST(Profile, TheServersColoursAndMultiplexerAreNotTheCallers) {
  TerminalEnvironment env;
  env.term = "screen";
  env.colorterm = "truecolor";
  env.sty = "4242.pts-0.host";
  ProfileInputs local;
  local.environment = env;
  const auto own = choose_profile(local);
  EXPECT_EQ(own.colorterm, "truecolor");
  ProfileInputs caller = local;
  caller.caller = true;
  caller.telnet_type = "xterm-256color";
  const auto theirs = choose_profile(caller);
  EXPECT_EQ(theirs.colorterm, "");
  EXPECT_TRUE(theirs.background_erase) << "the server's GNU screen is not the caller's";
}

}  // namespace
}  // namespace talvik
