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
  const std::vector<std::string> phones = {"+1 506 555 0199", "+44 (20) 7946 0000", "-Unpublished-",
                                           "000-10-0-0-1", "(506) 555-0199", "+358 (0)2 555 0199",
                                           "00 46 8 555 0100"};
  const std::vector<std::string> flags = {"",        "CM XA", "CM,,XA,", " U,MY_OWN,Xa,V34b ",
                                          "CM,INA:bbs.lighthouse-online.example.org,IBN,ITN",
                                          "XA,XA,xa,U,U,ZZ"};
  int listed = 0;
  for (int round = 0; round < 4000; ++round) {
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
    const NodelistEntry entry = nodelist_entry(r, "APPS/R\x82" "CIT.APP", node, round % 3 == 0 ? 1 : unknown_country);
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
      {",1,A,B,C,5551212,300,", "phone 5551212 is not 3 to 29 characters of two or more groups"},
      {",1,A,B,C,1-2345678901234567890123456789,300,", "phone 1-2345678901234567890123456789"},
      {",1,A,B," + std::string(37, 'S') + ",1-2-3,300,", "sysop name of 37 characters"},
      {",1,A,B,C,1--2-3,300,", "phone 1--2-3"},
      {",1,A,B,C,-Unpublished-,300,", "-Unpublished- without the keyword Pvt"},
      {",1,A,B,C,1-2-3,57600,", "speed 57600 is not one of the accepted values"},
      {",1,A,B,C,1-2-3,0300,", "speed 0300"},
      {",1,A,B,C,1-2-3,300,CM,,XA", "an empty flag between commas"},
      {good + ",U," + std::string(33, 'Z'), "user flag ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ is longer than 32"},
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
      {"V.34 33.6", 33600},           {"56k", 33600},
      {"2400 baud", 2400},            {"7200", 4800},                  {"9600/14400", 14400},
      {"V32bis", default_baud},       {"H14 and V.34", default_baud},  {"", default_baud},
      {"a 1200", 1200},               {"99999999999999999999", 33600},
      // A serial port's speed is not the modem's.
      {"14400 @ 57600", 14400},       {"28800@115200", 28800},         {"115200 DTE", default_baud},
      {"V.34 28800, 115200 bps DTE", 28800}, {"33600 / 57600 serial", 33600}};
  for (const auto& [modem, baud] : table) EXPECT_EQ(baud_from_modem(modem), baud) << modem;
}

TEST(NodelistPhone, TheCountryCodeComesFirstAndIsNeverGuessed) {
  struct Case {
    std::string_view typed;
    int country;
    std::string_view phone;    // empty when refused
    std::string_view problem;  // part of the reason
  };
  const std::vector<Case> table = {
      {"+1 (503) 555-0101", unknown_country, "1-503-555-0101", ""},
      {"(503) 555-0101", unknown_country, "", "names no country"},
      {"(503) 555-0101", 1, "1-503-555-0101", ""},
      {"1-506-555-0199", unknown_country, "", "names no country"},
      {"1-506-555-0199", 1, "1-506-555-0199", ""},  // the trunk 1 of country 1
      {"+358 (0)2 555 0199", unknown_country, "358-2-555-0199", ""},
      {"+44 (0)20 7946 0000", unknown_country, "44-20-7946-0000", ""},
      {"00358 2 555 0199", unknown_country, "358-2-555-0199", ""},
      {"00 358 2 555 0199", 46, "358-2-555-0199", ""},
      {"011 358 2 555 0199", 1, "358-2-555-0199", ""},
      {"02 555 0199", 358, "358-2-555-0199", ""},
      {"(02) 555.0199", 358, "358-2-555-0199", ""},
      {"06 6982 0000", 39, "39-06-6982-0000", ""},  // Italy dials its 0 from abroad too
      {"+46 85550100", unknown_country, "46-85550100", ""},
      {"-unpublished-", unknown_country, "-Unpublished-", ""},
      {"1 800 555 0100 / 0101", 1, "", "holds a \"/\": two numbers"},
      {"+4685550100", unknown_country, "", "the country code after the international prefix is 1 to 3"},
      {"+0 555 0100", unknown_country, "", "the country code"},
      {"+1 555", unknown_country, "", "too few digits after the country code 1"},
      {"+1 (506 555 0199", unknown_country, "", "a bracket that is not closed"},
      {"+1 506) 555 0199", unknown_country, "", "not a phone number"},
      {"+1-506-CALL-BBS", unknown_country, "", "not a phone number"},
      {"+44 20 7946 0000 0000 0000 0000 00", unknown_country, "", "more than the nodelist's 29"},
      {"  ", unknown_country, "", "holds no digits"},
  };
  for (const Case& c : table) {
    const PhoneResult got = nodelist_phone(c.typed, c.country);
    if (c.phone.empty()) {
      EXPECT_FALSE(got.phone) << c.typed << " gave " << got.phone.value_or("");
      EXPECT_NE(got.problem.find(c.problem), std::string::npos) << c.typed << ": " << got.problem;
    } else {
      EXPECT_EQ(got.phone.value_or("(none: " + got.problem + ")"), c.phone) << c.typed;
    }
  }
}

TEST(Nodelist, TheFieldsKeepTheNodelistsLimits) {
  ApplicationRecord r;
  r.first_name = "Ann";
  r.last_name = "Other";
  r.bbs_name = "Back Room";
  r.city = "Leeds";
  r.modem_info = "V.34 28800";
  r.data_phone = "+44 113 555 0100";
  const auto line = [&](std::string flags) {
    r.nodelist_flags = std::move(flags);
    const NodelistEntry entry = nodelist_entry(r, "OTHER.APP", 5, unknown_country);
    return entry.lines.back();
  };
  // Internet flags of any length, each flag once, user flags after one U.
  EXPECT_EQ(line("CM,INA:bbs.lighthouse-online.example.org,IBN,ITN,cm,U,ZZ,U,ZZ"),
            ",5,Back_Room,Leeds,Ann_Other,44-113-555-0100,28800,CM,INA:bbs.lighthouse-online."
            "example.org,IBN,ITN,U,ZZ");
  // An ISDN node without a modem flag answers no modem: 300.
  EXPECT_EQ(line("CM,X75,V110H"), ",5,Back_Room,Leeds,Ann_Other,44-113-555-0100,300,CM,X75,V110H");
  EXPECT_EQ(line("CM,X75,V34"), ",5,Back_Room,Leeds,Ann_Other,44-113-555-0100,28800,CM,X75,V34");
  // No published phone: Pvt and 300.
  r.data_phone = "-Unpublished-";
  EXPECT_EQ(line("CM,IBN"), "Pvt,5,Back_Room,Leeds,Ann_Other,-Unpublished-,300,CM,IBN");
  r.data_phone = "+44 113 555 0100";
  EXPECT_EQ(line("CM,U," + std::string(33, 'Z')).substr(0, 41),
            ";E OTHER.APP:27: nodelist_flags: user fla");
  r.first_name = std::string(20, 'A');
  r.last_name = std::string(16, 'O');
  EXPECT_EQ(line("CM").substr(0, 3), ";E ");
  r.last_name = std::string(15, 'O');
  EXPECT_EQ(line("CM").substr(0, 3), ",5,");
}

TEST(Nodelist, AnEntryThatCannotBeMadeIsLeftOutWithItsReasons) {
  ApplicationRecord r;
  r.first_name = "Ann";
  r.last_name = "Other";
  r.bbs_name = std::string(150, 'B');
  r.data_phone = "+44 113 555 0100";
  r.city = "  ";
  NodelistEntry entry = nodelist_entry(r, "OTHER.APP", 5, unknown_country);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[0], "; From OTHER.APP");
  EXPECT_EQ(entry.lines[1], ";E OTHER.APP:17: city: empty; the nodelist entry needs it");

  r.city = "Leeds";
  entry = nodelist_entry(r, "OTHER.APP", 5, unknown_country);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[1], ";E OTHER.APP:23: bbs_name: too long: the entry would be 190 characters "
                            "long, more than 157, of which the BBS name takes 150");

  r.bbs_name = "Caf\x82 \x01 Ol\x82";  // an accented letter and a control glyph
  entry = nodelist_entry(r, "OTHER.APP", 5, unknown_country);
  ASSERT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[1], ",5,Cafe_Ole,Leeds,Ann_Other,44-113-555-0100,300,");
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
    const int code = run_app_tool(
        {"nodelist", "--country", "1", "--node", std::to_string(reals_[i].node), file}, out, err);
    EXPECT_EQ(code, exit_ok) << err.str();
    EXPECT_EQ(out.str(), "; From " + file + "\r\n" + lines[i] + "\r\n");
  }
}

TEST_F(RealEntries, NodeNumbersCountUpFromTheOneGivenInTheOrderOfTheFiles) {
  std::ostringstream out, err;
  std::vector<std::string> args = {"nodelist", "--country", "1", "--node", "500"};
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
