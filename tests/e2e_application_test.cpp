// The application filled in on the built program, on an 80x25 pseudo-terminal watched through a
// terminal emulator: the answers typed at their places and in their colours, the review page,
// the confirmation, starting over, and TALVIK.APP as it lands on the disk.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_pictures.hpp"
#include "support/pty_harness.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik";
const std::string app_tool_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik-app";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(file.substr(start, end - start));
  }
  return lines;
}

// In the order the program asks: last name, first name, birth date, street, city, state, zip,
// BBS name, software, modem, hours, flags, mailer, FidoNet, other, Internet, voice, data, nodes.
std::vector<std::string> sample_answers() {
  return {"Doe",        "John",     "01/02/1963", "12 Harbour Road", "Port Anders",
          "ON",         "K0A 1B0",  "The Lighthouse", "Lantern 2.1", "14400 v.32bis",
          "24 hours",   "CM,XA",    "Harbour 1.0", "1:234/56",   "99:1/2, 98:3/4",
          "sysop_john@light.example", "555-0100", "555-0199", "2"};
}

class ApplicationOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const fs::path interpreter = dir_ / "interpreter.sh";
    std::ofstream(interpreter) << "#!/bin/sh\nexit 0\n";
    fs::permissions(interpreter, fs::perms::owner_all);
    write_picture(dir_ / "menu.dat", 0x1F, {}, ' ');
    write_picture(dir_ / "ques1.dat", 0x07, {}, '1');
    write_picture(dir_ / "ques2.dat", 0x07, {}, '2');
    write_picture(dir_ / "ques3.dat", 0x07, {}, '3');
    write_picture(dir_ / "revise.dat", 0x07, {}, '.');
    options_.working_directory = dir_.string();
    options_.environment = {"COMSPEC=" + interpreter.string()};
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) {
      fs::permissions(dir_ / "TALVIK.APP", fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(dir_, ignored);
    }
  }

  // From the start to the first field of the first question page.
  void open_the_application(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Press 'J'")) << s.screen_text();
    s.send("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    s.type("4\r");
    ASSERT_TRUE(s.wait_until([&] { return s.character(8, 1) == '1'; })) << s.screen_text();
  }
  // Types one answer and waits until the program has taken it: the cursor leaves the field.
  static void answer(PtySession& s, const std::string& text) {
    const auto before = s.cursor();
    s.type(text + "\r", 2ms);
    ASSERT_TRUE(s.wait_until([&] {
      const auto now = s.cursor();
      return now.row != before.row || now.column != before.column + int(text.size());
    })) << "answer " << text << "\n" << s.screen_text();
  }
  static void answer_all(PtySession& s, const std::vector<std::string>& answers) {
    for (const auto& a : answers) answer(s, a);
  }
  static std::string at(const PtySession& s, int row, int column, std::size_t n) {
    return s.row_cp437(row).substr(column - 1, n);
  }
  void wait_for_the_confirmation(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Did You Enter Your Information Correct? (Y/N): "))
        << s.screen_text();
  }
  void confirm_and_return_to_the_menu(PtySession& s) {
    s.type("Y\r");
    ASSERT_TRUE(s.wait_for_text("Please rename it to LASTNAME.APP.")) << s.screen_text();
    s.send("\r");  // ends the four-second pause
    ASSERT_TRUE(s.wait_for_text("* Press Enter *")) << s.screen_text();
    s.send("\r");  // ends the final wait
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }))
        << s.screen_text();
  }
  void quit(PtySession& s) {
    s.type("5\r");
    const auto status = s.wait_for_exit(20s);
    ASSERT_TRUE(status.has_value()) << s.screen_text();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(same_terminal_mode(s.initial_termios(), s.current_termios()));
  }

  fs::path dir_;
  PtyOptions options_;
};

TEST_F(ApplicationOnTerminal, AWholeApplicationIsTypedReviewedAndSaved) {
  write_picture(dir_ / "end.dat", 0x07, {}, ' ');
  PtySession s(program_path, options_);
  open_the_application(s);
  auto answers = sample_answers();
  answers[7] = "The Lighthouse of the North Shore";  // 33 characters: moves down on review

  // The first page: the name in light cyan on blue, the address in light cyan on magenta.
  answer_all(s, {answers.begin(), answers.begin() + 3});
  EXPECT_EQ(at(s, 8, 14, 3), "Doe");
  EXPECT_EQ(at(s, 8, 13, 1), "1");
  EXPECT_EQ(s.attribute(8, 14), 0x1B);
  EXPECT_EQ(at(s, 10, 18, 10), "01/02/1963");
  answer_all(s, {answers.begin() + 3, answers.begin() + 6});
  EXPECT_EQ(at(s, 16, 9, 11), "Port Anders");
  EXPECT_EQ(s.attribute(16, 9), 0x5B);
  answer(s, answers[6]);

  // The second page: the board in light red on red, the mail in light green on green.
  answer_all(s, {answers.begin() + 7, answers.begin() + 15});
  EXPECT_EQ(at(s, 8, 13, 33), answers[7]);
  EXPECT_EQ(s.attribute(8, 13), 0x4C);
  EXPECT_EQ(at(s, 9, 59, 5), "CM,XA");
  EXPECT_EQ(at(s, 17, 28, 14), "99:1/2, 98:3/4");
  EXPECT_EQ(s.attribute(17, 28), 0x2A);
  EXPECT_EQ(at(s, 17, 27, 1), "2");
  answer(s, answers[15]);

  // The third page: light blue on blue.
  answer_all(s, {answers.begin() + 16, answers.begin() + 18});
  EXPECT_EQ(at(s, 10, 24, 8), "555-0199");
  EXPECT_EQ(s.attribute(10, 24), 0x19);
  answer(s, answers[18]);
  wait_for_the_confirmation(s);

  // The review page: twelve values in light cyan on black. The long BBS name did not fit from
  // column 53 of row 13: it stands from row 14, column 1, with the software over it.
  EXPECT_EQ(at(s, 10, 17, 4), "John");
  EXPECT_EQ(at(s, 11, 17, 3), "Doe");
  EXPECT_EQ(at(s, 13, 21, 8), "555-0100");
  EXPECT_EQ(at(s, 13, 53, 5), ".....");
  EXPECT_EQ(at(s, 14, 1, 33), answers[7]);
  EXPECT_EQ(at(s, 14, 57, 11), "Lantern 2.1");
  EXPECT_EQ(at(s, 15, 61, 11), "Harbour 1.0");
  EXPECT_EQ(at(s, 16, 21, 15), "12 Harbour Road");
  EXPECT_EQ(at(s, 17, 12, 2), "ON");
  EXPECT_EQ(at(s, 18, 11, 11), "Port Anders");
  EXPECT_EQ(at(s, 20, 23, 8), "1:234/56");
  EXPECT_EQ(at(s, 21, 23, 24), "sysop_john@light.example");
  EXPECT_EQ(s.attribute(10, 17), 0x0B);
  EXPECT_EQ(s.cursor().row, 23);
  EXPECT_EQ(s.cursor().column, 48);

  // "yes" is refused with the bell; a capital Y then stands before the e and s left over.
  const int bells = s.bell_count();
  s.type("yes\r");
  ASSERT_TRUE(s.wait_until([&] { return s.bell_count() == bells + 1; }));
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 48; }));
  s.type("Y");
  ASSERT_TRUE(s.wait_until([&] { return s.character(23, 48) == 'Y'; }));
  EXPECT_EQ(at(s, 23, 1, 50), "Did You Enter Your Information Correct? (Y/N): Yes");
  s.type("\r");

  // The closing message, then the menu.
  ASSERT_TRUE(s.wait_for_text("Please rename it to LASTNAME.APP.")) << s.screen_text();
  EXPECT_EQ(s.row_text(15),
            "Your application has been saved as TALVIK.APP. Please rename it to LASTNAME.APP.");
  EXPECT_EQ(s.row_text(16).substr(0, 69),
            "     (eg. If your name was John Doe, you would rename it to): DOE.APP");
  EXPECT_EQ(s.attribute(15, 1), 0x0F);
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("* Press Enter *")) << s.screen_text();
  EXPECT_EQ(at(s, 20, 32, 17), "\xAE* Press Enter *\xAF");
  EXPECT_EQ(s.attribute(20, 32), 0x8C);
  EXPECT_EQ(s.row_text(17), std::string(80, ' '));

  const auto lines = lines_of(read(dir_ / "TALVIK.APP"));
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[8], "First Name: John");
  EXPECT_EQ(lines[9], "Last Name:  Doe");
  EXPECT_EQ(lines[22], "BBS Name: The Lighthouse of the North Shore");
  EXPECT_EQ(lines[24], "Modem Info:14400 v.32bis");
  EXPECT_EQ(lines[29], "Other Addresses: 99:1/2, 98:3/4");
  EXPECT_EQ(lines[30], "InterNet Address: sysop_john@light.example");
  EXPECT_EQ(lines[35], "999,The Lighthouse of the North Shore_Port Anders_ON,John_Doe,");

  s.send("\r");
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }));
  quit(s);
}

TEST_F(ApplicationOnTerminal, NStartsOverAndASecondApplicationReplacesTheFirst) {
  write_picture(dir_ / "end.dat", 0x07, {}, ' ');
  PtySession s(program_path, options_);
  open_the_application(s);
  answer_all(s, sample_answers());
  wait_for_the_confirmation(s);
  s.type("N\r");
  // The first page again, on a cleared screen, its fields empty.
  ASSERT_TRUE(s.wait_until([&] {
    return s.character(8, 14) == '1' && s.cursor().row == 8 && s.cursor().column == 14;
  })) << s.screen_text();
  answer_all(s, std::vector<std::string>(19, ""));
  wait_for_the_confirmation(s);
  EXPECT_EQ(at(s, 10, 17, 4), "....");
  confirm_and_return_to_the_menu(s);
  const std::string empty = read(dir_ / "TALVIK.APP");
  EXPECT_EQ(empty.size(), 1075u);
  EXPECT_EQ(lines_of(empty)[35], "999,__,_,");

  s.type("4\r");
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 8 && s.cursor().column == 14; }));
  answer_all(s, sample_answers());
  wait_for_the_confirmation(s);
  confirm_and_return_to_the_menu(s);
  const auto lines = lines_of(read(dir_ / "TALVIK.APP"));
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[35], "999,The Lighthouse_Port Anders_ON,John_Doe,");
  quit(s);
}

TEST_F(ApplicationOnTerminal, AReadOnlyApplicationFileIsRefusedAndKept) {
  std::ofstream(dir_ / "TALVIK.APP", std::ios::binary) << "the old application\r\n";
  fs::permissions(dir_ / "TALVIK.APP", fs::perms::owner_read | fs::perms::group_read);
  PtySession s(program_path, options_);
  open_the_application(s);
  answer_all(s, sample_answers());
  wait_for_the_confirmation(s);
  s.type("y\r");
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  EXPECT_NE(s.screen_text().find("Path/File access error in module TALVIK   at address "),
            std::string::npos)
      << s.screen_text();
  EXPECT_EQ(read(dir_ / "TALVIK.APP"), "the old application\r\n");
  for (int i = 0; i < 50 && s.running(); ++i) {
    s.send("x");
    if (s.wait_for_exit(200ms)) break;
  }
  ASSERT_FALSE(s.running());
  EXPECT_EQ(s.exit_code(), 0);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("TALVIK") != n.npos; }),
            1);
}

TEST_F(ApplicationOnTerminal, BreakInAFieldSavesNothing) {
  PtySession s(program_path, options_);
  open_the_application(s);
  answer_all(s, {"Doe", "John"});
  s.type("01/02");
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().column == 23; }));
  s.send("\x03");
  ASSERT_TRUE(s.wait_for_text("Hit any key to return to system")) << s.screen_text();
  EXPECT_EQ(at(s, 10, 18, 12), "01/02*Break*");
  for (int i = 0; i < 50 && s.running(); ++i) {
    s.send("x");
    if (s.wait_for_exit(200ms)) break;
  }
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "TALVIK.APP"));
}

// The coordinator's tool on a file: its standard output and exit code.
struct ToolRun {
  std::string out;
  int code = -1;
};
ToolRun run_app_tool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = ::popen(("'" + app_tool_path + "' " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

TEST_F(ApplicationOnTerminal, TheCoordinatorReadsChecksAndListsTheSavedApplication) {
  if (!fs::exists(app_tool_path)) GTEST_SKIP() << "no tool at " << app_tool_path;
  write_picture(dir_ / "end.dat", 0x07, {}, ' ');
  PtySession s(program_path, options_);
  open_the_application(s);
  auto answers = sample_answers();
  answers[7] = "Caf\xC3\xA9 Lighthouse, North";  // typed in UTF-8, saved as code page 437
  answers[17] = "+1 (506) 555-0199";
  answer_all(s, answers);
  wait_for_the_confirmation(s);
  confirm_and_return_to_the_menu(s);
  quit(s);

  const std::string file = (dir_ / "TALVIK.APP").string();
  const ToolRun read = run_app_tool("read '" + file + "'");
  EXPECT_EQ(read.code, 0);
  EXPECT_NE(read.out.find("\"bbs_name\":\"Caf\xC3\xA9 Lighthouse, North\""), std::string::npos)
      << read.out;
  EXPECT_NE(read.out.find("\"other_addresses\":\"99:1/2, 98:3/4\""), std::string::npos);
  EXPECT_NE(read.out.find("\"data_phone\":\"+1 (506) 555-0199\""), std::string::npos);

  const ToolRun check = run_app_tool("check '" + file + "'");
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out, file + ":29: fidonet_address: \"1:234/56\" is in zone 1, not in zone 99\n");

  const ToolRun nodelist = run_app_tool("nodelist --node 7 '" + file + "'");
  EXPECT_EQ(nodelist.code, 1);  // the accented letter is written as its base letter
  EXPECT_EQ(nodelist.out, "; From " + file + "\r\n" +
                              ",7,Cafe_Lighthouse_North,Port_Anders_ON,John_Doe,1-506-555-0199,"
                              "14400,CM,XA\r\n");
}

}  // namespace
}  // namespace talvik
