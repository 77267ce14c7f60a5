// The terminal layer end to end: the console driver runs on a pseudo-terminal of its own and
// is watched through an independent emulator. Covers what reaches the screen (a full picture,
// control codes, scrolling), the keys as a terminal sends them (the line editor, paste), the
// window size, redirected standard streams, a run with no terminal at all, and the terminal
// given back exactly as found on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <vterm.h>

#include "charset/cp437.hpp"
#include "support/pty_harness.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string driver = TALVIK_CONSOLE_DRIVER;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string utf8(std::string_view cp437_bytes) { return cp437::to_utf8(cp437_bytes); }

// Whether the process has stopped (its state in /proc is T).
bool stopped(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end_of_name = stat.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < stat.size() &&
         stat[end_of_name + 2] == 'T';
}

struct EditCase {
  std::vector<std::string> keys;  // sent one after another, with a short pause between
  std::string line;               // as logged
};

// A scratch directory and the driver's log in it.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("talvik-e2e-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path log_path() const { return dir_ / "driver.log"; }

  std::unique_ptr<PtySession> start(std::vector<std::string> commands, PtyOptions options = {}) {
    std::vector<std::string> args = {"--log", log_path().string()};
    args.insert(args.end(), commands.begin(), commands.end());
    options.arguments = args;
    if (options.working_directory.empty()) options.working_directory = dir_.string();
    auto s = std::make_unique<PtySession>(driver, options);
    EXPECT_TRUE(s->wait_until([&] { return log().find("ready") != std::string::npos; }))
        << "the driver did not start";
    return s;
  }

  std::string log() const { return read_file(log_path()); }
  std::unique_ptr<PtySession> edit_lines(const std::vector<EditCase>& cases, PtyOptions options = {});
  bool wait_for_log(PtySession& s, std::string_view line) {
    return s.wait_until([&] { return log().find(line) != std::string::npos; });
  }

  fs::path dir_;
};

// The terminal is as it was found: the same mode, the cursor shown, the modes switched on at
// start switched off after the last time they were switched on.
void expect_given_back(const PtySession& s) {
  EXPECT_TRUE(same_terminal_mode(s.current_termios(), s.initial_termios()))
      << "now:   " << describe_terminal_mode(s.current_termios()) << "\nfound: "
      << describe_terminal_mode(s.initial_termios());
  EXPECT_TRUE(s.cursor().visible);
  const std::string out = s.output();
  for (const auto& [on, off] : std::vector<std::pair<std::string, std::string>>{
           {"\x1b[?2004h", "\x1b[?2004l"}, {"\x1b[?1036h", "\x1b[?1036l"}}) {
    const auto last_on = out.rfind(on);
    ASSERT_NE(last_on, std::string::npos) << "never switched on: " << on.substr(1);
    EXPECT_NE(out.find(off, last_on), std::string::npos) << "left on: " << on.substr(1);
  }
  // Every mode and the cursor's shape are as the terminal (answering as xterm) had them.
  for (const std::string& wrong : s.not_as_found()) ADD_FAILURE() << wrong;
}

TEST_F(Terminal, FullPictureArrivesCellForCell) {
  auto s = start({"fill", "sleep 0"});
  // The last cell drawn is the bottom-right one; every byte and attribute is its number.
  ASSERT_TRUE(s->wait_until([&] { return s->character(25, 80) == (1999 % 256); }));
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const int n = ((row - 1) * 80 + column - 1) % 256;
      const std::uint8_t expected_char = n == 0 ? ' ' : static_cast<std::uint8_t>(n);
      ASSERT_EQ(s->character(row, column), expected_char) << row << "," << column;
      // A blank shows only its background (and nothing blinks on it): the terminal may have
      // drawn it with any foreground.
      const bool blank = expected_char == ' ' || expected_char == 0xFF;
      const int mask = blank ? 0x70 : 0xFF;
      ASSERT_EQ(s->attribute(row, column) & mask, n & mask) << row << "," << column;
    }
  }
  EXPECT_FALSE(s->cursor().visible);
  s->send("x");
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->exit_code(), 0);
  // The terminal never scrolled: the picture stays, the first row included.
  EXPECT_EQ(s->character(1, 2), 1);
}

TEST_F(Terminal, ControlCodesTabsAndTheBell) {
  auto s = start({"color 14 1", "clear", "print A\\tB\\x01\\x7F", "print C\\x07D", "beep",
                  "locate 10 5", "print E\\x1D\\x1DF", "sleep 0"});
  ASSERT_TRUE(s->wait_for_text("CD"));
  const std::string first = "A       B" + utf8("\x01\x7F") + " ";
  EXPECT_EQ(s->row_text(1).substr(0, first.size()), first);
  EXPECT_EQ(s->row_cp437(10).substr(0, 6), "   FE ") << "29 moves left, twice";
  EXPECT_EQ(s->attribute(1, 1), 0x1E);
  EXPECT_EQ(s->attribute(25, 80), 0x1E) << "the clear fills in the current colours";
  EXPECT_TRUE(s->wait_until([&] { return s->bell_count() == 2; })) << s->bell_count();
  s->send("x");
  ASSERT_TRUE(s->wait_for_exit());
}

TEST_F(Terminal, RowsOneToTwentyFourScrollRowTwentyFiveStays) {
  auto s = start({"clear", "locate 25 1", "write bottom", "locate 1 1", "print top",
                  "locate 24 1", "print last", "print after", "sleep 0"});
  ASSERT_TRUE(s->wait_for_text("after"));
  EXPECT_EQ(s->row_text(22).substr(0, 4), "last");
  EXPECT_EQ(s->row_text(23).substr(0, 5), "after");
  EXPECT_EQ(s->row_text(1).substr(0, 3), "   ") << "the top row scrolled away";
  EXPECT_EQ(s->row_text(25).substr(0, 6), "bottom");
  s->send("x");
  ASSERT_TRUE(s->wait_for_exit());
}


// Reads one line per case, each on a row of its own, sending the case's keys; every line is
// logged as the driver read it. Returns the session, still running its last command.
std::unique_ptr<PtySession> Terminal::edit_lines(const std::vector<EditCase>& cases,
                                                 PtyOptions options) {
  std::vector<std::string> commands = {"clear"};
  for (std::size_t i = 0; i < cases.size(); ++i) commands.push_back("readnl >");
  auto s = start(commands, options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int row = static_cast<int>(i) + 1;  // each line is read on a row of its own
    auto empty_line = [&] { return s->row_text(row).substr(0, 5) == ">    "; };
    for (const auto& k : cases[i].keys) {
      if (k == keys::escape) {
        // A lone ESC is the Esc key only once nothing has followed it for a while: it is sent
        // once the line shows what came before it, and the next key once the line is wiped.
        // (A row not drawn yet is not a line that shows it: the prompt comes first, empty, and
        // would pass for the wiped line, and the next key go with the ESC as Alt.)
        EXPECT_TRUE(s->wait_until([&] { return s->row_text(row)[0] == '>' && !empty_line(); }))
            << "case " << i;
        s->send(k);
        EXPECT_TRUE(s->wait_until(empty_line)) << "case " << i << ": " << s->row_text(row);
      } else {
        s->send(k);
      }
    }
    s->send(keys::enter);
    const std::string expected = "line " + cases[i].line + "\n";
    EXPECT_TRUE(s->wait_until([&] {
      std::istringstream lines(log());
      std::string l;
      std::size_t n = 0;
      while (std::getline(lines, l)) n += l.rfind("line ", 0) == 0;
      return n > i;
    })) << "case " << i;
    std::istringstream lines(log());
    std::string l;
    std::vector<std::string> got;
    while (std::getline(lines, l)) {
      if (l.rfind("line ", 0) == 0) got.push_back(l);
    }
    if (got.size() > i) {
      EXPECT_EQ(got[i] + "\n", expected) << "case " << i;
    }
  }
  return s;
}

TEST_F(Terminal, LineEditorTakesTheTerminalsKeySequences) {
  const std::vector<EditCase> cases = {
      {{"abc", std::string(keys::left), std::string(keys::left), "X"}, "aXc"},
      {{"abc", std::string(keys::home), std::string(keys::del)}, "bc"},
      {{"abcd", std::string(keys::home), std::string(keys::right), std::string(keys::insert),
        "XY"},
       "aXYbcd"},
      {{"ab  cd", std::string(keys::ctrl_left), std::string(keys::ctrl_left), "Z"}, "Zb  cd"},
      {{"ab  cd", std::string(keys::home), std::string(keys::ctrl_right), "Z"}, "ab  Zd"},
      {{"abc", std::string(keys::backspace)}, "ab"},
      {{"abc", std::string(keys::home), std::string(keys::ctrl_end)}, ""},
      {{"abc", std::string(keys::escape), "d"}, "d"},
      {{"ab", std::string(keys::tab), "c"}, "ab      c"},
      {{"a", keys::function_key(1), keys::function_key(5, 5), "b"}, "ab"},
      {{"a", keys::ctrl('k'), "b"}, "b"},
      {{"a", keys::alt("x"), "b"}, "ab"},
      {{"caf\xc3\xa9"}, "caf\\x82"},  // UTF-8 typed: é is 0x82 in code page 437
  };
  auto s = edit_lines(cases);
  // The line is logged before the bell has necessarily been read from the terminal.
  EXPECT_TRUE(s->wait_until([&] { return s->bell_count() >= 1; }))
      << "Alt+X has no action in the editor but the bell";
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->exit_code(), 0);
}

// st outside keypad-application mode sends Insert as CSI 4 h and Delete as CSI P, and the
// shifted and Ctrl editing keys as the terminal's own editing commands.
TEST_F(Terminal, LineEditorTakesStsEditingKeys) {
  const std::vector<EditCase> cases = {
      {{"abcd", "\x1b[H", std::string(keys::right), "\x1b[4h", "XY"}, "aXYbcd"},
      {{"abcd", "\x1b[H", "\x1b[4l", "X"}, "Xabcd"},  // Shift+Insert is Insert too
      {{"abc", "\x1b[H", "\x1b[P"}, "bc"},
      {{"abc", "\x1b[2J", "\x1b[2K"}, "bc"},  // Shift+Home, Shift+Delete
      {{"abc", "\x1b[H", "\x1b[K", "d"}, "abcd"},  // Shift+End
      {{"abc", "\x1b[H", std::string(keys::right), "\x1b[J"}, "a"},  // Ctrl+End
  };
  PtyOptions options;
  options.environment = {"TERM=st-256color"};
  auto s = edit_lines(cases, options);
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->exit_code(), 0);
}

TEST_F(Terminal, PasteArrivesAsTypedTextWithEnter) {
  auto s = start({"clear", "readnl >", "readnl >", "readnl >"});
  s->send(keys::paste("hello world\r"));
  ASSERT_TRUE(wait_for_log(*s, "line hello world\n"));
  // A pasted CR LF is one Enter.
  s->send(keys::paste("first\r\nsecond\r"));
  ASSERT_TRUE(wait_for_log(*s, "line hello world\nline first\nline second\n")) << log();
  ASSERT_TRUE(s->wait_for_exit());
}

TEST_F(Terminal, ResizeRepaintsAndASmallWindowShowsANotice) {
  auto s = start({"color 15 1", "clear", "locate 5 10", "print Hello", "sleep 0", "sleep 0"});
  ASSERT_TRUE(s->wait_for_text("Hello"));
  s->resize(30, 100);
  ASSERT_TRUE(s->wait_for_quiet());
  EXPECT_EQ(s->row_text(5).substr(9, 5), "Hello");
  EXPECT_EQ(s->attribute(25, 80), 0x1F);

  s->resize(20, 60);
  ASSERT_TRUE(s->wait_for_text("This window is 60 columns by 20 rows."));
  EXPECT_EQ(s->screen_text().find("Hello"), std::string::npos);

  s->resize(25, 80);
  ASSERT_TRUE(s->wait_for_text("Hello"));
  EXPECT_EQ(s->screen_text().find("This window"), std::string::npos);
  EXPECT_EQ(s->attribute(1, 1), 0x1F);
  EXPECT_EQ(s->attribute(25, 80), 0x1F);
  s->send("x");
  ASSERT_TRUE(wait_for_log(*s, "slept"));
  // A key that comes before the second wait has begun does not end it (and the log says
  // "slept" before it begins): press until it has.
  for (int i = 0; i < 50 && !s->wait_for_exit(std::chrono::milliseconds(200)); ++i) {
    s->send("y");
  }
  ASSERT_FALSE(s->running()) << log();
}

TEST_F(Terminal, StartingInASmallWindowWaitsForItToGrow) {
  PtyOptions options;
  options.rows = 23;
  options.columns = 80;
  auto s = start({"clear", "locate 25 1", "write bottom line", "sleep 0"}, options);
  ASSERT_TRUE(s->wait_for_text("This window is 80 columns by 23 rows."));
  s->resize(25, 80);
  ASSERT_TRUE(s->wait_for_text("bottom line"));
  EXPECT_EQ(s->row_text(25).substr(0, 11), "bottom line");
  s->send("x");
  ASSERT_TRUE(s->wait_for_exit());
}

// A window of 80 by 24 (an 80 x 25 one under a status line) runs the program: rows 1 to 24 as
// they are, row 25 left out, the cursor kept on row 24; grown to 25 rows, row 25 is there too.
TEST_F(Terminal, AWindowOf24RowsShowsRows1To24) {
  PtyOptions options;
  options.rows = 24;
  options.columns = 80;
  auto s = start({"clear", "locate 1 1", "write top line", "locate 24 1", "write row 24",
                  "locate 25 1", "write bottom line", "read Name: "},
                 options);
  ASSERT_TRUE(s->wait_for_text("row 24"));
  EXPECT_EQ(s->screen_text().find("This window"), std::string::npos);
  EXPECT_EQ(s->row_text(1).substr(0, 8), "top line");
  EXPECT_EQ(s->row_text(24).substr(0, 6), "row 24");
  EXPECT_EQ(s->screen_text().find("bottom line"), std::string::npos);
  ASSERT_TRUE(s->wait_until([&] { return s->cursor().visible; }));
  EXPECT_EQ(s->cursor().row, 24) << "the prompt on row 25 is read on row 24";
  s->resize(25, 80);
  ASSERT_TRUE(s->wait_for_text("bottom lineName: "));
  EXPECT_EQ(s->row_text(24).substr(0, 6), "row 24");
  s->send("\r");
  ASSERT_TRUE(s->wait_for_exit());
}

TEST_F(Terminal, TitleLoopWithoutWaitsIsShownInBothColours) {
  auto s = start({"clear", "title"});
  ASSERT_TRUE(s->wait_until([&] { return s->attribute(12, 39) == 0x5F; }));
  ASSERT_TRUE(s->wait_until([&] { return s->attribute(12, 39) == 0x5B; }));
  ASSERT_TRUE(s->wait_until([&] { return s->attribute(12, 39) == 0x5F; }));
  EXPECT_EQ(s->row_text(12).substr(38, 9), "TalvikNet");
  s->send("J");
  ASSERT_TRUE(wait_for_log(*s, "title done"));
  ASSERT_TRUE(s->wait_for_exit());
}

TEST_F(Terminal, CursorIsShownOnlyWhileALineIsRead) {
  auto s = start({"clear", "print x", "sleep 0", "read Name: ", "sleep 0"});
  ASSERT_TRUE(s->wait_for_text("x"));
  EXPECT_FALSE(s->cursor().visible);
  s->send("k");  // ends the wait and stays typed ahead: the line begins with it
  ASSERT_TRUE(s->wait_for_text("Name: k"));
  ASSERT_TRUE(s->wait_until([&] { return s->cursor().visible; }));
  EXPECT_EQ(s->cursor().row, 2);
  EXPECT_EQ(s->cursor().column, 8);
  EXPECT_EQ(s->cursor().shape, VTERM_PROP_CURSORSHAPE_UNDERLINE) << "overwrite mode";
  s->send(keys::insert);
  ASSERT_TRUE(s->wait_until([&] { return s->cursor().shape == VTERM_PROP_CURSORSHAPE_BLOCK; }))
      << "insert mode";
  s->send(keys::enter);
  ASSERT_TRUE(wait_for_log(*s, "line k"));
  ASSERT_TRUE(s->wait_until([&] { return !s->cursor().visible; }));
  s->send("k");
  ASSERT_TRUE(s->wait_for_exit());
  expect_given_back(*s);
}

TEST_F(Terminal, GivenBackAfterTheNormalEndWithTheCursorAtTheModelCursor) {
  auto s = start({"clear", "locate 7 12", "write end", "sleep 0"});
  ASSERT_TRUE(s->wait_for_text("end"));
  EXPECT_FALSE(same_terminal_mode(s->current_termios(), s->initial_termios()));
  s->send("x");
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->exit_code(), 0);
  expect_given_back(*s);
  EXPECT_EQ(s->cursor().row, 7);
  EXPECT_EQ(s->cursor().column, 15);
  EXPECT_EQ(s->row_text(7).substr(11, 3), "end") << "the screen is not cleared at the end";
}

struct WayOut {
  std::string name;
  std::string command;  // the driver's command, or empty: a signal is sent
  int signal;           // the signal that ends it (0: a normal exit)
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class WaysOut : public Terminal, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOut, TerminalIsGivenBack) {
  const WayOut& w = GetParam();
  std::vector<std::string> commands = {"clear", "print before"};
  commands.push_back(w.command.empty() ? "sleep 0" : w.command);
  auto s = start(commands);
  ASSERT_TRUE(s->wait_for_text("before"));
  if (w.command.empty()) {
    ASSERT_TRUE(s->wait_until([&] {
      return !same_terminal_mode(s->current_termios(), s->initial_termios());
    }));
    s->signal(w.signal);
  }
  const auto status = s->wait_for_exit();
  ASSERT_TRUE(status);
  if (w.signal == 0) {
    EXPECT_TRUE(WIFEXITED(*status));
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), w.signal);
  }
  expect_given_back(*s);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, WaysOut,
    ::testing::Values(WayOut{"Sigterm", "", SIGTERM}, WayOut{"Sighup", "", SIGHUP},
                      WayOut{"Sigquit", "", SIGQUIT}, WayOut{"Sigusr1", "", SIGUSR1},
                      WayOut{"Sigusr2", "", SIGUSR2}, WayOut{"Sigalrm", "", SIGALRM},
                      WayOut{"Sigvtalrm", "", SIGVTALRM}, WayOut{"Sigprof", "", SIGPROF},
                      WayOut{"Sigxcpu", "", SIGXCPU}, WayOut{"Sigio", "", SIGIO},
                      WayOut{"Sigpwr", "", SIGPWR}, WayOut{"Sigrtmin", "", SIGRTMIN},
                      WayOut{"Sigrtmax", "", SIGRTMAX}, WayOut{"Crash", "crash", SIGSEGV},
                      WayOut{"Abort", "abort", SIGABRT},
                      WayOut{"UncaughtException", "throw", SIGABRT},
                      WayOut{"ExitFromInside", "exit 3", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(Terminal, SigintFromOutsideIsABreak) {
  auto s = start({"clear", "read Name: "});
  ASSERT_TRUE(s->wait_for_text("Name:"));
  s->send("Al");
  ASSERT_TRUE(s->wait_for_text("Name: Al"));
  s->signal(SIGINT);
  ASSERT_TRUE(wait_for_log(*s, "break"));
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->exit_code(), 0);
  EXPECT_EQ(s->row_text(1).substr(0, 15), "Name: Al*Break*");
  expect_given_back(*s);
}

TEST_F(Terminal, StopAndContinueGiveBackAndTakeAgain) {
  auto s = start({"clear", "print shown", "readnl >"});
  ASSERT_TRUE(s->wait_for_text("shown"));
  s->signal(SIGTSTP);
  ASSERT_TRUE(s->wait_until([&] {
    return same_terminal_mode(s->current_termios(), s->initial_termios());
  }));
  EXPECT_TRUE(s->cursor().visible);
  // The terminal is given back before the program stops itself; a SIGCONT that came before
  // the stop would be lost, as a shell sends it only to a job that has stopped.
  ASSERT_TRUE(s->wait_until([&] { return stopped(s->pid()); }));
  const std::size_t before = s->output().size();
  s->signal(SIGCONT);
  ASSERT_TRUE(s->wait_until([&] {
    return !same_terminal_mode(s->current_termios(), s->initial_termios());
  }));
  // Whatever ran meanwhile may have drawn over the screen: it is painted again.
  ASSERT_TRUE(s->wait_until([&] {
    return s->output().find("shown", before) != std::string::npos;
  }));
  s->send("ok");
  s->send(keys::enter);
  ASSERT_TRUE(wait_for_log(*s, "line ok"));
  ASSERT_TRUE(s->wait_for_exit());
  expect_given_back(*s);
}

TEST_F(Terminal, RedirectedInputGivesTheKeysAndItsEnd) {
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "abc\rJ";
  PtyOptions options;
  options.standard_input_file = (dir_ / "keys.txt").string();
  auto s = start({"clear", "readnl >", "poll", "readnl >"}, options);
  ASSERT_TRUE(wait_for_log(*s, "error 62"));
  ASSERT_TRUE(s->wait_for_exit());
  const std::string log_text = log();
  EXPECT_NE(log_text.find("redirected"), std::string::npos);
  EXPECT_NE(log_text.find("line abc\nkey J\nerror 62"), std::string::npos) << log_text;
  expect_given_back(*s);
}

TEST_F(Terminal, RedirectedOutputTakesTheReportAndTheBellTheScreenStays) {
  PtyOptions options;
  options.standard_output_file = (dir_ / "out.txt").string();
  auto s = start({"clear", "print on screen", "beep", "stdout \\r\\nReport\\r\\n", "sleep 0"},
                 options);
  ASSERT_TRUE(s->wait_for_text("on screen"));
  // The report brings the screen up to date before the driver reaches its wait, and a key
  // that comes before the wait does not end it: press again until it has.
  for (int i = 0; i < 50 && !s->wait_for_exit(std::chrono::milliseconds(200)); ++i) {
    s->send("x");
  }
  ASSERT_FALSE(s->running());
  EXPECT_EQ(read_file(dir_ / "out.txt"), "\a\r\nReport\r\n");
  EXPECT_EQ(s->screen_text().find("Report"), std::string::npos);
  EXPECT_EQ(s->bell_count(), 0);
  expect_given_back(*s);
}

TEST_F(Terminal, ReportOnTheTerminalStaysWhereItWasWritten) {
  auto s = start({"clear", "locate 3 1", "print menu", "stdout \\r\\nFile not found\\r\\n"});
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->row_text(5).substr(0, 14), "File not found");
  EXPECT_EQ(s->cursor().row, 6) << "the cursor stays behind the report";
  EXPECT_EQ(s->cursor().column, 1);
  expect_given_back(*s);
}

TEST_F(Terminal, PrinterEchoGoesToTheSpooler) {
  fs::create_directories(dir_ / "spool");
  const fs::path lp = dir_ / "spool" / "lp";
  std::ofstream(lp) << "#!/bin/sh\ncat >> \"$SPOOL_FILE\"\n";
  fs::permissions(lp, fs::perms::owner_all);
  PtyOptions options;
  options.environment = {"PATH=" + (dir_ / "spool").string() + ":/usr/bin:/bin",
                         "SPOOL_FILE=" + (dir_ / "printed.txt").string()};
  auto s = start({"clear", "readnl", "print echoed", "readnl"}, options);
  // Ctrl+PrtSc as the kitty keyboard protocol reports it. The echo is switched when the line
  // editor next waits with nothing typed ahead.
  s->send("\x1b[57361;5u");
  std::this_thread::sleep_for(200ms);
  s->send("one");
  s->send(keys::enter);
  ASSERT_TRUE(wait_for_log(*s, "line one"));
  s->send("two");
  s->send(keys::enter);
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(read_file(dir_ / "printed.txt"), "one\r\nechoed\r\ntwo\r\n");
}

TEST_F(Terminal, PrinterMissingIsADeviceFault) {
  PtyOptions options;
  options.environment = {"PATH=" + (dir_ / "nowhere").string()};
  auto s = start({"clear", "readnl >"}, options);
  s->send("\x1b[57361;5u");
  std::this_thread::sleep_for(200ms);
  s->send("one");
  s->send(keys::enter);
  ASSERT_TRUE(wait_for_log(*s, "error 25"));
  ASSERT_TRUE(s->wait_for_exit());
  expect_given_back(*s);
}

TEST_F(Terminal, OutsideProgramDrawsIntoTheScreenAndKeysItDidNotReadAreTypedAhead) {
  auto s = start({"clear", "run /bin/sh", "-c",
                  "printf 'from the child'; while [ ! -e stop ]; do sleep 0.02; done", "end",
                  "readnl"});
  ASSERT_TRUE(s->wait_for_text("from the child"));
  s->send("ab\r");
  ASSERT_TRUE(s->wait_for_text("from the childab")) << "the program's terminal echoes them";
  std::ofstream(dir_ / "stop") << "";
  ASSERT_TRUE(wait_for_log(*s, "ran\nline ab\n")) << log();
  ASSERT_TRUE(s->wait_for_exit());
  expect_given_back(*s);
}

TEST_F(Terminal, OutsideProgramReadsRedirectedInputAndLeavesTheRest) {
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "first\nJ";
  PtyOptions options;
  options.standard_input_file = (dir_ / "keys.txt").string();
  auto s = start({"clear", "run /bin/sh", "-c", "read line; printf \"got $line\"", "end", "poll"},
                 options);
  ASSERT_TRUE(wait_for_log(*s, "ran\nkey J\n")) << log();
  ASSERT_TRUE(s->wait_for_exit());
  EXPECT_EQ(s->row_text(1).substr(0, 9), "got first");
}

// With no terminal at all (no controlling terminal, standard input empty, output a file) the
// model runs, nothing is drawn and a wait without limit does not hang.
TEST_F(Terminal, HeadlessRunNeverWaitsForAKeyboard) {
  const std::string out = (dir_ / "out.txt").string();
  const std::string log_file = log_path().string();
  std::vector<std::string> args = {driver, "--log", log_file, "clear", "print x", "sleep 0",
                                   "waitkey", "beep"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  char* env[] = {nullptr};
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), &actions, &attributes, argv.data(), env), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log_text = read_file(log_file);
  EXPECT_NE(log_text.find("ready headless redirected"), std::string::npos) << log_text;
  // The empty standard input has ended: the wait for a key sees the end at once.
  EXPECT_NE(log_text.find("slept"), std::string::npos) << log_text;
  EXPECT_EQ(read_file(out), "\a") << "only the bell goes to standard output";
}

// Under tmux, the terminal most people will run this inside: the picture and the keys go
// through a real multiplexer.
TEST_F(Terminal, SmokeTestUnderTmux) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
  const std::string socket = (dir_ / "tmux.sock").string();
  const std::string tmux = "tmux -S '" + socket + "' -f /dev/null ";
  const std::string command = "'" + driver + "' --log '" + log_path().string() +
                              "' 'color 14 1' clear 'locate 3 5' 'print Under tmux' "
                              "'readnl Name: '";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 -s smoke \"" + command + "\"")
                            .c_str()),
            0);
  auto capture = [&] {
    std::string text;
    if (FILE* p = popen((tmux + "capture-pane -p -t smoke 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
      pclose(p);
    }
    return text;
  };
  auto wait_for = [&](const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(wait_for([&] { return capture().find("Under tmux") != std::string::npos; }))
      << capture();
  EXPECT_TRUE(wait_for([&] { return capture().find("Name:") != std::string::npos; }));
  EXPECT_EQ(std::system((tmux + "send-keys -t smoke abc Left Left X Enter").c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return log().find("line aXc") != std::string::npos; })) << log();
  EXPECT_TRUE(wait_for([&] { return log().find("finished") != std::string::npos; }));
  if (std::system((tmux + "kill-server >/dev/null 2>&1").c_str()) != 0) {
    // The server may have ended with its last window already.
  }
}

}  // namespace
}  // namespace talvik
