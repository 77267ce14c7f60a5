// The coordinator's inbound folder: which files are listed as applications and how, and
// accepting one, which moves it without ever replacing a file and prints its nodelist entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/format/application_format.hpp"
#include "support/app_tool_cases.hpp"
#include "tools/app/cli.hpp"

namespace talvik::app_tool {
namespace {

namespace fs = std::filesystem;

class InboxCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvik-app-inbox-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    inbound_ = (dir_ / "inbound").string();
    fs::create_directory(inbound_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static ApplicationRecord good() { return lighthouse_application("99:200/14"); }
  std::string write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string inbound_;
};

TEST_F(InboxCommand, ListsTheApplicationsReceivedWithTheirFindingsAndLeavesTheMailersOtherFiles) {
  write(fs::path(inbound_) / "DOE.APP", format_application(good()));
  ApplicationRecord r = good();
  r.first_name = "Ren\x82";  // e acute
  r.last_name = "Roe";
  r.fidonet_address = "2:200/15";
  write(fs::path(inbound_) / "roe.app", format_application(r));
  write(fs::path(inbound_) / "NOTES.APP", "not an application\r\n");
  // What else a mailer's inbound holds: mail packets, a transfer cut off, a file of its own.
  write(fs::path(inbound_) / "0000ffff.pkt", "packet");
  write(fs::path(inbound_) / "d2ec52d0.dt", "partial");
  write(fs::path(inbound_) / ".talvik-ab12cd", format_application(good()));
  fs::create_directory(fs::path(inbound_) / "SUB.APP");

  const Outcome result = run({"inbox", inbound_});
  EXPECT_EQ(result.code, exit_problems) << result.err;
  EXPECT_EQ(result.out,
            "DOE.APP: \"The Lighthouse\", sysop John Doe, 99:200/14: 1 finding\n"
            "  DOE.APP:23: bbs_name: the same BBS name as roe.app\n"
            "NOTES.APP: not an application\n"
            "  NOTES.APP: 1 line, expected 36\n"
            "  NOTES.APP:1: expected 14 spaces, found \"not an application\"\n"
            "roe.app: \"The Lighthouse\", sysop Ren\xC3\xA9 Roe, 2:200/15: 2 findings\n"
            "  roe.app:29: fidonet_address: \"2:200/15\" is in zone 2, not in zone 99\n"
            "  roe.app:23: bbs_name: the same BBS name as DOE.APP\n");

  EXPECT_EQ(run({"inbox", inbound_, "--zone", "2"}).out.find("zone 2, not"), std::string::npos);
  fs::remove(fs::path(inbound_) / "NOTES.APP");
  fs::remove(fs::path(inbound_) / "roe.app");
  EXPECT_EQ(run({"inbox", inbound_}).code, exit_ok);
}

TEST_F(InboxCommand, ANameTheMailerReceivedIsShownWithItsControlBytesEscaped) {
  write(fs::path(inbound_) / "\x1b[2J\a.APP", "\x1b[31m\r\n");
  ApplicationRecord r = good();
  write(fs::path(inbound_) / "EVIL\r\n.APP", format_application(r));
  const Outcome result = run({"inbox", inbound_});
  EXPECT_EQ(result.out,
            "\\x1B[2J\\x07.APP: not an application\n"
            "  \\x1B[2J\\x07.APP: 1 line, expected 36\n"
            "  \\x1B[2J\\x07.APP:1: expected 14 spaces, found \"\xE2\x86\x90[31m\"\n"
            "EVIL\\x0D\\x0A.APP: \"The Lighthouse\", sysop John Doe, 99:200/14: no findings\n");
  const Outcome accept = run({"inbox", inbound_, "--accept", "EVIL\r\n.APP"});
  EXPECT_EQ(accept.code, exit_ok) << accept.err;
  EXPECT_EQ(accept.err.find_first_of("\r\n\x1b"), accept.err.size() - 1) << accept.err;
  EXPECT_NE(accept.out.find("; From " + inbound_ + "/accepted/EVIL\\x0D\\x0A.APP\r\n"),
            std::string::npos)
      << accept.out;
}

TEST_F(InboxCommand, AnEmptyFolderAndOneThatIsNotThere) {
  Outcome result = run({"inbox", inbound_});
  EXPECT_EQ(result.code, exit_ok);
  EXPECT_EQ(result.out, "no applications in " + inbound_ + "\n");
  result = run({"inbox", inbound_ + "x"});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.err, "talvik-app: " + inbound_ + "x: no such folder\n");
}

TEST_F(InboxCommand, AcceptMovesTheFileAndPrintsTheEntryThatNodelistPrintsForIt) {
  const std::string application = format_application(good());
  write(fs::path(inbound_) / "DOE.APP", application);
  const fs::path accepted = fs::path(inbound_) / "accepted" / "DOE.APP";

  const Outcome result = run({"inbox", inbound_, "--accept", "DOE.APP", "--node", "14"});
  ASSERT_EQ(result.code, exit_ok) << result.err;
  EXPECT_FALSE(fs::exists(fs::path(inbound_) / "DOE.APP"));
  EXPECT_EQ(contents(accepted), application);
  EXPECT_EQ(result.err, "talvik-app: DOE.APP accepted: moved to " + accepted.string() + "\n");
  EXPECT_EQ(result.out, run({"nodelist", "--node", "14", accepted.string()}).out);
  EXPECT_NE(result.out.find("\r\n,14,The_Lighthouse,Port_Anders_ON,John_Doe,1-506-555-0199,14400,"
                            "CM,XA\r\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(run({"inbox", inbound_}).out, "no applications in " + inbound_ + "\n");
}

TEST_F(InboxCommand, AcceptNeverReplacesAFileInTheAcceptedFolder) {
  const fs::path accepted = dir_ / "nodes";
  fs::create_directory(accepted);
  write(accepted / "DOE.APP", "the first Doe");
  write(accepted / "DOE1.APP", "the second Doe");
  ApplicationRecord r = good();
  r.bbs_name = "Doe's Third Board";
  const std::string application = format_application(r);
  write(fs::path(inbound_) / "DOE.APP", application);

  const Outcome result = run({"inbox", inbound_, "--accept", fs::path(inbound_) / "DOE.APP",
                              "--accepted", accepted.string()});
  ASSERT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(contents(accepted / "DOE.APP"), "the first Doe");
  EXPECT_EQ(contents(accepted / "DOE1.APP"), "the second Doe");
  EXPECT_EQ(contents(accepted / "DOE2.APP"), application);
  EXPECT_NE(result.err.find("moved to " + (accepted / "DOE2.APP").string()), std::string::npos);
  EXPECT_NE(result.out.find("; From " + (accepted / "DOE2.APP").string()), std::string::npos);
}

TEST_F(InboxCommand, AcceptRefusesWhatIsNoApplicationOfTheFolderAndMovesNothing) {
  write(fs::path(inbound_) / "NOTES.APP", "not an application\r\n");
  write(dir_ / "DOE.APP", format_application(good()));
  const std::vector<std::pair<std::string, std::string>> table = {
      {"NOTES.APP", "NOTES.APP: not an application; nothing moved"},
      {"NONE.APP", "NONE.APP: not an application; nothing moved"},
      {(dir_ / "DOE.APP").string(), (dir_ / "DOE.APP").string() + ": not in " + inbound_},
      {inbound_ + "/../DOE.APP", ": not in " + inbound_},
      {"..", "..: not a file name"},
  };
  for (const auto& [file, message] : table) {
    const Outcome result = run({"inbox", inbound_, "--accept", file});
    EXPECT_EQ(result.code, exit_problems) << file;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
  EXPECT_TRUE(fs::exists(fs::path(inbound_) / "NOTES.APP"));
  EXPECT_TRUE(fs::exists(dir_ / "DOE.APP"));
  EXPECT_FALSE(fs::exists(fs::path(inbound_) / "accepted"));

  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"inbox"}, "inbox takes one folder"},
           {{"inbox", inbound_, "--node", "3"}, "--node and --accepted go with --accept FILE"},
           {{"inbox", inbound_, "--accept", "A.APP", "--node", "0"}, "--node takes a whole number"},
           {{"inbox", inbound_, "--strict"}, "unknown option --strict for inbox"},
       }) {
    const Outcome result = run(args);
    EXPECT_EQ(result.code, exit_usage) << message;
    EXPECT_NE(result.err.find("talvik-app: " + message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace talvik::app_tool
