// The command line of talvik-app: what each command writes for real files, where its messages
// go, and its exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/format/application_format.hpp"
#include "support/app_tool_cases.hpp"
#include "tools/app/cli.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {
namespace {

namespace fs = std::filesystem;

class AppToolCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvik-app-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static ApplicationRecord good() { return lighthouse_application("99:234/56"); }
  fs::path dir_;
};

TEST_F(AppToolCommands, ReadWritesOneJsonObjectPerFileInUtf8) {
  ApplicationRecord r = good();
  r.bbs_name = "Caf\x82 \"Quote\" \\ \x01";  // é, quotes, a backslash and a smiling face
  const std::string file = write("DOE.APP", format_application(r));
  const Outcome result = run({"read", file});
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string expected =
      "{\"file\":\"" + file +
      "\",\"first_name\":\"John\",\"last_name\":\"Doe\",\"birth_date\":\"01/02/1963\","
      "\"voice_phone\":\"\",\"street_address\":\"\",\"city\":\"Port Anders\",\"state\":\"ON\","
      "\"zip_code\":\"\",\"bbs_name\":\"Caf\xC3\xA9 \\\"Quote\\\" \\\\ \xE2\x98\xBA\","
      "\"bbs_software\":\"\",\"modem_info\":\"14400 v.32bis\",\"system_hours\":\"\","
      "\"nodelist_flags\":\"CM,XA\",\"front_end_mailer\":\"\",\"fidonet_address\":\"99:234/56\","
      "\"other_addresses\":\"\",\"internet_address\":\"\",\"data_phone\":\"+1 506 555 0199\","
      "\"number_of_nodes\":\"2\"}\n";
  EXPECT_EQ(result.out, expected);
}

TEST_F(AppToolCommands, ReadCsvQuotesWhatNeedsItUnderAHeaderRow) {
  ApplicationRecord r = good();
  r.bbs_name = "Lighthouse, \"North\"";
  const std::string file = write("DOE.APP", format_application(r));
  const Outcome result = run({"read", "--csv", file});
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.out,
            "file,first_name,last_name,birth_date,voice_phone,street_address,city,state,zip_code,"
            "bbs_name,bbs_software,modem_info,system_hours,nodelist_flags,front_end_mailer,"
            "fidonet_address,other_addresses,internet_address,data_phone,number_of_nodes\r\n" +
                file +
                ",John,Doe,01/02/1963,,,Port Anders,ON,,\"Lighthouse, \"\"North\"\"\",,"
                "14400 v.32bis,,\"CM,XA\",,99:234/56,,,+1 506 555 0199,2\r\n");
}

TEST(AppToolCsv, WhatASpreadsheetWouldEvaluateIsShownAsTextAndPhoneNumbersStayAsTheyAre) {
  const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"=HYPERLINK(\"http://x.example\",\"Click\")",
       "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Click\"\")\""},
      {"@SUM(1+1)", "'@SUM(1+1)"},
      {"=1+1", "'=1+1"},
      {"-2+3", "'-2+3"},
      {"+A1", "'+A1"},
      {"  =1+1", "'  =1+1"},
      {"\t=1", "'\t=1"},
      {"-Unpublished-", "'-Unpublished-"},
      {"+358 2 555 0100", "+358 2 555 0100"},
      {"+1 (506) 555-0199", "+1 (506) 555-0199"},
      {"-5", "-5"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& [value, field] : table) EXPECT_EQ(csv_field(value), field) << value;
}

TEST_F(AppToolCommands, ReadCsvNeutralisesFormulasAndWritesFileNamesAsJsonDoes) {
  ApplicationRecord r = good();
  r.bbs_name = "=1+1";
  r.city = "@SUM(1+1)";
  r.data_phone = "+358 2 555 0100";
  const std::string file = write("N\xE4ME.APP", format_application(r));  // Latin-1, not UTF-8
  const Outcome csv = run({"read", "--csv", file});
  EXPECT_EQ(csv.code, exit_ok) << csv.err;
  const std::string shown = (dir_ / "N\xEF\xBF\xBDME.APP").string();
  EXPECT_NE(csv.out.find("\r\n" + shown + ",John,Doe,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",'@SUM(1+1),ON,,'=1+1,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",+358 2 555 0100,2\r\n"), std::string::npos) << csv.out;
  const Outcome json = run({"read", file});
  EXPECT_NE(json.out.find("{\"file\":\"" + shown + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"bbs_name\":\"=1+1\""), std::string::npos) << json.out;
}

TEST_F(AppToolCommands, OneFileNamedTwiceIsReadOnceAndIsNoDuplicate) {
  const std::string path = write("DOE.APP", format_application(good()));
  const std::string again = (dir_ / "." / "DOE.APP").string();
  Outcome result = run({"check", path, again});
  EXPECT_EQ(result.code, exit_ok) << result.out;
  EXPECT_EQ(result.out, path + ": no findings\n");
  EXPECT_EQ(result.err, "talvik-app: " + again + ": the same file as " + path + ", read once\n");
  result = run({"nodelist", "--node", "5", path, again});
  EXPECT_EQ(result.out, "; From " + path + "\r\n" +
                            ",5,The_Lighthouse,Port_Anders_ON,John_Doe,1-506-555-0199,14400,"
                            "CM,XA\r\n");
}

TEST_F(AppToolCommands, AFileThatIsNoApplicationAtAllIsOneLine) {
  std::string binary("\x7F" "ELF\x02\x01\x01", 7);
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i % 7 == 0 ? '\n' : i % 256);
  const std::string program = write("PROGRAM.APP", binary);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Dear coordinator, here is my application.\r\n";
  const std::string letter = write("LETTER.APP", text);
  for (const std::string& path : {program, letter}) {
    const Outcome result = run({"check", path});
    EXPECT_EQ(result.code, exit_problems);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("talvik-app: " + path + ": not an application file: "))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_NE(run({"read", program}).err.find("binary data (a NUL byte at offset 263)"),
            std::string::npos);
}

TEST_F(AppToolCommands, ATrailingCtrlZIsReadPastUnderLenient) {
  const std::string path = write("DOE.APP", format_application(good()) + "\x1A");
  Outcome result = run({"check", path});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.err, "talvik-app: " + path +
                            ":37: 1 byte after the last line end, expected none (a Ctrl+Z, the "
                            "DOS end-of-file mark, which --lenient reads past)\n");
  result = run({"check", "--lenient", path});
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.out, path + ": no findings\n");
  EXPECT_EQ(result.err, "talvik-app: " + path +
                            ": read with --lenient: a Ctrl+Z after the last line was passed over\n");
  // Together with lost CR bytes.
  std::string file = format_application(good());
  std::erase(file, '\r');
  const std::string lf = write("LF.APP", file + "\x1A");
  result = run({"read", "--lenient", lf});
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.err, "talvik-app: " + lf +
                            ": read with --lenient: 36 line ends were LF without CR; a Ctrl+Z "
                            "after the last line was passed over\n");
}

TEST_F(AppToolCommands, AFileThatIsNoApplicationIsNamedWithItsLineAndTheOthersAreStillRead) {
  std::string damaged = format_application(good());
  damaged.replace(damaged.find("City:  "), 7, "Town:  ");
  const std::string bad = write("BAD.APP", damaged);
  const std::string ok = write("DOE.APP", format_application(good()));
  const Outcome result = run({"read", bad, ok, (dir_ / "NONE.APP").string(), dir_.string()});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.out.find(bad), std::string::npos);
  EXPECT_NE(result.out.find("\"file\":\"" + ok + "\""), std::string::npos);
  EXPECT_NE(result.err.find("talvik-app: " + bad + ":17: expected a line beginning with the label "
                            "\"City:  \", found \"Town:  Port Anders\"\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("NONE.APP: no such file\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(dir_.string() + ": is a directory\n"), std::string::npos);
}

// A file name holding ESC, BEL or a newline reaches messages and listings escaped: nothing the
// tool writes moves a terminal's cursor or splits a line. JSON keeps the name exactly.
TEST_F(AppToolCommands, ControlBytesInFileNamesAreShownEscaped) {
  ApplicationRecord r = good();
  const std::string good_file = write("A\x1b[2J\aB.APP", format_application(r));
  r.fidonet_address = "bad";
  const std::string bad_file = write("C\nD.APP", format_application(r));
  const std::string shown_dir = dir_.string() + "/";
  const std::vector<std::vector<std::string>> commands = {
      {"read", good_file, bad_file, shown_dir + "E\x1b]0;x\a.APP"},
      {"read", "--csv", good_file, bad_file},
      {"check", good_file, bad_file},
      {"nodelist", good_file, bad_file, shown_dir + "\x1b[31mNONE.APP"},
  };
  for (const auto& command : commands) {
    const Outcome result = run(command);
    for (const std::string* text : {&result.out, &result.err}) {
      for (char c : *text) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 || c == '\n' || c == '\r') << command[0] << ": " << *text;
      }
    }
    const std::string all = result.out + result.err;
    const bool json = command[0] == "read" && command[1] != "--csv";
    EXPECT_NE(all.find(json ? "E\\x1B]0;x\\x07.APP: no such file" : "A\\x1B[2J\\x07B.APP"),
              std::string::npos)
        << command[0] << ": " << all;
    if (command[0] == "check") {
      EXPECT_NE(result.out.find("C\\x0AD.APP:"), std::string::npos) << result.out;
    }
  }
  const Outcome json = run({"read", good_file});
  EXPECT_NE(json.out.find("A\\u001b[2J\\u0007B.APP"), std::string::npos) << json.out;
}

// A FIFO is refused at once instead of waiting for a writer (should it wait after all, the
// test fails instead of waiting with it).
TEST_F(AppToolCommands, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = (dir_ / "FIFO.APP").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto outcome = std::make_shared<std::promise<Outcome>>();
  auto done = outcome->get_future();
  std::thread([outcome, fifo] { outcome->set_value(run({"read", fifo})); }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "read waits on a FIFO";
  const Outcome result = done.get();
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.err, "talvik-app: " + fifo + ": is a FIFO, not an application file\n");
}

TEST_F(AppToolCommands, LenientReadsAFileThatLostItsCrBytesAndSaysSo) {
  std::string file = format_application(good());
  std::erase(file, '\r');
  const std::string path = write("DOE.APP", file);
  EXPECT_EQ(run({"read", path}).code, exit_problems);
  const Outcome result = run({"read", path, "--lenient"});
  EXPECT_EQ(result.code, exit_ok);
  EXPECT_NE(result.out.find("\"first_name\":\"John\""), std::string::npos);
  EXPECT_EQ(result.err,
            "talvik-app: " + path + ": read with --lenient: 36 line ends were LF without CR\n");
}

TEST_F(AppToolCommands, CheckWritesOneLinePerFindingAndExitsOneWhenThereAreAny) {
  const std::string clean = write("DOE.APP", format_application(good()));
  ApplicationRecord r = good();
  r.nodelist_flags = "cm,XA,V34b";
  r.fidonet_address = "2:234/56";
  const std::string other = write("ROE.APP", format_application(r));
  Outcome result = run({"check", clean});
  EXPECT_EQ(result.code, exit_ok);
  EXPECT_EQ(result.out, clean + ": no findings\n");

  result = run({"check", clean, other});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.out,
            clean + ":23: bbs_name: the same BBS name as " + other + "\n" + other +
                ":27: nodelist_flags: flag V34b is not on the nodelist flag list (FTS-5001); did "
                "you mean V32B or V34?\n" +
                other + ":29: fidonet_address: \"2:234/56\" is in zone 2, not in zone 99\n" +
                other + ":23: bbs_name: the same BBS name as " + clean + "\n");
  EXPECT_EQ(run({"check", "--zone", "2", other}).out.find("zone"), std::string::npos);
}

TEST_F(AppToolCommands, NodelistWritesCrLfLinesAndExitsOneForAnEntryLeftOut) {
  const std::string path = write("DOE.APP", format_application(good()));
  Outcome result = run({"nodelist", path});
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.out, "; From " + path + "\r\n" +
                            ",999,The_Lighthouse,Port_Anders_ON,John_Doe,1-506-555-0199,14400,"
                            "CM,XA\r\n");
  ApplicationRecord r = good();
  r.data_phone = "555-0199";
  const std::string unlisted = write("ROE.APP", format_application(r));
  result = run({"nodelist", unlisted});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_TRUE(result.out.starts_with("; From " + unlisted + "\r\n;E " + unlisted +
                                     ":32: data_phone: \"555-0199\" names no country"))
      << result.out;
  EXPECT_EQ(result.err, "talvik-app: " + unlisted +
                            ":32: data_phone: left out of the nodelist: \"555-0199\" names no "
                            "country: write it with + and the country code (as +1 503 555 0101), "
                            "or give the coordinator's own country code with --country\n");
  // The coordinator's own country code makes it a national number of that country.
  result = run({"nodelist", "--country", "1", unlisted});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_NE(result.err.find("a number of country 1 has 10 digits after the 1"), std::string::npos)
      << result.err;
  result = run({"nodelist", "--country", "46", "--node", "7", path});
  EXPECT_EQ(result.out, "; From " + path + "\r\n" +
                            ",7,The_Lighthouse,Port_Anders_ON,John_Doe,1-506-555-0199,14400,"
                            "CM,XA\r\n");
}

TEST(AppToolCommandLine, AWrongCommandLineExitsTwoWithAMessage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{}, "no command given"},
      {{"list", "A.APP"}, "unknown command 'list'"},
      {{"read"}, "read needs at least one file"},
      {{"read", "--csv"}, "read needs at least one file"},
      {{"read", "--zone", "1", "A.APP"}, "unknown option --zone for read"},
      {{"check", "--csv", "A.APP"}, "unknown option --csv for check"},
      {{"check", "A.APP", "--zone"}, "--zone needs a value"},
      {{"check", "--zone", "0", "A.APP"}, "--zone takes a whole number from 1 to 32767, not '0'"},
      {{"check", "--zone", "9x", "A.APP"}, "--zone takes a whole number from 1 to 32767, not '9x'"},
      {{"nodelist", "--node", "32767", "A.APP", "B.APP"}, "--node 32767 leaves no node numbers"},
  };
  for (const auto& [args, message] : table) {
    const Outcome result = run(args);
    EXPECT_EQ(result.code, exit_usage) << message;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("talvik-app: " + message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'talvik-app --help'."), std::string::npos);
  }
}

TEST(AppToolCommandLine, HelpGivesTheWholeUsageAndVersionTheVersion) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.code, exit_ok);
  for (const char* part : {"usage: talvik-app COMMAND", "read [--csv] FILE...",
                           "check [--zone Z] [--country C] FILE...",
                           "nodelist [--node N] [--country C] FILE...", "gets a ' in front",
                           "--lenient", "exit codes: 0"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.code, exit_ok);
  EXPECT_TRUE(version.out.starts_with("talvik-app ")) << version.out;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[11]))) << version.out;
}

TEST_F(AppToolCommands, ADoubleDashEndsTheOptions) {
  const std::string path = write("-odd.APP", format_application(good()));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const Outcome result = run({"read", "--", "-odd.APP"});
  fs::current_path(cwd);
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_NE(result.out.find("\"file\":\"-odd.APP\""), std::string::npos);
}

}  // namespace
}  // namespace talvik::app_tool
