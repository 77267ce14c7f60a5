// Nodelist entries: every line passes the rules a nodelist compiler applies, whatever was typed;
// our rules take real nodelist lines and refuse broken ones; and applications holding what real
// entries hold give those entries back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/format/application_format.hpp"
#include "support/random_records.hpp"
#include "tools/app/cli.hpp"
#include "tools/app/nodelist.hpp"

namespace talvik::app_tool {
namespace {

namespace fs = std::filesystem;

std::string all_problems(std::string_view line) {
  std::string out;
  for (const auto& p : nodelist_line_problems(line)) out += "\n  " + p;
  return out;
}

TEST(Nodelist, EveryLineWrittenForAnyRecordPassesTheNodelistRules) {
  test_support::RandomRecords records(5000);
  const std::vector<std::string> phones = {"1-506-555-0199", "+44 (20) 7946 0000", "-Unpublished-",
                                           "000-10-0-0-1"};
  const std::vector<std::string> flags = {"", "CM XA", "CM,,XA,", " U,MY_OWN,Xa,V34b "};
  int listed = 0;
  for (int round = 0; round < 3000; ++round) {
    ApplicationRecord r = records.next();
    // Half of them with a phone number, flags and short names, so that most of those are
    // listed.
    if (round % 2 == 0) {
      r.data_phone = phones[round / 2 % phones.size()];
      r.nodelist_flags = flags[round / 2 % flags.size()];
      for (auto member : {&ApplicationRecord::bbs_name, &ApplicationRecord::city,
                          &ApplicationRecord::state, &ApplicationRecord::first_name,
                          &ApplicationRecord::last_name}) {
        (r.*member).resize(std::min<std::size_t>((r.*member).size(), 20));
      }
    }
    const int node = records.pick(1, 32767);
    const NodelistEntry entry = nodelist_entry(r, "APPS/R\x82" "CIT.APP", node);
    ASSERT_GE(entry.lines.size(), 2u);
    for (const std::string& line : entry.lines) {
      ASSERT_TRUE(nodelist_line_problems(line).empty())
          << "round " << round << ": " << line << all_problems(line);
    }
    const bool has_data = entry.lines[1][0] != ';';
    EXPECT_EQ(has_data, entry.problems.empty()) << "round " << round;
    if (has_data) {
      ++listed;
      const std::string& line = entry.lines[1];
      EXPECT_EQ(line.substr(0, line.find(',', line.find(',') + 1)),
                (r.data_phone == "-Unpublished-" ? "Pvt," : ",") + std::to_string(node));
    }
  }
  // The property says something about data lines, not only about comments.
  EXPECT_GT(listed, 1000) << listed;
}

TEST(Nodelist, RealLinesPassAndBrokenOnesAreRefusedWithTheReason) {
  for (std::string_view real :
       {"Host,102,SOCALNET,Los_Angeles_CA,Richard_Mart,1-213-874-9484,2400,XP",
        ",101,Rainbow_Data,Culver_City_CA,Don_Brauns,1-213-204-2996,2400,",
        ",965,IntelNET(tm),Arcadia_CA,Fred_Coles,1-626-448-0672,9600,CM,XA,V32b,V42b",
        "Pvt,12,Back_Room,Leeds_UK,Ann_Other,-Unpublished-,300,U,SDS",
        ";A FidoNet Nodelist for Friday, July 3, 1987 -- Day number 184 : 15943"}) {
    EXPECT_TRUE(nodelist_line_problems(real).empty()) << real << all_problems(real);
  }
  const std::string good = ",1,A,B,C,1-2-3,300,CM";
  const std::vector<std::pair<std::string, std::string>> broken = {
      {",1,A_B,C D,E,1-2-3,300,", "a space in a data line"},
      {",1,A,B,C,1-2-3,300", "7 fields, expected at least 8"},
      {"Node,1,A,B,C,1-2-3,300,", "unknown keyword Node"},
      {",0,A,B,C,1-2-3,300,", "node number 0 is not from 1 to 32767"},
      {",32768,A,B,C,1-2-3,300,", "node number 32768"},
      {",1,,B,C,1-2-3,300,", "no system name"},
      {",1,A,,C,1-2-3,300,", "no location"},
      {",1,A,B,,1-2-3,300,", "no sysop name"},
      {",1,A,B,C,555-1212,300,", "phone 555-1212 is not three or more groups"},
      {",1,A,B,C,1--2-3,300,", "phone 1--2-3"},
      {",1,A,B,C,-Unpublished-,300,", "-Unpublished- without the keyword Pvt"},
      {",1,A,B,C,1-2-3,57600,", "speed 57600 is not one of the accepted values"},
      {",1,A,B,C,1-2-3,0300,", "speed 0300"},
      {",1,A,B,C,1-2-3,300,CM,,XA", "an empty flag between commas"},
      {good + ",U," + std::string(33, 'Z'), "is longer than 32 characters"},
      {",1,A\x82,B,C,1-2-3,300,", "byte 0x82 is not ASCII text"},
      {good + std::string(158 - good.size(), 'X'), "158 characters, more than 157"},
      {"; a comment ", "spaces at the end of the line"},
  };
  EXPECT_TRUE(nodelist_line_problems(good).empty()) << all_problems(good);
  for (const auto& [line, reason] : broken) {
    const auto problems = nodelist_line_problems(line);
    bool said = false;
    for (const auto& p : problems) said = said || p.find(reason) != std::string::npos;
    EXPECT_TRUE(said) << line << " should be refused with \"" << reason << "\""
                      << all_problems(line);
  }
}

TEST(Nodelist, TheSpeedIsTheHighestTheModemNamesBroughtToAnAcceptedValue) {
  const std::vector<std::pair<std::string_view, int>> table = {
      {"14400 v.32bis", 14400},       {"USR Courier 16.8 HST", 16800}, {"28.8k", 28800},
      {"V.34 33.6", 33600},           {"56k", 33600},                  {"115200 DTE", 33600},
      {"2400 baud", 2400},            {"7200", 4800},                  {"9600/14400", 14400},
      {"V32bis", default_baud},       {"H14 and V.34", default_baud},  {"", default_baud},
      {"a 1200", 1200},               {"99999999999999999999", 33600}};
  for (const auto& [modem, baud] : table) EXPECT_EQ(baud_from_modem(modem), baud) << modem;
}

TEST(Nodelist, AnEntryThatCannotBeMadeIsLeftOutWithItsReasons) {
  ApplicationRecord r;
  r.first_name = "Ann";
  r.last_name = "Other";
  r.bbs_name = std::string(150, 'B');
  r.data_phone = "1-2-3";
  r.city = "  ";
  NodelistEntry entry = nodelist_entry(r, "OTHER.APP", 5);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[0], "; From OTHER.APP");
  EXPECT_EQ(entry.lines[1], ";E OTHER.APP:17: city: no city for the location");

  r.city = "Leeds";
  entry = nodelist_entry(r, "OTHER.APP", 5);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[1], ";E OTHER.APP:23: bbs_name: the entry would be 180 characters long, "
                            "more than 157; shorten the BBS name, city or flags");

  r.bbs_name = "Caf\x82 \x01 Ol\x82";  // an accented letter and a control glyph
  entry = nodelist_entry(r, "OTHER.APP", 5);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[1], ",5,Cafe_Ole,Leeds,Ann_Other,1-2-3,300,");
  ASSERT_EQ(entry.changes.size(), 1u);
  EXPECT_EQ(entry.changes[0].field, "bbs_name");
  EXPECT_NE(entry.changes[0].message.find("written as \"Cafe_Ole\""), std::string::npos);
}

// The fixture: applications holding what three real entries hold, and those entries.
class RealEntries : public ::testing::Test {
 protected:
  struct Real {
    const char* file;
    int node;
    ApplicationRecord record;
    std::string line;
  };

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvik-app-nodelist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto record = [](std::string bbs, std::string city, std::string state, std::string first,
                     std::string last, std::string phone, std::string modem, std::string flags) {
      ApplicationRecord r;
      r.bbs_name = bbs;
      r.city = city;
      r.state = state;
      r.first_name = first;
      r.last_name = last;
      r.data_phone = phone;
      r.modem_info = modem;
      r.nodelist_flags = flags;
      return r;
    };
    reals_ = {
        {"BRAUNS.APP", 101,
         record("Rainbow Data", "Culver City", "CA", "Don", "Brauns", "1-213-204-2996",
                "2400 baud", ""),
         ",101,Rainbow_Data,Culver_City_CA,Don_Brauns,1-213-204-2996,2400,"},
        {"SMART.APP", 102,
         record("fido.tree.com", "Los Angeles", "CA", "Bill", "Smart", "(1) 213 555-1212",
                "9600", "CM,IP,ITN"),
         ",102,fido.tree.com,Los_Angeles_CA,Bill_Smart,1-213-555-1212,9600,CM,IP,ITN"},
        {"COLES.APP", 965,
         record("IntelNET(tm)", "Arcadia", "CA", "Fred", "Coles", "1-626-448-0672",
                "9600 V.32bis", "CM XA V32b V42b"),
         ",965,IntelNET(tm),Arcadia_CA,Fred_Coles,1-626-448-0672,9600,CM,XA,V32b,V42b"},
    };
    std::ofstream nodelist(dir_ / "NODELIST.REAL", std::ios::binary);
    for (const Real& real : reals_) {
      std::ofstream(dir_ / real.file, std::ios::binary) << format_application(real.record);
      nodelist << real.line << "\r\n";
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> real_lines() {
    std::ifstream in(dir_ / "NODELIST.REAL", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  fs::path dir_;
  std::vector<Real> reals_;
};

TEST_F(RealEntries, TheToolWritesTheEntriesThatRealNodesHave) {
  const auto lines = real_lines();
  ASSERT_EQ(lines.size(), reals_.size());
  for (std::size_t i = 0; i < reals_.size(); ++i) {
    EXPECT_TRUE(nodelist_line_problems(lines[i]).empty()) << lines[i] << all_problems(lines[i]);
    std::ostringstream out, err;
    const std::string file = (dir_ / reals_[i].file).string();
    const int code = run_app_tool({"nodelist", "--node", std::to_string(reals_[i].node), file},
                                  out, err);
    EXPECT_EQ(code, exit_ok) << err.str();
    EXPECT_EQ(out.str(), "; From " + file + "\r\n" + lines[i] + "\r\n");
  }
}

TEST_F(RealEntries, NodeNumbersCountUpFromTheOneGivenInTheOrderOfTheFiles) {
  std::ostringstream out, err;
  std::vector<std::string> args = {"nodelist", "--node", "500"};
  for (const auto& real : reals_) args.push_back((dir_ / real.file).string());
  args.push_back((dir_ / "MISSING.APP").string());
  EXPECT_EQ(run_app_tool(args, out, err), exit_problems);
  std::vector<std::string> data;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_TRUE(nodelist_line_problems(line).empty()) << line;
    if (line[0] != ';') data.push_back(line.substr(0, line.find(',', 1)));
  }
  EXPECT_EQ(data, (std::vector<std::string>{",500", ",501", ",502"}));
  EXPECT_NE(out.str().find(";E " + (dir_ / "MISSING.APP").string() +
                           ": not read as an application file\r\n"),
            std::string::npos);
  EXPECT_NE(err.str().find("MISSING.APP: no such file"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace talvik::app_tool
