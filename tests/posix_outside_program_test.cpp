#include "console/posix/outside_program.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "console/error.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

class OutsideProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("talvik_outside_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell script as the outside program.
  int run_script(const std::string& script, OutsideProgramIo io = {}) {
    OutsideProgram program(screen_);
    return program.run("/bin/sh", {"-c", script}, std::source_location::current(), io);
  }

  // Fills every cell with `ch` in `attr` so that untouched cells can be told apart.
  void fill(std::uint8_t ch, std::uint8_t attr) {
    for (int r = 1; r <= TextScreen::rows; ++r) {
      for (int c = 1; c <= TextScreen::columns; ++c) screen_.set_cell(r, c, Cell{ch, attr});
    }
  }

  std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TextScreen screen_;
  fs::path dir_;
};

TEST_F(OutsideProgramTest, ColoursAndGlyphsLandInTheCells) {
  fill('x', 0x1E);
  const std::string script =
      "printf '\\033[2;3H"
      "\\033[1;31mA"                 // bold red: light red
      "\\033[0;44;33mB"              // brown on blue
      "\\033[0;5;7;32mC"             // blinking, reversed green: black on green
      "\\033[0m\\342\\226\\221"      // U+2591 light shade: 0xB0
      "\\342\\230\\272"              // U+263A white smiling face: 0x01
      "\\033[38;2;255;255;80mD"      // RGB near yellow
      "\\033[0;48;5;196mE"           // 256-colour red background
      "\\033[0;1mF"                  // bold alone: bright white
      "\\033[0;97;104mG"             // bright foreground, bright background kept dark
      "\\033[0m\\342\\202\\254"      // the euro sign has no glyph
      "'";
  EXPECT_EQ(run_script(script), 0);

  struct Expected {
    int column;
    std::uint8_t ch, attr;
  };
  const Expected expected[] = {
      {3, 'A', 0x0C}, {4, 'B', 0x16}, {5, 'C', 0xA0}, {6, 0xB0, 0x07}, {7, 0x01, 0x07},
      {8, 'D', 0x0E}, {9, 'E', 0x47}, {10, 'F', 0x0F}, {11, 'G', 0x1F}, {12, '?', 0x07},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(screen_.cell(2, e.column), (Cell{e.ch, e.attr})) << "column " << e.column;
  }
  EXPECT_EQ(screen_.cell(2, 2), (Cell{'x', 0x1E}));
  EXPECT_EQ(screen_.cell(2, 13), (Cell{'x', 0x1E}));
  EXPECT_EQ(screen_.cell(1, 1), (Cell{'x', 0x1E}));
  EXPECT_EQ(screen_.cell(25, 80), (Cell{'x', 0x1E}));
  EXPECT_EQ(screen_.cursor_row(), 2);
  EXPECT_EQ(screen_.cursor_column(), 13);
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::hidden);
}

TEST_F(OutsideProgramTest, StartsOnTheScreensCursorAndKeepsTheColours) {
  screen_.set_color(14, 1);
  struct Case {
    int row, column;
    int end_row, end_column;  // where the child's "Q" lands
  };
  // Column 81 is a full row whose wrap is still to come: the child's first character wraps.
  const Case cases[] = {{5, 7, 5, 7}, {3, 81, 4, 1}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    fill('.', 0x07);
    screen_.set_cursor(c.row, c.column);
    EXPECT_EQ(run_script("printf Q"), 0);
    EXPECT_EQ(screen_.cell(c.end_row, c.end_column).ch, 'Q') << c.row << "," << c.column;
    EXPECT_EQ(screen_.cursor_row(), c.end_row);
    EXPECT_EQ(screen_.cursor_column(), c.end_column + 1);
    EXPECT_EQ(screen_.foreground(), 14);
    EXPECT_EQ(screen_.background(), 1);
  }
}

TEST_F(OutsideProgramTest, BareLineFeedOnlyMovesDown) {
  fill(' ', 0x07);
  EXPECT_EQ(run_script("printf '\\033[1;1Hab\\ncd\\r\\nef'"), 0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 4), "ab  ");
  EXPECT_EQ(screen_.row_text(2).substr(0, 4), "  cd");
  EXPECT_EQ(screen_.row_text(3).substr(0, 4), "ef  ");
}

TEST_F(OutsideProgramTest, OutputTheEmulatorCannotTakeNeitherCrashesNorHangs) {
  fill(' ', 0x07);
  // Seventeen parameters overran the emulator's array; a repeat could loop for ever.
  EXPECT_EQ(run_script("printf '\\033[1;1Hab\\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1Hcd"
                       "\\033[2bX'"),
            0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 8), "abcdddX ");
  EXPECT_EQ(run_script("printf 'Y\\033[?1049h\\033[4\\rb'"), 0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 8), "YYYY    ");  // on the cleared alternate screen
}

TEST_F(OutsideProgramTest, CursorOnRow25IsFollowedByALineEnd) {
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      screen_.set_cell(r, c, Cell{static_cast<std::uint8_t>('A' + r - 1), 0x07});
    }
  }
  EXPECT_EQ(run_script("printf '\\033[25;5Hz'"), 0);
  EXPECT_EQ(screen_.cursor_row(), 24);
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cell(1, 1).ch, 'B');   // rows 1 to 24 scrolled up by one
  EXPECT_EQ(screen_.cell(23, 1).ch, 'X');
  EXPECT_EQ(screen_.cell(24, 1).ch, ' ');
  EXPECT_EQ(screen_.cell(25, 5).ch, 'z');  // row 25 does not scroll
  EXPECT_EQ(screen_.cell(25, 1).ch, 'Y');
}

TEST_F(OutsideProgramTest, ScreenEndsWhereTheChildLeftIt) {
  fill(' ', 0x07);
  // Clears, scrolls the whole screen by writing past the bottom, then hides its cursor.
  const std::string script =
      "printf '\\033[44m\\033[2J\\033[1;1Htop\\033[24;1H\\r\\n\\r\\nlast\\033[10;20H\\033[?25l'";
  EXPECT_EQ(run_script(script), 0);
  EXPECT_EQ(screen_.cell(1, 1), (Cell{' ', 0x17}));  // "top" scrolled off
  EXPECT_EQ(screen_.row_text(25).substr(0, 4), "last");  // the emulator scrolls all 25 rows
  EXPECT_EQ(screen_.cell(25, 5), (Cell{' ', 0x17}));
  EXPECT_EQ(screen_.cursor_row(), 10);
  EXPECT_EQ(screen_.cursor_column(), 20);
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::hidden);
}

TEST_F(OutsideProgramTest, LongOutputArrivesComplete) {
  // 300,000 bytes of scrolling text, then a mark in the corner: only a complete drain shows it.
  EXPECT_EQ(run_script("head -c 300000 /dev/zero | tr '\\000' x; printf '\\033[1;1HEND'"), 0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 4), "ENDx");
}

TEST_F(OutsideProgramTest, ChildSeesATerminalOf25By80) {
  setenv("LINES", "99", 1);
  setenv("COLUMNS", "99", 1);
  EXPECT_EQ(run_script("printf '\\033[1;1H%s|%s|%s' \"$TERM\" \"$(stty size)\" "
                       "\"${LINES-none}${COLUMNS-none}\""),
            0);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  EXPECT_EQ(screen_.row_text(1).substr(0, 30), "xterm-256color|25 80|nonenone ");
}

TEST_F(OutsideProgramTest, QueriesOfTheChildAreAnswered) {
  const fs::path reply = dir_ / "reply";
  EXPECT_EQ(run_script("stty raw -echo; printf '\\033[3;4H\\033[6n'; dd bs=1 count=6 "
                       "2>/dev/null > '" + reply.string() + "'"),
            0);
  EXPECT_EQ(read_file(reply), "\x1b[3;4R");
}

TEST_F(OutsideProgramTest, InputReachesTheChildUnchanged) {
  struct Case {
    std::string typed;
    std::string received;
  };
  // Without a line end the child gets the bytes once the input has ended (one Ctrl+D).
  const Case cases[] = {{"abc", "abc"}, {"xy\n", "xy\n"}, {"\xe4\xf6z", "\xe4\xf6z"}};
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    close(fds[1]);
    const fs::path got = dir_ / "got";
    OutsideProgramIo io;
    io.input_fd = fds[0];
    EXPECT_EQ(run_script("head -c " + std::to_string(c.received.size()) + " > '" +
                             got.string() + "'",
                         io),
              0);
    close(fds[0]);
    EXPECT_EQ(read_file(got), c.received) << c.typed;
  }
}

TEST_F(OutsideProgramTest, KeysTheChildDidNotReadAreGivenBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child reads one byte of the first line; Enter's CR comes back as CR.
  const std::string typed = "J\rxy";
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  OutsideProgramIo io;
  io.input_fd = fds[0];
  std::vector<std::string> given_back;
  io.unread_input = [&](std::string_view keys) { given_back.emplace_back(keys); };
  EXPECT_EQ(run_script("dd bs=1 count=1 of=/dev/null 2>/dev/null", io), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(given_back, (std::vector<std::string>{"\rxy"}));

  given_back.clear();
  io.input_fd = -1;
  EXPECT_EQ(run_script("true", io), 0);
  EXPECT_TRUE(given_back.empty());
}

TEST_F(OutsideProgramTest, RedirectedInputIsTheChildsOwnAndKeepsTheRest) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string lines = "first\nsecond\n";
  ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(fds[1]);
  OutsideProgramIo io;
  io.child_input_fd = fds[0];
  // sh's read takes one byte at a time from a pipe: the second line stays in it.
  EXPECT_EQ(run_script("read a; [ -t 0 ] || printf '\033[1;1H%s|' \"$a\"; [ -t 1 ] && printf tty", io),
            0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 9), "first|tty");
  char rest[32];
  const ssize_t n = read(fds[0], rest, sizeof rest);
  close(fds[0]);
  EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "second\n");
}

TEST_F(OutsideProgramTest, CtrlCInterruptsTheChildEvenWhenWeIgnoreIt) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\x03", 1), 1);
  OutsideProgramIo io;
  io.input_fd = fds[0];
  OutsideProgram program(screen_);
  const int status = program.run("sleep", {"30"}, std::source_location::current(), io);
  sigaction(SIGINT, &old, nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(status, 128 + SIGINT);
}

TEST_F(OutsideProgramTest, ProgramsThatCannotStartAreError5) {
  const fs::path not_executable = dir_ / "plain.txt";
  std::ofstream(not_executable) << "hello\n";
  const fs::path not_a_program = dir_ / "tnet_pol.com";
  std::ofstream(not_a_program) << "MZ\x90\x00 not for this system";
  fs::permissions(not_a_program, fs::perms::owner_all);
  const std::string cases[] = {
      (dir_ / "missing").string(), "talvik-no-such-program-anywhere", not_executable.string(),
      not_a_program.string(), dir_.string(), ""};
  for (const auto& program : cases) {
    int handed_over = 0, taken_back = 0;
    OutsideProgramIo io;
    io.hand_over = [&] { ++handed_over; };
    io.take_back = [&] { ++taken_back; };
    fill('k', 0x4F);
    const auto where = std::source_location::current();
    try {
      OutsideProgram(screen_).run(program, {}, where, io);
      ADD_FAILURE() << program << " started";
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), error::illegal_function_call) << program;
      EXPECT_EQ(e.place(), Place::of(where));
    }
    EXPECT_EQ(handed_over, taken_back) << program;
    EXPECT_EQ(screen_.cell(12, 40), (Cell{'k', 0x4F})) << program;
  }
}

TEST_F(OutsideProgramTest, HandsTheTerminalOverAndBackAndShowsTheScreen) {
  std::vector<std::string> events;
  OutsideProgramIo io;
  io.hand_over = [&] { events.push_back("over"); };
  io.take_back = [&] { events.push_back("back"); };
  io.refresh = [&] {
    if (events.empty() || events.back() != "refresh") events.push_back("refresh");
    if (screen_.cursor_shape() == CursorShape::outside_program) events.push_back("shown");
  };
  int bells = 0;
  io.bell = [&] { ++bells; };
  EXPECT_EQ(run_script("printf 'a\\007'; exit 3", io), 3);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "over");
  EXPECT_EQ(events[1], "refresh");
  EXPECT_EQ(events[2], "shown");
  EXPECT_EQ(events[events.size() - 2], "back");
  EXPECT_EQ(events.back(), "refresh");
  EXPECT_EQ(bells, 1);
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 &&
         line[close_paren + 2] == 'Z';
}

TEST_F(OutsideProgramTest, LeftoverProcessHoldingTheTerminalIsNotWaitedForAndIsKilled) {
  const fs::path pid_file = dir_ / "pid";
  OutsideProgramIo io;
  io.quiet_period = std::chrono::milliseconds(50);
  EXPECT_EQ(run_script("trap '' HUP; sleep 60 & echo $! > '" + pid_file.string() +
                           "'; printf '\\033[1;1Hdone'",
                       io),
            0);
  EXPECT_EQ(screen_.row_text(1).substr(0, 4), "done");
  const pid_t leftover = std::stoi(read_file(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !(gone = process_gone(leftover)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the background sleep " << leftover << " still runs";
}

TEST_F(OutsideProgramTest, KillRunningProgramEndsIt) {
  OutsideProgramIo io;
  io.refresh = [] { OutsideProgram::kill_running_program(); };
  OutsideProgram program(screen_);
  EXPECT_EQ(program.run("sleep", {"30"}, std::source_location::current(), io), 128 + SIGKILL);
  OutsideProgram::kill_running_program();  // nothing runs now: no effect
}

}  // namespace
}  // namespace talvik
