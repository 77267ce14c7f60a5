// The line editor: what each key does to the line, how the line stands on the screen (the
// prompt, the wrap, scrolling, redraws over what was there), character groups and the length
// limit, the cursor, Break, pause and printer echo, and redirected input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "console/error.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

constexpr KeyEvent ch(char c) { return KeyEvent::character(static_cast<std::uint8_t>(c)); }
constexpr KeyEvent sp(std::uint8_t scan_code) { return KeyEvent::special(scan_code); }

const KeyEvent Enter = ch('\r'), Backspace = ch('\b'), Tab = ch('\t'), Esc = ch('\x1b'),
               Left = sp(scan::left), Right = sp(scan::right), Home = sp(scan::home),
               End = sp(scan::end), Del = sp(scan::del), Ins = sp(scan::insert),
               CtrlLeft = sp(scan::ctrl_left), CtrlRight = sp(scan::ctrl_right),
               CtrlEnd = sp(scan::ctrl_end), Up = sp(scan::up), F1 = sp(scan::f1),
               F12 = sp(scan::f12), CtrlPrtSc = sp(scan::ctrl_prtsc);
constexpr KeyEvent ctrl(char letter) {
  return KeyEvent::character(static_cast<std::uint8_t>(letter - 'A' + 1));
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A sequence of keys written as pieces: texts become one character key per byte.
struct Keys {
  std::vector<KeyEvent> list;
  Keys(std::initializer_list<std::variant<const char*, KeyEvent>> pieces) {
    for (const auto& piece : pieces) {
      if (const auto* text = std::get_if<const char*>(&piece)) {
        for (const char* p = *text; *p != '\0'; ++p) list.push_back(ch(*p));
      } else {
        list.push_back(std::get<KeyEvent>(piece));
      }
    }
  }
};

class LineEditorTest : public ::testing::Test {
 protected:
  // Every key of `keys` arrives at `at`, all together.
  void script(const Keys& k, Time at = Time{0}) {
    for (KeyEvent e : k.list) source.press(e, at);
  }
  // Reads a line into a destination that held "<old>".
  std::string read(std::string_view prompt = "", bool line_end = false) {
    std::string out = "<old>";
    keyboard.read_line(prompt, out, line_end);
    return out;
  }
  void fill_row(int row, char c, std::uint8_t attr = 0x1B) {
    for (int column = 1; column <= TextScreen::columns; ++column) {
      screen.set_cell(row, column, Cell{static_cast<std::uint8_t>(c), attr});
    }
  }
  std::pair<int, int> cursor() const { return {screen.cursor_row(), screen.cursor_column()}; }

  TextScreen screen;
  FakeClock clock;
  ScriptedKeySource source{clock};
  RecordingBell bell;
  RecordingPrinter printer;
  Keyboard keyboard{screen, source, clock, bell, printer};
};

// --- The keys -----------------------------------------------------------------------------------

struct EditCase {
  const char* name;
  Keys keys;  // Enter follows
  std::string line;
  int column;  // of the cursor after Enter: the editing position + 1 (the line starts at 1)
  int bells = 0;
};

TEST_F(LineEditorTest, KeysEditTheLineAsTheTableSays) {
  const EditCase cases[] = {
      {"Enter on an empty line stores the empty text", {}, "", 1},
      {"spaces are kept", {"   "}, "   ", 4},
      {"a trailing space makes another text", {"Y "}, "Y ", 3},
      {"Backspace deletes before the position", {"abc", Backspace}, "ab", 3},
      {"Backspace at 0 deletes the first byte", {"abc", Home, Backspace}, "bc", 1},
      {"Backspace on an empty line does nothing", {Backspace}, "", 1},
      {"Del deletes at the position", {"abc", Home, Del}, "bc", 1},
      {"Del at the end does nothing", {"abc", Del}, "abc", 4},
      {"Left at 0 does nothing", {"ab", Home, Left}, "ab", 1},
      {"Left and Ctrl+]", {"abc", Left, ch('\x1d')}, "abc", 2},
      {"Right at the end adds a space", {"abc", Right}, "abc ", 5},
      {"Ctrl+\\ at the end adds a space", {"abc", ch('\x1c')}, "abc ", 5},
      {"Right inside moves", {"abc", Home, Right}, "abc", 2},
      {"Home and Ctrl+K", {"abc", ctrl('K')}, "abc", 1},
      {"End and Ctrl+N", {"abc", Home, ctrl('N')}, "abc", 4},
      {"End", {"abc", Home, End}, "abc", 4},
      {"Ctrl+Left from the end of a word", {"ab  cd", CtrlLeft}, "ab  cd", 5},
      {"Ctrl+Left twice", {"ab  cd", CtrlLeft, CtrlLeft}, "ab  cd", 1},
      {"Ctrl+B twice", {"ab  cd", ctrl('B'), ctrl('B')}, "ab  cd", 1},
      {"Ctrl+Right from 0", {"ab  cd", Home, CtrlRight}, "ab  cd", 5},
      {"Ctrl+Right twice", {"ab  cd", Home, CtrlRight, CtrlRight}, "ab  cd", 7},
      {"Ctrl+F twice", {"ab  cd", Home, ctrl('F'), ctrl('F')}, "ab  cd", 7},
      {"bytes from 128 up separate words", {"ab\x82" "cd", CtrlLeft}, "ab\x82" "cd", 4},
      {"digits are word characters", {"a1-b2", CtrlLeft, CtrlLeft}, "a1-b2", 1},
      {"Ctrl+End deletes to the end", {"abcdef", Home, Right, Right, CtrlEnd}, "ab", 3},
      {"Ctrl+E deletes to the end", {"abcdef", Home, Right, ctrl('E')}, "a", 2},
      {"Esc deletes the line", {"abc", Esc, "x"}, "x", 2},
      {"Ctrl+U deletes the line", {"abc", ctrl('U')}, "", 1},
      {"overwrite three at 1", {"abcd", Home, Right, "XYZ"}, "aXYZ", 5},
      {"insert three at 1", {"abcd", Home, Right, Ins, "XYZ"}, "aXYZbcd", 5},
      {"Ctrl+R switches insert mode", {"abcd", Home, ctrl('R'), "X"}, "Xabcd", 2},
      {"Ins twice is overwrite again", {"abcd", Home, Ins, Ins, "X"}, "Xbcd", 2},
      {"overwrite runs past the end", {"abc", Left, "XYZ"}, "abXYZ", 6},
      {"Left ends insert mode", {"abcd", Home, Ins, Right, Left, "X"}, "Xbcd", 2},
      {"Ctrl+J does nothing but end insert mode", {"abc", Home, Ins, ch('\n'), "X"}, "Xbc", 2},
      {"Backspace keeps insert mode", {"abc", Left, Ins, Backspace, "X"}, "aXc", 3},
      {"Tab at 5 adds three spaces", {"abcde", Tab}, "abcde   ", 9},
      {"Tab at 8 adds eight", {"abcdefgh", Tab}, "abcdefgh        ", 17},
      {"Tab at 0 adds eight", {Tab, "x"}, "        x", 10},
      {"Tab keeps insert mode", {"ab", Home, Ins, Tab}, "        ab", 9},
      {"Tab overwrites in overwrite mode", {"abcdefghij", Home, Right, Tab}, "a       ij", 9},
      {"control codes without a meaning are text", {"\x01\x04\x7f\xff"}, "\x01\x04\x7f\xff", 5},
      {"the bell keys", {"a", ctrl('G'), ctrl('L'), ch('\x1e'), ch('\x1f'), Up, sp(scan::page_down),
                         sp(scan::ctrl_home), sp(scan::shift_tab), sp(16), sp(120), sp(94)},
       "a", 2, 11},
      {"function keys do nothing", {"a", F1, F12, sp(scan::f10), "b"}, "ab", 3},
      {"unknown special keys do nothing", {"a", sp(1), sp(150), sp(76), "b"}, "ab", 3},
      {"function keys keep insert mode", {"ab", Home, Ins, F1, Up, "X"}, "Xab", 2, 1},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen fresh;
    screen = fresh;
    bell.reset();
    script(c.keys);
    source.enter();
    EXPECT_EQ(read(), c.line);
    EXPECT_EQ(cursor(), std::make_pair(1, c.column));
    EXPECT_EQ(bell.rings(), c.bells);
    EXPECT_EQ(source.remaining(), 0u);
  }
}

TEST_F(LineEditorTest, TheDestinationChangesOnlyAtEnterAndEachCallStartsAfresh) {
  script({"abc", Ins});
  source.enter();
  std::string answer = "previous";
  keyboard.read_line("", answer, false);
  EXPECT_EQ(answer, "abc");
  // A new call starts empty, in overwrite mode, whatever the last one ended with.
  screen.set_cursor(1, 1);
  script({"x", Home, "y"});
  source.enter();
  keyboard.read_line("", answer, false);
  EXPECT_EQ(answer, "y");
}

// --- The line on the screen ---------------------------------------------------------------------

TEST_F(LineEditorTest, ThePromptIsWrittenWithItsControlCodesAndNotMovedToTheNextRow) {
  screen.set_cursor(3, 75);
  script({"xy"});
  source.enter();
  EXPECT_EQ(read("Name:\tZ"), "xy");
  // The prompt starts where the cursor is; the tab goes to column 81, Z wraps to row 4.
  EXPECT_EQ(screen.row_text(3).substr(74), "Name: ");
  EXPECT_EQ(screen.row_text(4).substr(0, 4), "Zxy ");
  EXPECT_EQ(cursor(), std::make_pair(4, 4));
}

TEST_F(LineEditorTest, APromptEndingAtColumn80WrapsAtOnceWithABlank) {
  fill_row(6, '#');
  screen.set_cursor(5, 79);
  source.enter();
  EXPECT_EQ(read("? "), "");
  EXPECT_EQ(screen.row_text(5).substr(78), "? ");
  EXPECT_EQ(screen.cell(6, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(screen.cell(6, 2).ch, '#');
  EXPECT_EQ(cursor(), std::make_pair(6, 1));
}

TEST_F(LineEditorTest, EnterLeavesTheCursorAtTheEditingPositionThenTheLineEnd) {
  screen.set_cursor(7, 10);
  script({"hello", Home, Right});
  source.enter();
  read();
  EXPECT_EQ(cursor(), std::make_pair(7, 11));
  screen.set_cursor(8, 10);
  script({"hello", Home, Right});
  source.enter();
  read("", true);
  EXPECT_EQ(cursor(), std::make_pair(9, 1));
}

TEST_F(LineEditorTest, TypingOverAPictureUsesTheCurrentColoursAndLeavesTheRestOfIt) {
  fill_row(5, '#', 0x1B);
  screen.set_color(15, 5);
  screen.set_cursor(5, 10);
  script({"abc"});
  source.enter();
  read();
  EXPECT_EQ(screen.row_text(5), std::string(9, '#') + "abc" + std::string(68, '#'));
  EXPECT_EQ(screen.row_attributes(5), repeat("1B", 9) + repeat("5F", 3) + repeat("1B", 68));
}

TEST_F(LineEditorTest, AShorterAnswerLeavesTheEndOfTheEarlierOneVisible) {
  screen.set_cursor(4, 20);
  script({"Johnson"});
  source.enter();
  read();
  screen.set_cursor(4, 20);
  script({"Li"});
  source.enter();
  EXPECT_EQ(read(), "Li");
  EXPECT_EQ(screen.row_text(4).substr(19, 8), "Lihnson ");
}

TEST_F(LineEditorTest, DeletingBlanksTheCellsTheLineNoLongerCovers) {
  struct Case {
    const char* name;
    Keys keys;
    std::string shown;  // columns 1 to 10 of row 2
  };
  const Case cases[] = {
      {"Esc blanks every cell the line covered", {"abcdef", Esc}, "      ####"},
      {"Backspace in the middle", {"abcdef", Left, Left, Backspace}, "abcef ####"},
      {"Del at 0", {"abcdef", Home, Del}, "bcdef ####"},
      {"Ctrl+End", {"abcdef", Home, Right, CtrlEnd}, "a     ####"},
      {"Esc after insertion", {"abcdef", Home, Ins, "XY", Esc}, "        ##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_row(2, '#');
    screen.set_cursor(2, 1);
    script(c.keys);
    source.enter();
    read();
    EXPECT_EQ(screen.row_text(2).substr(0, 10), c.shown);
  }
}

TEST_F(LineEditorTest, ALineOnRow24ScrollsAndHomeReachesItsStartOnRow23) {
  fill_row(1, 'T');
  fill_row(2, 'S');
  screen.set_cursor(24, 75);
  script({"0123456789", Home});
  source.enter();
  EXPECT_EQ(read(), "0123456789");
  EXPECT_EQ(screen.row_text(1)[0], 'S') << "the top row scrolled away";
  EXPECT_EQ(screen.row_text(23).substr(74), "012345");
  EXPECT_EQ(screen.row_text(24).substr(0, 5), "6789 ");
  EXPECT_EQ(cursor(), std::make_pair(23, 75));
}

TEST_F(LineEditorTest, MovingLeftOverTheRowBoundaryGoesToColumn80OfTheRowAbove) {
  screen.set_cursor(10, 79);
  script({"abcd", Left, Left, Left});
  source.enter();
  read();
  EXPECT_EQ(cursor(), std::make_pair(10, 80));
}

TEST_F(LineEditorTest, ALineEndingAtColumn80WrapsAtOnceWhenThePositionIsAtItsEnd) {
  fill_row(12, '#');
  fill_row(13, '#');
  screen.set_cursor(12, 71);
  script({"0123456789"});
  source.enter();
  read();
  EXPECT_EQ(screen.row_text(12).substr(70), "0123456789");
  EXPECT_EQ(screen.cell(13, 1).ch, ' ');
  EXPECT_EQ(screen.cell(13, 2).ch, '#');
  EXPECT_EQ(cursor(), std::make_pair(13, 1));

  // The same on row 24 scrolls at once.
  screen.set_cursor(24, 71);
  script({"abcdefghij"});
  source.enter();
  read("", true);
  // The wrap scrolled once, the line end after Enter once more.
  EXPECT_EQ(screen.row_text(22).substr(70), "abcdefghij");
  EXPECT_EQ(screen.row_text(23), std::string(80, ' '));
  EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

TEST_F(LineEditorTest, EveryByteShowsAsItsGlyph) {
  script({"\x01\x7f\x07"});
  source.enter();
  EXPECT_EQ(read(), std::string("\x01\x7f", 2));  // Ctrl+G is a bell key, not text
  EXPECT_EQ(screen.cell(1, 1).ch, 0x01);
  EXPECT_EQ(screen.cell(1, 2).ch, 0x7f);
  EXPECT_EQ(bell.rings(), 1);
}

// Every code from 128 to 255 is text (code page 437 as typed on a BBS terminal), and a character
// that code page 437 has no glyph for rings the bell and leaves the line as it was.
TEST_F(LineEditorTest, HighCodesAreTextAndAnUnusableCharacterOnlyRingsTheBell) {
  script({"M\x81"});
  source.add(KeyInput::of(KeyInput::Kind::unusable_char), Time{0});
  script({"ller \x8f\xff"});
  source.enter();
  EXPECT_EQ(read(), "M\x81ller \x8f\xff");
  EXPECT_EQ(screen.cell(1, 2).ch, 0x81);
  EXPECT_EQ(screen.cell(1, 9).ch, 0xff);
  EXPECT_EQ(bell.rings(), 1);
}

// --- Groups and the limit -----------------------------------------------------------------------

TEST_F(LineEditorTest, ALineOf255RefusesTheNextCharacterWithTheBell) {
  script({std::string(255, 'a').c_str()});
  source.type("b", 1s).enter(2s);
  EXPECT_EQ(read(), std::string(255, 'a'));
  EXPECT_EQ(bell.rings(), 1);
}

TEST_F(LineEditorTest, SixteenCharactersTypedAheadOntoA250ByteLineAreRefusedTogether) {
  source.type(std::string(250, 'a')).type("0123456789abcdef", 1s).enter(2s);
  EXPECT_EQ(read(), std::string(250, 'a'));
  EXPECT_EQ(bell.rings(), 1);
}

TEST_F(LineEditorTest, CharactersTypedOneByOneOntoA250ByteLineFillIt) {
  source.type(std::string(250, 'a')).type_spaced("0123456789abcdef", 1s, 1s).enter(20s);
  EXPECT_EQ(read(), std::string(250, 'a') + "01234");
  EXPECT_EQ(bell.rings(), 11);
}

TEST_F(LineEditorTest, AGroupHoldsAtMostSixteenCharacters) {
  // On a line of 240 the first sixteen of seventeen typed-ahead characters are refused as one
  // group; the seventeenth starts a group of its own and fits.
  source.type(std::string(240, 'a')).type("0123456789abcdefg", 1s).enter(2s);
  EXPECT_EQ(read(), std::string(240, 'a') + "g");
  EXPECT_EQ(bell.rings(), 1);
}

TEST_F(LineEditorTest, AKeyThatIsNoCharacterPutsThePendingGroupInFirst) {
  // "abc" waits as a group when Home arrives with it; were the group put in after Home, the
  // X would not land before it.
  script({"abc", Home, "X"});
  source.enter();
  EXPECT_EQ(read(), "Xbc");
}

TEST_F(LineEditorTest, ATabOrRightThatWouldPassTheLimitIsRefusedWhole) {
  source.type(std::string(250, 'a')).press(Tab, 1s).type("b", 2s).enter(3s);
  // Tab at 250 would add 6 spaces: refused; "b" still fits.
  EXPECT_EQ(read(), std::string(250, 'a') + "b");
  EXPECT_EQ(bell.rings(), 1);

  screen.set_cursor(10, 1);
  source.type(std::string(255, 'a'), 4s).press(Right, 5s).enter(6s);
  EXPECT_EQ(read(), std::string(255, 'a'));
  EXPECT_EQ(bell.rings(), 2);
}

// --- The cursor ---------------------------------------------------------------------------------

TEST_F(LineEditorTest, TheCursorShowsItsShapeAtTheEditingPositionOnlyWhileWaiting) {
  std::vector<std::pair<CursorShape, std::pair<int, int>>> seen;
  source.set_on_wait([&] { seen.push_back({screen.cursor_shape(), cursor()}); });
  screen.set_cursor(3, 5);
  source.type("ab", 1s).press(Ins, 2s).press(Left, 3s).enter(4s);
  read();
  const std::vector<std::pair<CursorShape, std::pair<int, int>>> expected = {
      {CursorShape::underline, {3, 5}},   // before anything: the position is 0
      {CursorShape::underline, {3, 7}},   // after "ab"
      {CursorShape::half_block, {3, 7}},  // insert mode
      {CursorShape::underline, {3, 6}},   // Left ended insert mode
  };
  // The fake is asked once without waiting at every step; keep only the real waits.
  std::vector<std::pair<CursorShape, std::pair<int, int>>> waits;
  for (const auto& s : seen) {
    if (s.first != CursorShape::hidden) waits.push_back(s);
  }
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(screen.cursor_shape(), CursorShape::hidden);
}

// --- Break, pause, printer echo -----------------------------------------------------------------

TEST_F(LineEditorTest, CtrlCBreaksDiscardingTheKeysBehindIt) {
  screen.set_cursor(5, 1);
  script({"abcd", Left, ctrl('C'), "more", Enter});
  std::string answer = "old";
  EXPECT_THROW(keyboard.read_line("", answer, false), BreakRequested);
  EXPECT_EQ(answer, "old");
  EXPECT_EQ(cursor(), std::make_pair(5, 4));
  EXPECT_EQ(screen.row_text(5).substr(0, 5), "abcd ");
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(screen.cursor_shape(), CursorShape::hidden);
}

TEST_F(LineEditorTest, CtrlBreakActsOnlyWhenTheTypeAheadIsEmpty) {
  // With Enter waiting the line ends normally; the break stays pending for the next line.
  source.break_request().type("yes\r");
  EXPECT_EQ(read(), "yes");
  EXPECT_TRUE(keyboard.break_pending());

  screen.set_cursor(2, 1);
  source.type("ab", 1s);
  std::string answer = "kept";
  EXPECT_THROW(keyboard.read_line("", answer, false), BreakRequested);
  EXPECT_EQ(answer, "kept");
  EXPECT_EQ(clock.now(), Time{0}) << "acted before the typed keys arrived";
  EXPECT_FALSE(keyboard.break_pending());
}

TEST_F(LineEditorTest, CtrlBreakAfterTypingActsAtTheNextWait) {
  screen.set_cursor(2, 1);
  source.type("ab").break_request(1s).type("cd\r", 2s);
  std::string answer = "kept";
  EXPECT_THROW(keyboard.read_line("", answer, false), BreakRequested);
  EXPECT_EQ(screen.row_text(2).substr(0, 3), "ab ");
  EXPECT_EQ(cursor(), std::make_pair(2, 3));
}

TEST_F(LineEditorTest, APauseHoldsUntilAKeyWhichIsDropped) {
  source.pause_request()
      .press_only(1s)    // Shift alone does not end the pause
      .press(Ins, 2s)    // nor does Ins, which goes on into the type-ahead
      .type("x", 3s)     // this ends it and is dropped
      .type("ok\r", 4s);
  EXPECT_EQ(read(), "ok");
  EXPECT_EQ(clock.now(), 4s);
}

TEST_F(LineEditorTest, APauseWaitsForTheTypeAheadToEmpty) {
  source.type("ab").pause_request().type("x", 1s).type("c\r", 2s);
  EXPECT_EQ(read(), "abc");
}

TEST_F(LineEditorTest, CtrlPrtScSwitchesThePrinterEchoAtTheNextWait) {
  source.press(CtrlPrtSc).type("abc\r", 1s);
  EXPECT_EQ(read("", true), "abc");
  EXPECT_EQ(bell.rings(), 1) << "as a key in the line it is a bell key";
  EXPECT_TRUE(keyboard.printer_echo());
  EXPECT_EQ(printer.bytes(), "abc\r\n");

  source.type("de\r", 2s);
  read("", false);
  EXPECT_EQ(printer.bytes(), "abc\r\nde");

  screen.print_text("hi");
  EXPECT_EQ(printer.bytes(), "abc\r\ndehi\r\n");

  source.press(CtrlPrtSc, 3s).type("off\r", 4s);
  read("", true);
  EXPECT_FALSE(keyboard.printer_echo());
  EXPECT_EQ(printer.bytes(), "abc\r\ndehi\r\n") << "the echo went off before the line ended";
}

TEST_F(LineEditorTest, APrinterThatFailsEndsTheLineWithItsError) {
  source.press(CtrlPrtSc).type("abc\r", 1s);
  printer.fail_with(error::device_io_error);
  std::string answer = "old";
  const auto where = std::source_location::current();
  try {
    keyboard.read_line("", answer, true, where);
    FAIL() << "no error";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::device_io_error);
    EXPECT_EQ(e.place(), Place::of(where));
  }
}

TEST_F(LineEditorTest, CtrlTShowsTheLabelLineWhichBarsRow25) {
  screen.set_color(11, 1);
  screen.set_cursor(3, 4);
  script({"ab", ctrl('T'), "c"});
  source.enter();
  EXPECT_EQ(read(), "abc");
  EXPECT_TRUE(screen.label_line_shown());
  EXPECT_EQ(screen.row_text(25).substr(0, 18), "1       2       3 ");
  EXPECT_EQ(screen.row_text(25).substr(72), "10      ");
  EXPECT_EQ(screen.cell(25, 1).attr, 0x1B);
  EXPECT_EQ(screen.row_text(3).substr(3, 3), "abc");
  EXPECT_THROW(screen.locate_cursor(25), ConsoleError);
  try {
    screen.locate_cursor(25, 1);
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::illegal_function_call);
  }

  script({ctrl('T')}, 1s);
  source.enter(1s);
  read();
  EXPECT_FALSE(screen.label_line_shown());
  EXPECT_EQ(screen.row_text(25), std::string(80, ' '));
  EXPECT_NO_THROW(screen.locate_cursor(25, 1));
}

// --- Any keys at all ------------------------------------------------------------------------------

TEST_F(LineEditorTest, AnyKeysAnywhereKeepTheLineAndTheCursorInBounds) {
  std::mt19937 random(20261223);
  const std::pair<int, int> starts[] = {{1, 1}, {12, 40}, {23, 70}, {24, 1}, {24, 80}, {25, 1},
                                        {25, 78}, {1, 81}, {24, 81}, {25, 81}};
  for (int round = 0; round < 200; ++round) {
    const auto [row, column] = starts[round % std::size(starts)];
    SCOPED_TRACE(::testing::Message() << "round " << round << " at " << row << "," << column);
    screen.set_cursor(row, column);
    const Time at = clock.now();
    const int count = 1 + static_cast<int>(random() % 600);
    for (int i = 0; i < count; ++i) {
      const auto value = static_cast<std::uint8_t>(random());
      KeyEvent key = random() % 4 == 0 ? sp(value) : KeyEvent::character(value);
      // Break, Enter and Ctrl+C end the round early: keep them rare.
      if (!key.is_special() && (key.code == 3 || key.code == 13) && random() % 8 != 0) {
        key = ch('x');
      }
      if (!key.is_special() && key.code == 20) key = ch('y');  // keep row 25 free of labels
      source.press(key, at + std::chrono::milliseconds(random() % 3 == 0 ? i : 0));
    }
    source.enter(at + 1s);
    std::string out = "<old>";
    try {
      keyboard.read_line("", out, round % 2 == 0);
      EXPECT_LE(out.size(), Keyboard::max_line);
    } catch (const BreakRequested&) {
      EXPECT_EQ(out, "<old>");
    }
    EXPECT_GE(screen.cursor_row(), 1);
    EXPECT_LE(screen.cursor_row(), TextScreen::rows);
    EXPECT_GE(screen.cursor_column(), 1);
    EXPECT_LE(screen.cursor_column(), TextScreen::columns + 1);
    keyboard.discard_type_ahead();
    clock.set(at + 2s);
    keyboard.discard_type_ahead();
    ASSERT_EQ(source.remaining(), 0u);
  }
}

// --- Redirected input ---------------------------------------------------------------------------

TEST_F(LineEditorTest, RedirectedBytesAreKeysWithTheirMeanings) {
  source.set_input_redirected(true);
  source.type("ab\ncd\r").type("x\x1by\r");
  EXPECT_EQ(read(), "abcd");
  EXPECT_EQ(read(), "y");
}

TEST_F(LineEditorTest, RedirectedInputEndingInALineDropsItWithError62) {
  source.set_input_redirected(true);
  source.type("half").end_of_input(1s);
  std::string answer = "old";
  const auto where = std::source_location::current();
  try {
    keyboard.read_line("", answer, false, where);
    FAIL() << "no error";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::input_past_end);
    EXPECT_EQ(e.place(), Place::of(where));
  }
  EXPECT_EQ(answer, "old");
  EXPECT_THROW(keyboard.poll_key(), EndOfInput);
}

}  // namespace
}  // namespace talvik
