// Drop files: a table of good ones of each kind, and of damaged ones that must be refused with
// the line that is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/posix/drop_file.hpp"

namespace talvik {
namespace {

std::string lines(const std::vector<std::string>& v, const char* end = "\r\n") {
  std::string s;
  for (const auto& l : v) s += l + end;
  return s;
}

std::vector<std::string> door32(std::string type = "2", std::string handle = "5") {
  return {type, handle, "38400", "Mystic 1.12 A48", "17", "John Doe", "Lighthouse", "20", "42",
          "1", "3"};
}

std::vector<std::string> door_sys() {
  std::vector<std::string> l = {"COM1:", "38400", "8", "2", "38400", "Y", "Y", "Y", "Y",
                                "John Doe", "Port Anders, ON", "555-0100", "555-0199",
                                "SECRET", "20", "12", "01/01/93", "1800", "30", "GR", "25"};
  while (l.size() < 52) l.push_back("0");
  return l;
}

std::vector<std::string> dorinfo() {
  return {"The Lighthouse", "JOHN", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "DOE",
          "Port Anders, ON", "1", "20", "15", "-1"};
}

TEST(DropFile, GoodFilesOfEachKind) {
  struct Case {
    std::string name, content;
    DropFile::Format format;
    DropFile::Connection connection;
    int handle;
    std::string caller, node;
    int seconds;
    bool ansi;
  };
  using C = DropFile::Connection;
  using F = DropFile::Format;
  auto ascii_door32 = door32("0", "0");
  ascii_door32[9] = "0";
  auto ascii_door_sys = door_sys();
  ascii_door_sys[0] = "COM0:";
  ascii_door_sys[19] = "NG";
  auto short_door_sys = door_sys();
  short_door_sys.resize(20);  // older BBSes write fewer lines
  const std::vector<Case> cases = {
      {"DOOR32.SYS", lines(door32()), F::door32_sys, C::telnet, 5, "John Doe", "3", 42 * 60, true},
      {"door32.sys", lines(door32("1", "7"), "\n"), F::door32_sys, C::serial, 7, "John Doe", "3",
       42 * 60, true},
      {"Door32.Sys", lines(ascii_door32), F::door32_sys, C::local, -1, "John Doe", "3", 42 * 60,
       false},
      {"DOOR.SYS", lines(door_sys()), F::door_sys, C::stdio, -1, "John Doe", "2", 1800, true},
      {"door.sys", lines(ascii_door_sys, "\n"), F::door_sys, C::local, -1, "John Doe", "2", 1800,
       false},
      {"DOOR.SYS", lines(short_door_sys), F::door_sys, C::stdio, -1, "John Doe", "2", 1800, true},
      {"DORINFO1.DEF", lines(dorinfo()), F::dorinfo_def, C::stdio, -1, "JOHN DOE", "1", 15 * 60,
       true},
      {"dorinfo12.def", lines(dorinfo()), F::dorinfo_def, C::stdio, -1, "JOHN DOE", "12",
       15 * 60, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_drop_file(c.name, c.content);
    ASSERT_TRUE(std::holds_alternative<DropFile>(parsed))
        << c.name << ": " << std::get<std::string>(parsed);
    const auto& f = std::get<DropFile>(parsed);
    EXPECT_EQ(f.format, c.format) << c.name;
    EXPECT_EQ(f.connection, c.connection) << c.name;
    EXPECT_EQ(f.handle, c.handle) << c.name;
    EXPECT_EQ(f.caller_name, c.caller) << c.name;
    EXPECT_EQ(f.node, c.node) << c.name;
    EXPECT_EQ(f.seconds_left, c.seconds) << c.name;
    EXPECT_EQ(f.ansi, c.ansi) << c.name;
  }
}

TEST(DropFile, DamagedFilesAreRefusedNamingWhatIsWrong) {
  struct Case {
    std::string name, content, says;
  };
  auto with = [](std::vector<std::string> l, std::size_t line, std::string value) {
    l[line - 1] = std::move(value);
    return lines(l);
  };
  auto cut = [](std::vector<std::string> l, std::size_t n) {
    l.resize(n);
    return lines(l);
  };
  const std::vector<Case> cases = {
      {"DOOR32.SYS", "", "0 lines"},
      {"DOOR32.SYS", cut(door32(), 10), "10 lines"},
      {"DOOR32.SYS", with(door32(), 1, "3"), "line 1"},
      {"DOOR32.SYS", with(door32(), 1, "telnet"), "line 1"},
      {"DOOR32.SYS", with(door32(), 2, "five"), "line 2"},
      {"DOOR32.SYS", with(door32(), 2, "-1"), "line 2"},
      {"DOOR32.SYS", with(door32(), 9, "lots"), "line 9"},
      {"DOOR32.SYS", with(door32(), 10, "7"), "line 10"},
      {"DOOR32.SYS", with(door32(), 11, ""), "line 11"},
      {"DOOR32.SYS", with(door32(), 6, "John\x1b[2JDoe"), "line 6"},
      {"DOOR32.SYS", std::string("2\r\n5\r\n\0\0\0", 9) + lines(door32()), "not a text file"},
      {"DOOR.SYS", cut(door_sys(), 19), "19 lines"},
      {"DOOR.SYS", with(door_sys(), 1, "LPT1:"), "line 1"},
      {"DOOR.SYS", with(door_sys(), 18, "1.5"), "line 18"},
      {"DOOR.SYS", with(door_sys(), 20, "COLOR"), "line 20"},
      {"DORINFO1.DEF", cut(dorinfo(), 12), "12 lines"},
      {"DORINFO1.DEF", with(dorinfo(), 10, "ANSI"), "line 10"},
      {"DORINFO1.DEF", with(dorinfo(), 12, "-5"), "line 12"},
      {"CHAIN.TXT", lines(door32()), "not a drop file"},
      {"door32.txt", lines(door32()), "not a drop file"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_drop_file(c.name, c.content);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.name << " / " << c.says;
    const std::string& message = std::get<std::string>(parsed);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(DropFile, AMissingOrUnreadableFileIsRefused) {
  const auto missing = read_drop_file("/nonexistent/DOOR32.SYS");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("No such file"), std::string::npos);
  const auto directory = read_drop_file(std::filesystem::temp_directory_path().string());
  EXPECT_TRUE(std::holds_alternative<std::string>(directory));
  const auto path = std::filesystem::temp_directory_path() /
                    ("talvik-drop-" + std::to_string(::getpid())) / "door32.sys";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << lines(door32());
  EXPECT_TRUE(std::holds_alternative<DropFile>(read_drop_file(path.string())));
  std::filesystem::remove_all(path.parent_path());
}

}  // namespace
}  // namespace talvik
