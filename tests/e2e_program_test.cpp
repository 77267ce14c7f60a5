// The built program on an 80x25 pseudo-terminal, watched through a terminal emulator: the title
// typed by a fixture interpreter, the menu, a page, the policy program, the end, Break and the
// error report, each with the terminal given back as it was found and exit code 0.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_pictures.hpp"
#include "support/pty_harness.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

const std::string program_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik";

// The interpreter the program is given through COMSPEC: it takes "/C" and the command line as
// one argument, types a stand-in for the title art, and runs the "policy program" by leaving a
// mark in the current directory.
constexpr std::string_view interpreter_script = R"(#!/bin/sh
[ "$1" = "/C" ] || exit 1
case "$2" in
  "Type talvik.ans") printf 'TITLE ART FROM THE INTERPRETER\r\n' ;;
  "tnet_pol.com") printf 'THE POLICY\r\n'; echo ran > policy.ran ;;
  *) printf 'Bad command or file name\r\n' ;;
esac
)";

class ProgramOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    interpreter_ = dir_ / "interpreter.sh";
    std::ofstream(interpreter_) << interpreter_script;
    fs::permissions(interpreter_, fs::perms::owner_all);
    write_picture(dir_ / "menu.dat", 0x1F, {{3, 30, "TALVIKNET MAIN MENU"}});
    write_picture(dir_ / "file.dat", 0x2F, {{3, 30, "FILE AREAS"}});
    write_picture(dir_ / "end.dat", 0x07, {{5, 30, "GOODBYE FROM TALVIKNET"}});
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  PtyOptions options(std::string comspec = "") const {
    PtyOptions o;
    o.working_directory = dir_.string();
    o.environment = {"COMSPEC=" + (comspec.empty() ? interpreter_.string() : comspec)};
    return o;
  }
  // No COMSPEC: the interpreter that is built beside the program runs the commands.
  PtyOptions options_without_comspec() const {
    PtyOptions o;
    o.working_directory = dir_.string();
    return o;
  }

  // Starts the program and waits for the title; "J" then leads to the menu.
  void pass_the_title(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
    s.send("J");
  }

  // The key prompt discards what was typed before it waits, after a short pause that cannot be
  // seen from outside: a key is pressed again until the program has ended.
  static void answer_the_key_prompt(PtySession& s) {
    for (int i = 0; i < 50 && s.running(); ++i) {
      s.send("x");
      if (s.wait_for_exit(std::chrono::milliseconds(200))) return;
    }
  }

  static void expect_clean_exit(PtySession& s) {
    const auto status = s.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running:\n" << s.screen_text();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()))
        << describe_terminal_mode(s.current_termios());
  }

  fs::path dir_;
  fs::path interpreter_;
};

TEST_F(ProgramOnTerminal, TitleMenuPageAndPolicyThenTheEnd) {
  PtySession s(program_path, options());

  ASSERT_TRUE(s.wait_for_text("TalvikNet")) << s.screen_text();
  ASSERT_TRUE(s.wait_for_text("To Continue"));
  EXPECT_NE(s.screen_text().find("TITLE ART FROM THE INTERPRETER"), std::string::npos)
      << s.screen_text();
  // The name is drawn in bright white or light cyan, both on magenta.
  const std::uint8_t name = s.attribute(12, 39);
  EXPECT_TRUE(name == 0x5F || name == 0x5B) << int{name};
  s.send("j");

  ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
  EXPECT_NE(s.row_text(3).find("TALVIKNET MAIN MENU"), std::string::npos);
  EXPECT_EQ(s.cursor().row, 23);
  EXPECT_EQ(s.cursor().column, 31);

  s.type("3\r");
  ASSERT_TRUE(s.wait_until([&] { return s.character(13, 27) == 0xFE; })) << s.screen_text();
  EXPECT_EQ(s.attribute(13, 27), 0xDC);
  ASSERT_TRUE(s.wait_for_text("Please Press Enter")) << s.screen_text();
  EXPECT_NE(s.row_text(3).find("FILE AREAS"), std::string::npos);
  EXPECT_EQ(s.character(23, 26), 0xAE);
  EXPECT_EQ(s.character(23, 49), 0xAF);
  EXPECT_EQ(s.attribute(23, 30), 0x8C);
  s.send("\r");

  ASSERT_TRUE(s.wait_for_text("TALVIKNET MAIN MENU")) << s.screen_text();
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }));
  s.type("1\r");
  ASSERT_TRUE(s.wait_until([&] { return fs::exists(dir_ / "policy.ran"); }))
      << s.screen_text();
  ASSERT_TRUE(s.wait_for_text("TALVIKNET MAIN MENU")) << s.screen_text();
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }));

  s.type("5\r");
  ASSERT_TRUE(s.wait_for_text("GOODBYE FROM TALVIKNET")) << s.screen_text();
  s.send(" ");  // ends the closing picture's wait at once
  expect_clean_exit(s);
  EXPECT_NE(s.screen_text().find("GOODBYE FROM TALVIKNET"), std::string::npos)
      << "the closing picture stays";
}

TEST_F(ProgramOnTerminal, OwnInterpreterTypesTheTitleArtWithoutComspec) {
  if (!fs::exists(fs::path(program_path).parent_path() / "talvik-command")) {
    GTEST_SKIP() << "no talvik-command beside the program";
  }
  // Light green on blue, then plain text: the art as the console types it.
  std::ofstream(dir_ / "talvik.ans", std::ios::binary)
      << "\x1b[1;32;44mGREEN ART\x1b[0m\r\nPLAIN LINE\r\n";
  PtySession s(program_path, options_without_comspec());
  ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
  EXPECT_EQ(s.row_text(1).substr(0, 9), "GREEN ART") << s.screen_text();
  EXPECT_EQ(s.attribute(1, 1), 0x1A);
  EXPECT_EQ(s.row_text(2).substr(0, 10), "PLAIN LINE");
  s.send("J");
  ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
  // A policy program that is missing only shows the interpreter's message, then the menu.
  s.type("1\r");
  ASSERT_TRUE(s.wait_until([&] { return s.character(11, 27) == 0xFE; }));
  ASSERT_TRUE(s.wait_until([&] {
    return s.character(11, 27) != 0xFE && s.cursor().row == 23 && s.cursor().column == 31;
  })) << s.screen_text();
  EXPECT_NE(s.row_text(3).find("TALVIKNET MAIN MENU"), std::string::npos) << s.screen_text();
  s.type("5\r");
  ASSERT_TRUE(s.wait_for_text("GOODBYE FROM TALVIKNET"));
  s.send(" ");
  expect_clean_exit(s);
}

TEST_F(ProgramOnTerminal, WrongChoiceBeeps) {
  PtySession s(program_path, options());
  pass_the_title(s);
  ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): "));
  const int bells = s.bell_count();
  s.type("9\r");
  ASSERT_TRUE(s.wait_until([&] { return s.bell_count() == bells + 1; }));
  ASSERT_TRUE(s.wait_until([&] { return s.row_cp437(23).substr(30, 1) != "9"; }))
      << s.screen_text();
  s.type("5\r");
  ASSERT_TRUE(s.wait_for_text("GOODBYE FROM TALVIKNET"));
  s.send(" ");
  expect_clean_exit(s);
}

TEST_F(ProgramOnTerminal, BreakAtTheMenuPrompt) {
  PtySession s(program_path, options());
  pass_the_title(s);
  ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): "));
  s.type("4");
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().column == 32; }));
  s.send(keys::ctrl('C'));
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  EXPECT_EQ(s.row_text(23).substr(0, 38), "Please Select A Number (1-5): 4*Break*");
  EXPECT_EQ(s.row_text(24).substr(0, 31), "Hit any key to return to system");
  EXPECT_TRUE(s.running()) << "it waits for the key";
  answer_the_key_prompt(s);
  expect_clean_exit(s);
}

TEST_F(ProgramOnTerminal, MissingMenuPictureIsReported) {
  fs::remove(dir_ / "menu.dat");
  PtySession s(program_path, options());
  pass_the_title(s);
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  const std::string screen = s.screen_text();
  EXPECT_NE(screen.find("File not found in module TALVIK   at address "), std::string::npos)
      << screen;
  answer_the_key_prompt(s);
  expect_clean_exit(s);
}

TEST_F(ProgramOnTerminal, InterpreterThatDoesNotExist) {
  PtySession s(program_path, options((dir_ / "no-such-interpreter").string()));
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  EXPECT_NE(s.screen_text().find("Illegal function call in module TALVIK   at address "),
            std::string::npos)
      << s.screen_text();
  answer_the_key_prompt(s);
  expect_clean_exit(s);
}

TEST_F(ProgramOnTerminal, RedirectedInputThatRunsOutAtTheMenuPrompt) {
  // The title takes the J, the menu drops the x, the prompt gets "12" and then the end.
  std::ofstream(dir_ / "keys.txt", std::ios::binary) << "Jx12";
  PtyOptions o = options();
  o.standard_input_file = (dir_ / "keys.txt").string();
  PtySession s(program_path, o);
  expect_clean_exit(s);
  const std::string screen = s.screen_text();
  EXPECT_NE(screen.find("Please Select A Number (1-5): 12"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Input past end of file in module TALVIK   at address "),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Hit any key"), std::string::npos) << "no key prompt";
}

TEST_F(ProgramOnTerminal, ReportGoesToRedirectedOutputWithoutTheKeyPrompt) {
  fs::remove(dir_ / "menu.dat");
  PtyOptions o = options();
  const fs::path out = dir_ / "out.txt";
  o.standard_output_file = out.string();
  PtySession s(program_path, o);
  // The title is still drawn on the terminal; the report goes into the file.
  ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
  s.send("J");
  expect_clean_exit(s);
  std::ifstream in(out, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\r\nFile not found in module TALVIK   at address "), std::string::npos)
      << written;
  EXPECT_EQ(written.find("Hit any key"), std::string::npos);
}

}  // namespace
}  // namespace talvik
