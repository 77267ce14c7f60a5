// Drop files: a table of good ones of each kind, and of damaged ones that must be refused with
// the line that is wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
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
    std::optional<int> seconds;  // empty: no limit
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
  // "Unlimited time", as BBSes write it: far more than any real limit.
  auto unlimited_door32 = door32();
  unlimited_door32[8] = "999999999";
  auto longest_door32 = door32();
  longest_door32[8] = "100000";
  auto unlimited_door_sys = door_sys();
  unlimited_door_sys[17] = "2147483647";
  unlimited_door_sys[18] = "35791394";
  auto unlimited_dorinfo = dorinfo();
  unlimited_dorinfo[11] = "123456789012345678901234";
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
      {"DOOR32.SYS", lines(unlimited_door32), F::door32_sys, C::telnet, 5, "John Doe", "3",
       std::nullopt, true},
      {"DOOR32.SYS", lines(longest_door32), F::door32_sys, C::telnet, 5, "John Doe", "3",
       100000 * 60, true},
      {"DOOR.SYS", lines(unlimited_door_sys), F::door_sys, C::stdio, -1, "John Doe", "2",
       std::nullopt, true},
      {"DORINFO1.DEF", lines(unlimited_dorinfo), F::dorinfo_def, C::stdio, -1, "JOHN DOE", "1",
       std::nullopt, true},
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
      {"DOOR32.SYS", "", "DOOR32.SYS: the file is empty"},
      {"DOOR32.SYS", cut(door32(), 10), "only 10 lines, where a DOOR32.SYS has at least 11"},
      {"DOOR32.SYS", "2\r\n", "only one line,"},
      {"DOOR32.SYS", lines(door32(), "\r"), "lines end in CR alone"},
      {"door32.sys", cut(door32(), 3), "door32.sys: only 3 lines"},
      {"DOOR32.SYS", with(door32(), 9, "-1"), "line 9"},
      {"DOOR32.SYS", with(door32(), 9, "99999999999999999999x"), "line 9"},
      {"DOOR32.SYS", with(door32(), 1, "3"), "line 1"},
      {"DOOR32.SYS", with(door32(), 1, "telnet"), "line 1"},
      {"DOOR32.SYS", with(door32(), 2, "five"), "line 2"},
      {"DOOR32.SYS", with(door32(), 2, "-70000"), "line 2"},  // (-1 is "none")
      {"DOOR32.SYS", with(door32(), 9, "lots"), "line 9"},
      {"DOOR32.SYS", with(door32(), 10, "7"), "line 10"},
      {"DOOR32.SYS", with(door32(), 11, ""), "line 11"},
      {"DOOR32.SYS", with(door32(), 6, "John\x1b[2JDoe"), "line 6"},
      {"DOOR32.SYS", std::string("2\r\n5\r\n\0\0\0", 9) + lines(door32()), "not a text file"},
      {"DOOR.SYS", cut(door_sys(), 19), "19 lines"},
      {"DOOR.SYS", with(door_sys(), 19, "-30"), "line 19"},
      {"DOOR.SYS", with(door_sys(), 1, "LPT1:"), "line 1"},
      {"DOOR.SYS", with(door_sys(), 18, "1.5"), "line 18"},
      {"DOOR.SYS", with(door_sys(), 20, "COLOR"), "line 20"},
      {"DORINFO3.DEF", cut(dorinfo(), 12), "DORINFO3.DEF: only 12 lines, where a DORINFOn.DEF"},
      {"DORINFO1.DEF", with(dorinfo(), 10, "ANSI"), "line 10"},
      {"DORINFO1.DEF", with(dorinfo(), 12, "-5"), "line 12"},
      {"CHAIN.TXT", lines(door32()), "not a drop file"},
      {"door32.txt", lines(door32()), "not a drop file"},
      {"do\x1b[2J\aor.sys", lines(door32()), "do\\x1B[2J\\x07or.sys: not a drop file"},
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

// A FIFO under a drop file's name would wait for a writer for ever: it is refused at once.
// (Should the read wait after all, the test fails instead of waiting with it.)
TEST(DropFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvik-drop-fifo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "DOOR32.SYS").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto result = std::make_shared<std::promise<std::variant<DropFile, std::string>>>();
  auto read = result->get_future();
  std::thread([result, fifo] { result->set_value(read_drop_file(fifo)); }).detach();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "read_drop_file waits on a FIFO";
  const auto parsed = read.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_NE(std::get<std::string>(parsed).find("a FIFO, not a drop file"), std::string::npos)
      << std::get<std::string>(parsed);
  std::filesystem::remove_all(dir);
}

// The descriptor DOOR32.SYS names must be the caller's connection: a terminal or a connected
// stream socket. What a BBS may wrongly leave under the number is refused, naming line 2.
TEST(DropFile, ADescriptorThatIsNoConnectionIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvik-drop-fd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int datagrams[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const int terminal = open(ptsname(pty), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int closed_fd = 987;
  ASSERT_LT(fcntl(closed_fd, F_GETFD), 0);
  struct Case {
    const char* what;
    int fd;
    const char* says;  // nullptr: usable
  };
  const std::vector<Case> cases = {
      {"a socket pair", pair[0], nullptr},
      {"a terminal", terminal, nullptr},
      {"a regular file", open((dir / "file").c_str(), O_RDWR | O_CLOEXEC), "a regular file"},
      {"a directory", open(dir.c_str(), O_RDONLY | O_CLOEXEC), "a directory"},
      {"/dev/null", open("/dev/null", O_RDWR | O_CLOEXEC), "a device that is not a terminal"},
      {"a listening socket", listening, "a listening socket"},
      {"an unconnected socket", unconnected, "connected to nobody"},
      {"a datagram socket", datagrams[0], "not a stream"},
      {"a closed descriptor", closed_fd, "is not an open connection"},
  };
  for (const Case& c : cases) {
    for (const auto connection : {DropFile::Connection::telnet, DropFile::Connection::serial}) {
      DropFile f;
      f.connection = connection;
      f.handle = c.fd;
      const auto problem = connection_problem(f);
      if (c.says == nullptr) {
        EXPECT_FALSE(problem) << c.what << ": " << *problem;
        continue;
      }
      ASSERT_TRUE(problem) << c.what;
      EXPECT_TRUE(problem->starts_with("line 2: descriptor " + std::to_string(c.fd) + " is "))
          << *problem;
      EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
  }
  for (const Case& c : cases) {
    if (c.fd != closed_fd) close(c.fd);
  }
  close(pair[1]);
  close(datagrams[1]);
  close(pty);
  std::filesystem::remove_all(dir);
}

// A drop file that puts the caller at the BBS's own terminal (COM0) needs that terminal: with
// no terminal on the standard streams and none to open, the reason is told.
TEST(DropFile, ALocalCallerNeedsATerminal) {
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const std::string terminal = ptsname(pty);
  for (const bool with_terminal : {false, true}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();  // no controlling terminal: /dev/tty cannot be opened
      const int in = open(with_terminal ? terminal.c_str() : "/dev/null", O_RDWR | O_NOCTTY);
      dup2(in, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      DropFile f;
      f.connection = DropFile::Connection::local;
      f.connection_line = 4;
      const auto problem = connection_problem(f);
      if (!problem) _exit(0);
      _exit(problem->starts_with("line 4 ") &&
                    problem->find("standard input is not a terminal") != std::string::npos
                ? 1
                : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), with_terminal ? 0 : 1) << "with a terminal: " << with_terminal;
  }
  close(pty);
}

}  // namespace
}  // namespace talvik
