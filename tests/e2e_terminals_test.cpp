// The built program with the sample screens, in the environment of the terminals a sysop uses:
// GNU screen (no background colour erase), a window larger than 80 x 25, and xterm's modes and
// cursor shape, which must be as they were found after the end. What the terminal shows is read
// from the program's output: the erases in it, the cells beyond 80 x 25 it touched, and the
// replies of a terminal that answers the queries as xterm does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_harness.hpp"
#include "support/terminal_output.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik";
const fs::path sample_dir = fs::path(TALVIK_BINARY_DIR) / "sample";

class ProgramInTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path) || !fs::exists(sample_dir / "ques1.dat")) {
      GTEST_SKIP() << "no program or sample screens in " << TALVIK_BINARY_DIR;
    }
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-terminals-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const auto& entry : fs::directory_iterator(sample_dir)) {
      fs::copy(entry.path(), dir_ / entry.path().filename());
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  PtyOptions options(std::vector<std::string> environment, int rows = 25, int columns = 80) const {
    PtyOptions o;
    o.working_directory = dir_.string();
    o.environment = std::move(environment);
    o.rows = rows;
    o.columns = columns;
    return o;
  }

  // Title, menu, choice 4: the first question page with the cursor in its first field.
  static void open_the_first_page(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    s.type("4\r");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().visible && s.cursor().row == 8; }))
        << s.screen_text();
  }

  // Choice 5 at the menu prompt: a key shortens the marker's second (one typed before the
  // marker shows would not), another ends the closing picture's wait.
  static void choose_the_end(PtySession& s) {
    s.type("5\r");
    const auto closing = [&] {
      return s.screen_text().find("Returning you to DOS") != std::string::npos;
    };
    ASSERT_TRUE(s.wait_until([&] { return s.character(15, 27) == 0xFE || closing(); }))
        << s.screen_text();
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("Returning you to DOS")) << s.screen_text();
    s.send(" ");
  }

  // Typing, moving back and deleting in the first field, and on to the second.
  static void edit_the_first_field(PtySession& s) {
    s.type("Doeson");
    s.send(keys::left);
    s.send(keys::left);
    s.send(keys::del);
    s.send(keys::backspace);
    s.send(keys::end);
    s.send(keys::backspace);
    s.send(keys::enter);
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 9; })) << s.screen_text();
  }

  fs::path dir_;
};

// GNU screen (by default) erases in its default colours: the question page's coloured fields,
// bars and box, and the cells the line editor blanks, are written as spaces in their colours.
TEST_F(ProgramInTerminals, GnuScreenGetsNoEraseAndTheFieldsKeepTheirColours) {
  PtySession s(program_path, options({"TERM=screen", "STY=4242.pts-0.host"}));
  open_the_first_page(s);
  // The last name's box: blue from column 14 (a blank shows only its background).
  const auto background = [&](int column) { return s.attribute(8, column) & 0x70; };
  for (int column = 14; column <= 30; ++column) EXPECT_EQ(background(column), 0x10) << column;
  edit_the_first_field(s);
  EXPECT_EQ(s.row_cp437(8).substr(13, 4), "Doe ") << s.row_text(8);
  EXPECT_EQ(s.attribute(8, 14), 0x1B);
  for (int column = 14; column <= 30; ++column) {
    EXPECT_EQ(background(column), 0x10) << "after editing, column " << column;
  }
  EXPECT_EQ(erases_in(s.output()), std::vector<std::string>{});
  s.signal(SIGTERM);
  ASSERT_TRUE(s.wait_for_exit());
  EXPECT_EQ(erases_in(s.output()), std::vector<std::string>{});
}

// The same page in xterm, which erases in the current colours, still uses erases.
TEST_F(ProgramInTerminals, XtermStillGetsErases) {
  PtySession s(program_path, options({"TERM=xterm-256color"}));
  open_the_first_page(s);
  EXPECT_NE(erases_in(s.output()), std::vector<std::string>{});
  s.signal(SIGTERM);
  ASSERT_TRUE(s.wait_for_exit());
}

// In a 100 x 30 window the program draws in the top-left 80 x 25 and changes nothing else:
// neither the start-up clear nor an erase to the end of a row reaches past it.
TEST_F(ProgramInTerminals, AWindowOfOneHundredByThirtyChangesNothingOutsideEightyByTwentyFive) {
  {
    PtySession s(program_path, options({"TERM=xterm-256color"}, 30, 100));
    open_the_first_page(s);
    edit_the_first_field(s);
    s.signal(SIGTERM);
    ASSERT_TRUE(s.wait_for_exit());
    EXPECT_FALSE(s.touched_outside_80x25());
  }
  {
    PtySession s(program_path, options({"TERM=xterm-256color"}, 30, 100));
    ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    choose_the_end(s);
    const auto status = s.wait_for_exit(20s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << s.screen_text();
    EXPECT_FALSE(s.touched_outside_80x25());
  }
}

// The modes the program switches (metaSendsEscape, bracketed paste, the cursor's visibility)
// and the cursor's shape, after the normal end and after SIGTERM, are as the terminal had them:
// as it reported them, or, where it reports nothing, as terminals start.
struct FoundTerminal {
  const char* name;
  XtermState found;
  bool shapes;  // the program may change the cursor's shape (the terminal told its own)
  bool by_signal;
};

void PrintTo(const FoundTerminal& t, std::ostream* os) { *os << t.name; }

std::vector<FoundTerminal> found_terminals() {
  XtermState meta_on;  // a user who has switched metaSendsEscape on, with a blinking cursor
  meta_on.modes[1036] = true;
  meta_on.modes[2004] = true;
  meta_on.cursor_style = 1;
  XtermState underline;
  underline.cursor_style = 4;
  XtermState silent;  // answers neither report, as st, tmux and GNU screen
  silent.answers_mode_queries = false;
  silent.answers_cursor_queries = false;
  XtermState no_shape_report;  // reports its modes, not its cursor (as rxvt-unicode)
  no_shape_report.answers_cursor_queries = false;
  no_shape_report.cursor_style = 1;
  return {
      {"XtermAsItComes", XtermState{}, true, false},
      {"XtermAsItComesSigterm", XtermState{}, true, true},
      {"MetaSendsEscapeAndBracketedPasteOn", meta_on, true, false},
      {"MetaSendsEscapeAndBracketedPasteOnSigterm", meta_on, true, true},
      {"UnderlineCursor", underline, true, false},
      {"UnderlineCursorSigterm", underline, true, true},
      {"AnswersNeitherReport", silent, false, false},
      {"AnswersNeitherReportSigterm", silent, false, true},
      {"DoesNotReportItsCursor", no_shape_report, false, false},
      {"DoesNotReportItsCursorSigterm", no_shape_report, false, true},
  };
}

class ModesGivenBack : public ProgramInTerminals,
                       public ::testing::WithParamInterface<FoundTerminal> {};

TEST_P(ModesGivenBack, ModesAndCursorShapeAreGivenBackAsFound) {
  const FoundTerminal& c = GetParam();
  PtyOptions o = options({"TERM=xterm-256color"});
  o.xterm = c.found;
  PtySession s(program_path, o);
  ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
  s.send("J");
  ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().visible; }));
  // While the program runs Alt sends ESC and pastes are marked; the line is read with an
  // underline cursor where the shape may be changed.
  const XtermState running = s.xterm_state();
  EXPECT_TRUE(running.modes.at(1036));
  EXPECT_TRUE(running.modes.at(2004));
  EXPECT_EQ(running.cursor_style, c.shapes ? 4 : c.found.cursor_style);
  if (c.by_signal) {
    s.signal(SIGTERM);
  } else {
    choose_the_end(s);
  }
  ASSERT_TRUE(s.wait_for_exit(20s)) << s.screen_text();
  for (const std::string& wrong : s.not_as_found()) ADD_FAILURE() << wrong;
  EXPECT_TRUE(s.cursor().visible);
  const auto sequences = csi_sequences(s.output());
  const bool shape_sent = std::any_of(sequences.begin(), sequences.end(), [](const Csi& q) {
    return q.final == 'q' && q.intermediates == " ";
  });
  EXPECT_EQ(shape_sent, c.shapes);
  if (c.found.modes.at(1036)) {
    EXPECT_EQ(s.output().find("\x1b[?1036l"), std::string::npos) << "switched off";
  }
}

INSTANTIATE_TEST_SUITE_P(ProgramInTerminals, ModesGivenBack,
                         ::testing::ValuesIn(found_terminals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the terminal reports its palette (OSC 4 ; n ; ?), its sixteen colours are the PC's
// while the program runs and exactly what they were after the normal end and after SIGTERM.
// A terminal that does not answer has its palette left alone, and one with direct colour is
// not asked at all.
TEST_F(ProgramInTerminals, PaletteIsThePcsWhileItRunsAndGivenBackAsFound) {
  const std::array<std::string, 16> pc = {
      "rgb:00/00/00", "rgb:aa/00/00", "rgb:00/aa/00", "rgb:aa/55/00",
      "rgb:00/00/aa", "rgb:aa/00/aa", "rgb:00/aa/aa", "rgb:aa/aa/aa",
      "rgb:55/55/55", "rgb:ff/55/55", "rgb:55/ff/55", "rgb:ff/ff/55",
      "rgb:55/55/ff", "rgb:ff/55/ff", "rgb:55/ff/ff", "rgb:ff/ff/ff"};
  struct Case {
    const char* what;
    bool answers;
    const char* colorterm;
    bool by_signal;
  };
  const Case cases[] = {
      {"xterm, normal end", true, "", false},
      {"xterm, SIGTERM", true, "", true},
      {"a terminal that does not report its palette", false, "", false},
      {"a terminal with direct colour", true, "COLORTERM=truecolor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> environment = {"TERM=xterm-256color"};
    if (*c.colorterm != '\0') environment.emplace_back(c.colorterm);
    PtyOptions o = options(environment);
    o.xterm.answers_palette_queries = c.answers;
    o.xterm.palette[1] = "rgb:8080/0000/0000";  // a user's own red
    PtySession s(program_path, o);
    ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    const bool set = c.answers && *c.colorterm == '\0';
    EXPECT_EQ(s.xterm_state().palette == pc, set);
    if (c.by_signal) {
      s.signal(SIGTERM);
    } else {
      choose_the_end(s);
    }
    ASSERT_TRUE(s.wait_for_exit(20s)) << s.screen_text();
    for (const std::string& wrong : s.not_as_found()) ADD_FAILURE() << wrong;
    const std::string out = s.output();
    if (!set) {
      EXPECT_EQ(out.find(";rgb:"), std::string::npos) << "no colour is set";
    }
    if (*c.colorterm != '\0') {
      EXPECT_EQ(out.find("\x1b]4;"), std::string::npos) << "not asked";
    }
  }
}

// In a terminal that does not blink, the page prompt (blinking light red) blinks by the
// program's hand: its text in light red, then in its background, turn about, and the blink
// attribute is never sent. In xterm, which blinks, it is sent as it always was.
TEST_F(ProgramInTerminals, BlinkingIsTheProgramsWhereTheTerminalDoesNotBlink) {
  for (const char* term : {"TERM=xterm-kitty", "TERM=rxvt-unicode-256color", "TERM=xterm-256color"}) {
    SCOPED_TRACE(term);
    const bool by_program = std::string_view(term) != "TERM=xterm-256color";
    PtySession s(program_path, options({term}));
    ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    s.type("2\r");
    ASSERT_TRUE(s.wait_for_text("Please Press Enter")) << s.screen_text();
    const int row = 23, column = 28;  // the P of Please
    if (by_program) {
      ASSERT_TRUE(s.wait_until([&] { return s.attribute(row, column) == 0x0C; }, 3s))
          << int(s.attribute(row, column));
      ASSERT_TRUE(s.wait_until([&] { return s.attribute(row, column) == 0x00; }, 3s))
          << int(s.attribute(row, column));
      ASSERT_TRUE(s.wait_until([&] { return s.attribute(row, column) == 0x0C; }, 3s));
    } else {
      EXPECT_EQ(s.attribute(row, column), 0x8C);
    }
    s.type("\r\r5\r");
    ASSERT_TRUE(s.wait_for_exit(20s)) << s.screen_text();
    const auto sequences = csi_sequences(s.output());
    const bool blink_sent = std::any_of(sequences.begin(), sequences.end(), [](const Csi& q) {
      if (q.final != 'm' || !q.intermediates.empty()) return false;
      return (";" + q.params + ";").find(";5;") != std::string::npos;
    });
    EXPECT_EQ(blink_sent, !by_program);
  }
}

}  // namespace
}  // namespace talvik
