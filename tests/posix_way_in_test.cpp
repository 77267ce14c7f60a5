// The way in and the profile it leads to: what each request builds (or why it is refused), and
// a table of the profiles that ways in, terminal types and environments choose, so that the
// choice is checked without running the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/posix/profile.hpp"
#include "console/posix/way_in.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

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
  const auto local = std::get<WayIn>(way_in_for({}));
  EXPECT_EQ(local.kind, WayIn::Kind::local_terminal);
  EXPECT_FALSE(local.caller());
  EXPECT_FALSE(local.streams.connection);
  EXPECT_EQ(local.streams.tty_path, "/dev/tty");
  EXPECT_FALSE(local.idle_limit || local.time_left || local.telnet);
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
  EXPECT_EQ(caller.frame, caller_frame);

  WayInRequest quiet;
  quiet.stdio = true;
  quiet.idle_seconds = 0;
  quiet.charset = Charset::cp437;
  const auto unlimited = std::get<WayIn>(way_in_for(quiet));
  EXPECT_FALSE(unlimited.idle_limit) << "--idle 0: no limit";
  EXPECT_FALSE(unlimited.telnet);
  EXPECT_EQ(unlimited.charset, Charset::cp437);
}

TEST(WayIn, ADoorTakesConnectionTimeAndNodeFromItsDropFile) {
  DropFileDir dir;
  // The BBS's socket, left open under a number of its own.
  const int socket = dup(2);
  ASSERT_GE(socket, 0);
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
  ::close(socket);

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
  WayInRequest missing;
  missing.door_file = "/nonexistent/DOOR32.SYS";
  EXPECT_TRUE(std::holds_alternative<std::string>(way_in_for(missing)));
}

TEST(Profile, ChosenFromTheWayInAndTheTerminalTypes) {
  struct Case {
    const char* what;
    ProfileInputs in;
    Charset charset;
    bool queries;
    bool doorway;
    std::string capability_term;  // UTF-8 only
  };
  auto env = [](std::string term) {
    TerminalEnvironment e;
    e.term = std::move(term);
    return e;
  };
  auto caller = [&](std::string telnet, std::string bbs, std::string term) {
    ProfileInputs in;
    in.caller = true;
    in.telnet_type = std::move(telnet);
    in.bbs_type = std::move(bbs);
    in.environment = env(std::move(term));
    return in;
  };
  auto local = [&](std::string term, std::optional<Charset> charset = std::nullopt) {
    ProfileInputs in;
    in.charset = charset;
    in.environment = env(std::move(term));
    return in;
  };
  auto with_charset = [](ProfileInputs in, Charset c) {
    in.charset = c;
    return in;
  };
  using C = Charset;
  const std::vector<Case> cases = {
      {"local xterm", local("xterm-256color"), C::utf8, true, false, "xterm-256color"},
      {"local, an ANSI-BBS TERM", local("ansi"), C::utf8, true, false, "ansi"},
      {"local Linux console", local("linux"), C::utf8, false, false, "linux"},
      {"local, --charset cp437", local("syncterm", C::cp437), C::cp437, false, true, ""},
      {"caller, TERM syncterm", caller("", "", "syncterm"), C::cp437, false, true, ""},
      {"telnet ANSI", caller("ANSI", "", "xterm"), C::cp437, false, false, ""},
      {"telnet SyncTERM", caller("SyncTERM", "", ""), C::cp437, false, true, ""},
      {"telnet pcansi", caller("pcansi", "", ""), C::cp437, false, false, ""},
      {"telnet xterm over TERM syncterm", caller("xterm", "", "syncterm"), C::utf8, true, false,
       "syncterm"},
      {"drop file's ANSI", caller("", "ansi", "xterm-256color"), C::cp437, false, false, ""},
      {"telnet before drop file", caller("vt100", "ansi", ""), C::utf8, true, false, ""},
      {"--charset utf8 over SyncTERM", with_charset(caller("syncterm", "", "xterm"), C::utf8),
       C::utf8, true, false, "xterm"},
      {"--charset cp437 over xterm", with_charset(caller("xterm", "", ""), C::cp437), C::cp437,
       false, false, ""},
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

}  // namespace
}  // namespace talvik
