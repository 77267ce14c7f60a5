// The program's flow over fakes: a scripted keyboard on a fake clock, a host that records what
// goes to standard output and which outside programs are run (and draws into the screen as an
// interpreter would), and screen pictures written into a temporary directory.
#include "app/program.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

// --- Fixture pictures -------------------------------------------------------------------------

// A whole-screen picture (segment 0xB800, offset 0) of one character in one attribute. The
// length field says `length`; only `data_bytes` data bytes follow.
void write_picture(const std::string& name, char ch, std::uint8_t attr,
                   std::size_t data_bytes = 4000, std::uint16_t length = 4000) {
  std::string bytes = {'\xFD', '\x00', '\xB8', '\x00', '\x00',
                       static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  for (std::size_t i = 0; i < data_bytes; ++i) {
    bytes += (i % 2 == 0) ? ch : static_cast<char>(attr);
  }
  std::ofstream(name, std::ios::binary) << bytes;
}

void write_all_pictures() {
  write_picture("menu.dat", 'M', 0x1E);
  write_picture("echo1.dat", '1', 0x2E);
  write_picture("echo2.dat", '2', 0x3E);
  write_picture("file.dat", 'F', 0x4E);
  write_picture("end.dat", 'E', 0x5E);
}

// Makes a fresh directory the current one for the life of the test, and goes back after.
class TemporaryDirectory {
 public:
  TemporaryDirectory() : previous_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "talvik-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::current_path(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path previous_;
  fs::path path_;
};

// Sets COMSPEC for the life of the test (or removes it), and puts back what was there.
class ComspecSetting {
 public:
  explicit ComspecSetting(const char* value) {
    if (const char* old = std::getenv("COMSPEC")) old_ = old;
    if (value) {
      ::setenv("COMSPEC", value, 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }
  ~ComspecSetting() {
    if (old_) {
      ::setenv("COMSPEC", old_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }

 private:
  std::optional<std::string> old_;
};

// --- What the screen showed when the program waited -------------------------------------------

struct Snapshot {
  bool timed = false;  // the wait had a time limit (a marker or a closing picture)
  Time at{};           // when the wait began
  std::vector<std::string> text;
  std::vector<std::string> attributes;
  int cursor_row = 0;
  int cursor_column = 0;
  int foreground = 0;
  int background = 0;

  static Snapshot of(const TextScreen& screen, bool timed, Time at = {}) {
    Snapshot s;
    s.timed = timed;
    s.at = at;
    for (int r = 1; r <= TextScreen::rows; ++r) {
      s.text.push_back(screen.row_text(r));
      s.attributes.push_back(screen.row_attributes(r));
    }
    s.cursor_row = screen.cursor_row();
    s.cursor_column = screen.cursor_column();
    s.foreground = screen.foreground();
    s.background = screen.background();
    return s;
  }
  const std::string& row(int r) const { return text[static_cast<std::size_t>(r - 1)]; }
  std::uint8_t attr(int r, int c) const {
    return static_cast<std::uint8_t>(
        std::stoi(attributes[static_cast<std::size_t>(r - 1)].substr(
                      static_cast<std::size_t>(2 * (c - 1)), 2),
                  nullptr, 16));
  }
  char ch(int r, int c) const { return row(r)[static_cast<std::size_t>(c - 1)]; }
  bool same_screen(const Snapshot& o) const {
    return timed == o.timed && text == o.text && attributes == o.attributes &&
           cursor_row == o.cursor_row && cursor_column == o.cursor_column &&
           foreground == o.foreground && background == o.background;
  }
};

// The scripted keyboard, which also keeps the screen at every wait that really waits (no
// limit, or a limit still ahead): what the operator saw while the program waited for them.
class WatchingKeySource : public ScriptedKeySource {
 public:
  WatchingKeySource(FakeClock& clock, const TextScreen& screen)
      : ScriptedKeySource(clock), clock_(clock), screen_(screen) {}

  void wait_for_input(std::optional<Time> deadline, std::vector<KeyInput>& out) override {
    if (!deadline || *deadline > clock_.now()) {
      Snapshot s = Snapshot::of(screen_, deadline.has_value(), clock_.now());
      // A wait that goes on with nothing delivered and nothing changed is the same wait.
      if (delivered_ || waited_.empty() || !waited_.back().same_screen(s)) {
        waited_.push_back(std::move(s));
      }
      delivered_ = false;
    }
    const std::size_t before = out.size();
    ScriptedKeySource::wait_for_input(deadline, out);
    if (out.size() > before) delivered_ = true;
  }
  const std::vector<Snapshot>& waited() const { return waited_; }
  // The screen of the first wait with a time limit after the first menu prompt: the marker.
  const Snapshot& marker_wait() const {
    auto prompt = std::find_if(waited_.begin(), waited_.end(),
                               [](const Snapshot& s) { return !s.timed; });
    auto marker = std::find_if(prompt, waited_.end(), [](const Snapshot& s) { return s.timed; });
    if (marker == waited_.end()) throw std::logic_error("no marker wait");
    return *marker;
  }
  // The screens of the waits without a time limit: the prompts and the pages.
  std::vector<Snapshot> untimed() const {
    std::vector<Snapshot> result;
    for (const auto& s : waited_) {
      if (!s.timed) result.push_back(s);
    }
    return result;
  }

 private:
  FakeClock& clock_;
  const TextScreen& screen_;
  std::vector<Snapshot> waited_;
  bool delivered_ = false;
};

// --- The host -----------------------------------------------------------------------------------

// Records standard output and outside programs; an outside program is played by `interpreter`,
// which may draw into the screen as a real one would.
class FakeHost : public Host {
 public:
  using Interpreter = std::function<void(TextScreen&, const std::vector<std::string>&)>;

  explicit FakeHost(TextScreen& screen) : screen_(screen) {}

  void refresh() override { log_.push_back("refresh"); }
  void write_standard_output(std::string_view bytes) override {
    output_ += bytes;
    log_.push_back("out " + std::string(bytes));
    written_at_.emplace_back(screen_.cursor_row(), screen_.cursor_column());
  }
  bool standard_streams_are_console() const override { return console_; }
  void wait_for_key_press() override { log_.push_back("key"); }
  void run_outside_program(const std::string& program, const std::vector<std::string>& arguments,
                           std::source_location where) override {
    std::string entry = "run " + program;
    for (const auto& a : arguments) entry += "|" + a;
    log_.push_back(entry);
    runs_.push_back(arguments);
    programs_.push_back(program);
    screens_at_run_.push_back(Snapshot::of(screen_, false));
    // As the real runner: a program that does not exist cannot be started.
    struct stat info {};
    if (program.find('/') != std::string::npos && ::stat(program.c_str(), &info) != 0) {
      fail(error::illegal_function_call, where);
    }
    if (interpreter_) interpreter_(screen_, arguments);
  }

  void set_console(bool console) { console_ = console; }
  void set_interpreter(Interpreter interpreter) { interpreter_ = std::move(interpreter); }

  const std::string& output() const { return output_; }
  const std::vector<std::string>& log() const { return log_; }
  const std::vector<std::vector<std::string>>& runs() const { return runs_; }
  const std::vector<std::string>& programs() const { return programs_; }
  const std::vector<Snapshot>& screens_at_run() const { return screens_at_run_; }
  const std::vector<std::pair<int, int>>& written_at() const { return written_at_; }

 private:
  TextScreen& screen_;
  bool console_ = true;
  Interpreter interpreter_;
  std::string output_;
  std::vector<std::string> log_;
  std::vector<std::vector<std::string>> runs_;
  std::vector<std::string> programs_;
  std::vector<Snapshot> screens_at_run_;
  std::vector<std::pair<int, int>> written_at_;
};

// Counts the passes of the title: each pass draws the name first in bright white on magenta.
class TitlePassCounter : public ScreenObserver {
 public:
  explicit TitlePassCounter(const TextScreen& screen) : screen_(screen) {}
  void screen_changed() override {
    const std::uint8_t attr = screen_.cell(12, 39).attr;
    if (attr == 0x5F && last_ != 0x5F) ++passes_;
    last_ = attr;
  }
  int passes() const { return passes_; }

 private:
  const TextScreen& screen_;
  std::uint8_t last_ = 0;
  int passes_ = 0;
};

// --- The rig ----------------------------------------------------------------------------------

constexpr std::string_view menu_prompt = "Please Select A Number (1-5): ";
const std::string page_prompt = std::string(25, ' ') + "\xAE* Please Press Enter *\xAF";
const std::string key_prompt = "\r\nHit any key to return to system";

std::string padded(std::string_view text, char fill) {
  std::string row(text);
  row.resize(TextScreen::columns, fill);
  return row;
}

struct Rig {
  TemporaryDirectory directory;
  ComspecSetting comspec{"/bin/sh"};
  TextScreen screen;
  FakeClock clock;
  WatchingKeySource keys{clock, screen};
  RecordingBell bell;
  RecordingPrinter printer;
  Keyboard keyboard{screen, keys, clock, bell, printer};
  Console console{screen, keyboard};
  FakeHost host{screen};
  Program program{console, host};

  Rig() { screen.set_bell(&bell); }

  // "J" during the title's second, then `lines` one after the other, each typed well after
  // the program has settled at the previous wait.
  void script(const std::vector<std::string>& lines) {
    keys.type("J", 500ms);
    Time at = 10s;
    for (const auto& line : lines) {
      keys.type(line, at);
      at += 10s;
    }
  }
  int run() { return program.run(); }
};

// --- Title screen ---------------------------------------------------------------------------

TEST(ProgramTitle, TypesTheArtThenFlashesTheNameUntilJ) {
  Rig rig;
  rig.host.set_interpreter([](TextScreen& screen, const std::vector<std::string>&) {
    screen.set_cursor(1, 1);
    for (char c : std::string("ART")) screen.put_char(static_cast<std::uint8_t>(c));
    screen.set_cursor(5, 1);
  });
  TitlePassCounter passes(rig.screen);
  rig.screen.set_observer(&passes);
  rig.keys.type("J", 500ms);

  rig.program.title_screen();

  ASSERT_EQ(rig.host.runs().size(), 1u);
  EXPECT_EQ(rig.host.programs()[0], "/bin/sh");
  EXPECT_EQ(rig.host.runs()[0], (std::vector<std::string>{"/C", "Type talvik.ans"}));
  // The interpreter found the screen cleared in the colours of the start.
  const Snapshot& before = rig.host.screens_at_run()[0];
  EXPECT_EQ(before.row(1), std::string(80, ' '));
  EXPECT_EQ(before.attr(1, 1), 0x07);
  EXPECT_EQ(before.cursor_row, 1);

  EXPECT_EQ(passes.passes(), 1) << "a J typed during the wait is found by the first pass";
  EXPECT_EQ(rig.screen.row_text(1).substr(0, 3), "ART");
  EXPECT_EQ(rig.screen.row_text(12).substr(38, 9), "TalvikNet");
  for (int c = 39; c <= 47; ++c) EXPECT_EQ(rig.screen.cell(12, c).attr, 0x5B) << c;
  EXPECT_EQ(rig.screen.row_text(12)[37], ' ');
  EXPECT_EQ(rig.screen.row_text(12)[47], ' ');
  EXPECT_EQ(rig.screen.row_text(22), padded("   Press 'J'", ' '));
  EXPECT_EQ(rig.screen.row_text(23), padded("   To Continue", ' '));
  EXPECT_EQ(rig.screen.cell(22, 4).attr, 0x0F);
  EXPECT_EQ(rig.screen.cell(23, 4).attr, 0x0F);
  EXPECT_EQ(rig.screen.cursor_row(), 24);
  EXPECT_EQ(rig.screen.cursor_column(), 1);
  EXPECT_EQ(rig.screen.foreground(), 15);
  EXPECT_EQ(rig.screen.background(), 0);
  EXPECT_EQ(rig.keyboard.type_ahead_size(), 0u);
}

TEST(ProgramTitle, TakesOneKeyPerPass) {
  struct Case {
    const char* name;
    std::function<void(ScriptedKeySource&)> keys;
    int passes;
    std::size_t left;
  };
  const Case cases[] = {
      {"lower-case j", [](ScriptedKeySource& k) { k.type("j", 500ms); }, 1, 0},
      {"J with a key behind it", [](ScriptedKeySource& k) { k.type("Jq", 500ms); }, 1, 1},
      {"two other keys first", [](ScriptedKeySource& k) { k.type("abJ", 500ms); }, 3, 0},
      {"a special key first",
       [](ScriptedKeySource& k) { k.special(scan::f1, 500ms).type("j", 500ms); }, 2, 0},
      {"Ctrl+J is not J", [](ScriptedKeySource& k) { k.character(10, 500ms).type("J", 500ms); },
       2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    TitlePassCounter passes(rig.screen);
    rig.screen.set_observer(&passes);
    c.keys(rig.keys);
    rig.program.title_screen();
    EXPECT_EQ(passes.passes(), c.passes);
    EXPECT_EQ(rig.keyboard.type_ahead_size(), c.left);
  }
}

TEST(ProgramTitle, RunsOnePassPerFrameAndSleepsInBetween) {
  // A local terminal's frame, and a caller's longer one.
  for (const Time frame : {poll_pace, Time{100ms}}) {
    SCOPED_TRACE(frame.count());
    Rig rig;
    TitlePassCounter passes(rig.screen);
    rig.screen.set_observer(&passes);
    rig.keys.set_frame(frame).type("J", 2s);
    rig.program.title_screen();
    // The one-second wait ends after 18 ticks; from then on a pass every frame, the last one
    // finding the J the moment it arrives.
    const auto expected = (2s - 18 * tick_period) / frame + 1;
    EXPECT_GE(passes.passes(), expected);
    EXPECT_LE(passes.passes(), expected + 1);
    EXPECT_EQ(rig.clock.now(), 2s);
    EXPECT_EQ(rig.keys.paces() + 1, static_cast<std::size_t>(passes.passes()));
  }
}

// --- The menu and its choices -----------------------------------------------------------------

void expect_menu_prompt(const Snapshot& s, std::string_view typed = "") {
  EXPECT_EQ(s.row(1), std::string(80, 'M')) << "the menu picture";
  // Behind the prompt and what was typed the picture shows: the menu was drawn afresh.
  EXPECT_EQ(s.row(23), std::string(menu_prompt) + std::string(typed) +
                           std::string(50 - typed.size(), 'M'));
  EXPECT_EQ(s.attr(23, 1), 0x0F);
  EXPECT_EQ(s.cursor_row, 23);
  EXPECT_EQ(s.cursor_column, 31 + static_cast<int>(typed.size()));
}

void expect_marker(const Snapshot& s, int choice) {
  EXPECT_TRUE(s.timed);
  EXPECT_EQ(static_cast<std::uint8_t>(s.ch(10 + choice, 27)), 0xFE);
  EXPECT_EQ(s.attr(10 + choice, 27), 0xDC);
  EXPECT_EQ(s.cursor_row, 11 + choice);
  EXPECT_EQ(s.cursor_column, 1);
}

void expect_page(const Snapshot& s, char picture) {
  EXPECT_FALSE(s.timed);
  EXPECT_EQ(s.row(1), std::string(80, picture));
  EXPECT_EQ(s.row(23), page_prompt + std::string(31, picture));
  for (int c = 1; c <= 49; ++c) ASSERT_EQ(s.attr(23, c), 0x8C) << c;
  EXPECT_NE(s.attr(23, 50), 0x8C);
  EXPECT_EQ(s.row(24), std::string(80, picture)) << "the marker is covered by the page";
  EXPECT_EQ(s.cursor_row, 24);
  EXPECT_EQ(s.cursor_column, 1);
}

TEST(ProgramMenu, ChoiceFiveShowsTheClosingPictureAndEnds) {
  Rig rig;
  write_all_pictures();
  rig.script({"5\r"});

  EXPECT_EQ(rig.run(), 0);

  const auto& waited = rig.keys.waited();
  ASSERT_GE(waited.size(), 3u);
  expect_menu_prompt(rig.keys.untimed().at(0));
  expect_marker(rig.keys.marker_wait(), 5);
  const Snapshot& closing = waited.back();
  EXPECT_TRUE(closing.timed);
  EXPECT_EQ(closing.row(1), std::string(80, 'E'));
  EXPECT_EQ(closing.row(25), std::string(80, 'E'));
  // The closing picture stays; nothing is written after it.
  EXPECT_EQ(rig.screen.row_text(15), std::string(80, 'E'));
  EXPECT_EQ(rig.screen.cursor_row(), 1);
  EXPECT_EQ(rig.screen.cursor_column(), 1);
  EXPECT_EQ(rig.host.output(), "");
  EXPECT_EQ(rig.host.log().back(), "refresh");
  EXPECT_EQ(rig.bell.rings(), 0);
  // The marker's second (18 ticks) and the closing picture's four (73) after the 5.
  EXPECT_GE(rig.clock.now(), 10s + (17 + 72) * tick_period);
  EXPECT_LE(rig.clock.now(), 10s + (18 + 73) * tick_period);
}

TEST(ProgramMenu, AKeyEndsTheClosingPictureAtOnce) {
  Rig rig;
  write_all_pictures();
  rig.script({"5\r"});
  rig.keys.type("x", 12s);
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.clock.now(), 12s);
  EXPECT_EQ(rig.host.output(), "");
}

TEST(ProgramMenu, ChoiceOneClearsAndRunsThePolicyProgram) {
  Rig rig;
  write_all_pictures();
  rig.host.set_interpreter([](TextScreen& screen, const std::vector<std::string>& args) {
    if (args.at(1) == "tnet_pol.com") {
      screen.set_cursor(3, 1);
      for (char c : std::string("POLICY")) screen.put_char(static_cast<std::uint8_t>(c));
    }
  });
  rig.script({"1\r", "5\r"});

  EXPECT_EQ(rig.run(), 0);

  ASSERT_EQ(rig.host.runs().size(), 2u);
  EXPECT_EQ(rig.host.runs()[1], (std::vector<std::string>{"/C", "tnet_pol.com"}));
  const Snapshot& at_policy = rig.host.screens_at_run()[1];
  EXPECT_EQ(at_policy.row(1), std::string(80, ' '));
  EXPECT_EQ(at_policy.row(12), std::string(80, ' ')) << "the marker is cleared away";
  EXPECT_EQ(at_policy.attr(12, 27), 0x0F);
  EXPECT_EQ(at_policy.cursor_row, 1);
  EXPECT_EQ(at_policy.cursor_column, 1);

  expect_marker(rig.keys.marker_wait(), 1);
  // The policy's text is replaced at once by the menu.
  const auto untimed = rig.keys.untimed();
  ASSERT_EQ(untimed.size(), 2u);
  expect_menu_prompt(untimed[1]);
}

TEST(ProgramMenu, ChoiceThreeShowsTheFilePage) {
  Rig rig;
  write_all_pictures();
  rig.script({"3\r", "\r", "5\r"});

  EXPECT_EQ(rig.run(), 0);

  const auto untimed = rig.keys.untimed();
  ASSERT_EQ(untimed.size(), 3u);
  expect_menu_prompt(untimed[0]);
  expect_page(untimed[1], 'F');
  // The one pending Enter was dropped: the menu waits at once, empty, with no bell.
  expect_menu_prompt(untimed[2]);
  EXPECT_EQ(untimed[2].foreground, 15);
  EXPECT_EQ(untimed[2].background, 0);
  EXPECT_EQ(rig.bell.rings(), 0);
  expect_marker(rig.keys.marker_wait(), 3);
}

TEST(ProgramMenu, ChoiceTwoShowsTwoPagesAndOneOfTheirKeysReachesThePrompt) {
  Rig rig;
  write_all_pictures();
  // Each page is left with a key; two are pending when the menu comes back. It drops one, the
  // other is typed into the prompt.
  rig.script({"2\r", "9", "8", "\r", "5\r"});

  EXPECT_EQ(rig.run(), 0);

  const auto untimed = rig.keys.untimed();
  ASSERT_EQ(untimed.size(), 5u);
  expect_menu_prompt(untimed[0]);
  expect_page(untimed[1], '1');
  expect_page(untimed[2], '2');
  expect_menu_prompt(untimed[3], "8");
  expect_menu_prompt(untimed[4]);
  EXPECT_EQ(rig.bell.rings(), 1) << "\"8\" is no choice";
  expect_marker(rig.keys.marker_wait(), 2);
}

TEST(ProgramMenu, TwoEntersAfterTheMessagePagesMakeAnEmptyChoice) {
  Rig rig;
  write_all_pictures();
  rig.script({"2\r", "\r", "\r", "5\r"});

  EXPECT_EQ(rig.run(), 0);

  const auto untimed = rig.keys.untimed();
  ASSERT_EQ(untimed.size(), 4u);
  expect_page(untimed[2], '2');
  // The second Enter reached the prompt: a bell, the menu again, and then it waits.
  expect_menu_prompt(untimed[3]);
  EXPECT_EQ(rig.bell.rings(), 1);
}

TEST(ProgramMenu, TextsThatAreNoChoiceBeepAndDrawTheMenuAgain) {
  for (const std::string line : {" 1", "1 ", "01", "1.", "", "6", "\xFE"}) {
    SCOPED_TRACE("choice \"" + line + "\"");
    Rig rig;
    write_all_pictures();
    rig.script({line + "\r", "5\r"});

    EXPECT_EQ(rig.run(), 0);

    EXPECT_EQ(rig.bell.rings(), 1);
    const auto untimed = rig.keys.untimed();
    ASSERT_EQ(untimed.size(), 2u);
    expect_menu_prompt(untimed[0]);
    expect_menu_prompt(untimed[1]);
    EXPECT_EQ(rig.program.menu_choice(), "5");
    // No marker: the only timed waits are the closing picture's and the marker of 5.
    for (const auto& s : rig.keys.waited()) {
      for (int choice = 1; choice <= 5; ++choice) {
        if (choice != 5) {
          EXPECT_NE(s.ch(10 + choice, 27), '\xFE') << choice;
        }
      }
    }
  }
}

TEST(ProgramMenu, ChoiceFourHandsOverToTheQuestionnaire) {
  Rig rig;
  write_all_pictures();  // no question pictures: the questionnaire's first page fails
  rig.script({"4\r"});

  EXPECT_EQ(rig.run(), 0);

  expect_marker(rig.keys.marker_wait(), 4);
  EXPECT_TRUE(rig.host.output().starts_with("\r\nFile not found in module TALVIK   at address "))
      << rig.host.output();
}

TEST(ProgramMenu, KeyDuringTheMarkerShortensItAndDoesNotEndThePage) {
  Rig rig;
  write_all_pictures();
  rig.script({"3\r"});
  rig.keys.type("x", 10s + 200ms);  // during the marker's second
  rig.keys.type("\r", 30s);         // the page waits for this one
  rig.keys.type("5\r", 40s);

  EXPECT_EQ(rig.run(), 0);

  const auto untimed = rig.keys.untimed();
  ASSERT_EQ(untimed.size(), 3u);
  expect_page(untimed[1], 'F');
  // The menu came back only after the page's own key; it dropped the x, took the Enter as an
  // empty choice, and waits again.
  EXPECT_GE(untimed[2].at, 30s);
  expect_menu_prompt(untimed[2]);
  EXPECT_EQ(rig.bell.rings(), 1);
}

// --- Selection marker and outside commands, one step at a time --------------------------------

TEST(ProgramSteps, SelectionMarkerBlinksBesideTheChoiceForASecond) {
  for (int choice = 1; choice <= 5; ++choice) {
    SCOPED_TRACE(choice);
    Rig rig;
    rig.console.set_color(7, 0);
    rig.program.selection_marker(choice);
    EXPECT_EQ(rig.screen.cell(10 + choice, 27), (Cell{0xFE, 0xDC}));
    EXPECT_EQ(rig.screen.cursor_row(), 11 + choice);
    EXPECT_EQ(rig.screen.cursor_column(), 1);
    EXPECT_EQ(rig.screen.foreground(), 15);
    EXPECT_EQ(rig.screen.background(), 0);
    EXPECT_GE(rig.clock.now(), 17 * tick_period);
    EXPECT_LE(rig.clock.now(), 18 * tick_period);
  }
}

TEST(ProgramSteps, CommandLineGoesToTheInterpreterAsOneArgument) {
  Rig rig;
  rig.program.run_command("Type  two  spaces");
  ASSERT_EQ(rig.host.runs().size(), 1u);
  EXPECT_EQ(rig.host.runs()[0], (std::vector<std::string>{"/C", "Type  two  spaces"}));

  const std::string longest(124, 'x');
  rig.program.run_command(longest);
  ASSERT_EQ(rig.host.runs().size(), 2u);
  EXPECT_EQ(rig.host.runs()[1][1], longest);
}

TEST(ProgramSteps, CommandLineOverTheLimitFailsBeforeAnythingRuns) {
  Rig rig;
  const auto where = std::source_location::current();
  try {
    rig.program.run_command(std::string(125, 'x'), where);
    FAIL() << "no error";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::illegal_function_call);
    EXPECT_EQ(e.place(), Place::of(where));
  }
  EXPECT_TRUE(rig.host.runs().empty());
}

TEST(ProgramSteps, AfterACommandTheColoursAreTheProgramsAndRowTwentyFiveScrolls) {
  Rig rig;
  rig.console.set_color(11, 1);
  rig.host.set_interpreter([](TextScreen& screen, const std::vector<std::string>&) {
    screen.set_color(2, 3);
    screen.set_cursor(24, 1);
    screen.put_char('L');
    screen.set_cursor(25, 7);
  });
  rig.program.run_command("x");
  EXPECT_EQ(rig.screen.foreground(), 11);
  EXPECT_EQ(rig.screen.background(), 1);
  EXPECT_EQ(rig.screen.attribute(), 0x1B);
  EXPECT_EQ(rig.screen.cursor_row(), 24);
  EXPECT_EQ(rig.screen.cursor_column(), 1);
  EXPECT_EQ(rig.screen.row_text(23)[0], 'L') << "rows 1 to 24 scrolled up by one";
  EXPECT_EQ(rig.screen.cell(24, 1).attr, 0x1B) << "the new row in the program's colours";

  // A cursor left anywhere else stays where it is.
  rig.host.set_interpreter([](TextScreen& screen, const std::vector<std::string>&) {
    screen.set_cursor(7, 9);
  });
  rig.program.run_command("x");
  EXPECT_EQ(rig.screen.cursor_row(), 7);
  EXPECT_EQ(rig.screen.cursor_column(), 9);
}

TEST(ProgramSteps, InterpreterIsTheFirstExactComspecEntry) {
  struct Case {
    std::vector<const char*> environment;
    const char* interpreter;
  };
  const Case cases[] = {
      {{"PATH=/bin", "COMSPEC=/x/first", "COMSPEC=/x/second"}, "/x/first"},
      {{"comspec=/lower", "COMSPECX=/longer", " COMSPEC=/space", "COMSPEC"}, "fallback"},
      {{"COMSPEC="}, ""},
      {{"COMSPEC==/odd"}, "=/odd"},
      {{}, "fallback"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> environment = c.environment;
    environment.push_back(nullptr);
    EXPECT_EQ(find_interpreter(environment.data(), "fallback"), c.interpreter)
        << (c.environment.empty() ? "(empty)" : c.environment[0]);
  }
  EXPECT_EQ(find_interpreter(nullptr, "fallback"), "fallback");
}

TEST(ProgramSteps, WithoutComspecTheOwnInterpreterBesideTheProgramRuns) {
  Rig rig;
  ComspecSetting none(nullptr);
  // The fake host, as the real one, cannot start it: the test program has none beside it.
  EXPECT_THROW(rig.program.run_command("x"), ConsoleError);
  ASSERT_EQ(rig.host.programs().size(), 1u);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(rig.host.programs()[0], (self.parent_path() / "talvik-command").string());
}

// A build tree has the interpreter beside the program; an installed tree (under any prefix) in
// libexec/talvik beside bin. The one beside wins; a file that cannot be run does not count.
TEST(ProgramSteps, TheOwnInterpreterIsFoundBesideTheProgramOrInTheInstalledLibexec) {
  TemporaryDirectory dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path libexec = dir.path() / "libexec" / "talvik";
  fs::create_directories(bin);
  fs::create_directories(libexec);
  const std::string program = (bin / "talvik").string();
  const std::string beside = (bin / "talvik-command").string();
  const std::string installed = (bin / "../libexec/talvik/talvik-command").string();
  const auto make = [](const fs::path& path, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  };
  const auto executable = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;

  EXPECT_EQ(own_interpreter_path(program), beside) << "neither there: the one beside";
  make(libexec / "talvik-command", plain);
  EXPECT_EQ(own_interpreter_path(program), beside) << "the installed one cannot be run";
  fs::permissions(libexec / "talvik-command", executable);
  EXPECT_EQ(own_interpreter_path(program), installed);
  make(bin / "talvik-command", executable);
  EXPECT_EQ(own_interpreter_path(program), beside) << "both there";
  EXPECT_EQ(own_interpreter_path("talvik"), "talvik-command") << "no directory at all";
}

// --- The ways out -----------------------------------------------------------------------------

bool is_address(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i != 4 && !std::isdigit(static_cast<unsigned char>(text[i])) &&
        !(text[i] >= 'A' && text[i] <= 'F')) {
      return false;
    }
  }
  return true;
}

// The message and the address of the report line at the start of `output`:
// "\r\n<message> in module TALVIK   at address SSSS:OOOO\r\n".
std::pair<std::string, std::string> report_of(const std::string& output) {
  const std::string_view middle = " in module TALVIK   at address ";
  const std::pair<std::string, std::string> none{"(no report in \"" + output + "\")", ""};
  if (!output.starts_with("\r\n")) return none;
  const auto at = output.find(middle);
  if (at == std::string::npos) return none;
  const std::string address = output.substr(at + middle.size(), 9);
  if (!is_address(address) || output.compare(at + middle.size() + 9, 2, "\r\n") != 0) {
    return none;
  }
  return {output.substr(2, at - 2), address};
}

TEST(ProgramErrors, MissingMenuPictureIsReportedWithTheKeyPromptOnlyAtTheConsole) {
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "redirected");
    Rig rig;
    rig.host.set_console(console);
    rig.script({});

    EXPECT_EQ(rig.run(), 0);

    const auto [message, address] = report_of(rig.host.output());
    EXPECT_EQ(message, "File not found");
    const std::string report =
        "\r\nFile not found in module TALVIK   at address " + address + "\r\n";
    const std::vector<std::string> tail =
        console ? std::vector<std::string>{"refresh", "out " + report, "out " + key_prompt, "key",
                                           "out \r\n"}
                : std::vector<std::string>{"refresh", "out " + report};
    ASSERT_GE(rig.host.log().size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(rig.host.log().end() - static_cast<long>(tail.size()),
                                       rig.host.log().end()),
              tail);
    // The screen was cleared before the picture was looked for; the title is gone.
    EXPECT_EQ(rig.screen.row_text(12), std::string(80, ' '));
    EXPECT_EQ(rig.screen.cursor_row(), 1);
  }
}

TEST(ProgramErrors, CutOffPictureShowsItsFirstPartAndReportsBadFileMode) {
  Rig rig;
  write_all_pictures();
  write_picture("menu.dat", 'M', 0x1E, 2000, 4000);
  rig.script({});

  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(report_of(rig.host.output()).first, "Bad file mode");
  EXPECT_EQ(rig.screen.row_text(12), std::string(80, 'M'));
  EXPECT_EQ(rig.screen.row_text(13), std::string(40, 'M') + std::string(40, ' '));
}

TEST(ProgramErrors, InterpreterThatCannotBeStartedIsAnIllegalFunctionCall) {
  Rig rig;
  ComspecSetting missing("/nonexistent/interpreter");
  write_all_pictures();
  rig.script({});

  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(report_of(rig.host.output()).first, "Illegal function call");
  EXPECT_EQ(rig.host.programs().at(0), "/nonexistent/interpreter");
  EXPECT_TRUE(rig.keys.waited().empty()) << "the title ends at its command";
}

TEST(ProgramErrors, TooLittleMemoryGivesTheStartUpMessage) {
  Rig rig;
  rig.host.set_interpreter(
      [](TextScreen&, const std::vector<std::string>&) { throw std::bad_alloc(); });
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.host.output(), "\r\nOut of memory\r\n");
}

TEST(ProgramErrors, DifferentFailingStepsHaveDifferentPlaces) {
  std::vector<std::string> addresses;
  for (const char* missing : {"menu.dat", "echo1.dat", "echo2.dat", "file.dat", "end.dat"}) {
    SCOPED_TRACE(missing);
    Rig rig;
    write_all_pictures();
    fs::remove(missing);
    rig.script({"2\r", "\r", "\r", "3\r", "\r", "5\r"});
    rig.host.set_console(false);

    EXPECT_EQ(rig.run(), 0);

    const auto [message, address] = report_of(rig.host.output());
    EXPECT_EQ(message, "File not found");
    addresses.push_back(address);
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    for (std::size_t j = i + 1; j < addresses.size(); ++j) {
      EXPECT_NE(addresses[i], addresses[j]) << i << " " << j;
    }
  }
}

TEST(ProgramErrors, UnknownErrorNumberIsUnprintable) {
  Rig rig;
  rig.host.set_console(false);
  rig.program.raise_error(300, Place{0xBEEF, 0x0012});
  EXPECT_EQ(rig.host.output(),
            "\r\nUnprintable error in module TALVIK   at address BEEF:0012\r\n");
}

TEST(ProgramBreak, BreakAtTheMenuPromptAfterTypingFour) {
  for (bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "redirected");
    Rig rig;
    rig.host.set_console(console);
    write_all_pictures();
    rig.script({"4"});
    rig.keys.break_request(20s);

    EXPECT_EQ(rig.run(), 0);

    EXPECT_EQ(rig.host.output(),
              console ? "*Break*" + key_prompt + "\r\n" : std::string("*Break*"));
    // "*Break*" goes right behind the 4, where the screen's cursor stood when it was written.
    ASSERT_FALSE(rig.host.written_at().empty());
    EXPECT_EQ(rig.host.written_at()[0], (std::pair<int, int>{23, 32}));
    EXPECT_EQ(rig.screen.row_text(23).substr(0, 31), std::string(menu_prompt) + "4");
    const auto& log = rig.host.log();
    const auto out = std::find(log.begin(), log.end(), "out *Break*");
    ASSERT_NE(out, log.end());
    EXPECT_EQ(*(out - 1), "refresh");
  }
}

TEST(ProgramBreak, BreakDuringTheTitleActsAtTheMenuPrompt) {
  Rig rig;
  write_all_pictures();
  rig.keys.break_request(500ms);  // it ends the title's wait, as a key would
  rig.script({});

  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(rig.host.output(), "*Break*" + key_prompt + "\r\n");
  EXPECT_EQ(rig.host.written_at()[0], (std::pair<int, int>{23, 31}));
  EXPECT_EQ(rig.screen.row_text(1), std::string(80, 'M')) << "the menu was shown first";
}

TEST(ProgramRedirectedInput, RunningOutAtTheMenuIsInputPastEndOfFile) {
  Rig rig;
  write_all_pictures();
  rig.keys.set_input_redirected(true);
  rig.host.set_console(false);
  // The title takes the J; the menu drops the x; the prompt gets 12 and then the end.
  rig.keys.type("Jx12").end_of_input();

  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(report_of(rig.host.output()).first, "Input past end of file");
  EXPECT_EQ(rig.program.menu_choice(), "") << "the line being edited is dropped";
}

TEST(ProgramRedirectedInput, RunningOutAtTheTitleEndsQuietly) {
  Rig rig;
  write_all_pictures();
  rig.keys.set_input_redirected(true);
  rig.host.set_console(false);
  rig.keys.type("ab").end_of_input();

  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(rig.host.output(), "");
  EXPECT_EQ(rig.screen.row_text(12).substr(38, 9), "TalvikNet");
}

}  // namespace
}  // namespace talvik
