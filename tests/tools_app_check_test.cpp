// The coordinator's checks: a table of applications, each a good one with something changed,
// and the findings expected for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/app/findings.hpp"

namespace talvik::app_tool {
namespace {

ApplicationRecord good_application() {
  ApplicationRecord r;
  r.first_name = "John";
  r.last_name = "Doe";
  r.birth_date = "01/02/1963";
  r.voice_phone = "555-0100";
  r.street_address = "12 Harbour Road";
  r.city = "Port Anders";
  r.state = "ON";
  r.zip_code = "K0A 1B0";
  r.bbs_name = "The Lighthouse";
  r.bbs_software = "Lantern 2.1";
  r.modem_info = "14400 v.32bis";
  r.system_hours = "24 hours";
  r.nodelist_flags = "CM,XA,V32b,V42b";
  r.front_end_mailer = "Harbour 1.0";
  r.fidonet_address = "99:234/56";
  r.data_phone = "+1 506 555 0199";
  r.number_of_nodes = "2";
  return r;
}

struct Expected {
  std::string_view field;
  std::size_t line;
  std::string_view message_part;
};

struct Case {
  const char* what;
  std::function<void(ApplicationRecord&)> change;
  std::vector<Expected> findings;
  CheckOptions options = {};
};

TEST(ApplicationCheck, EachDepartureFromAGoodApplicationIsOneFindingWithItsField) {
  using R = ApplicationRecord;
  auto set = [](std::string R::*member, std::string value) {
    return [member, value](R& r) { r.*member = value; };
  };
  const std::vector<Case> table = {
      {"the good application", [](R&) {}, {}},

      // Fields the nodelist entry needs.
      {"first name only spaces", set(&R::first_name, "   "),
       {{"first_name", 9, "empty; the nodelist entry needs it"}}},
      {"no BBS name and no city",
       [](R& r) {
         r.bbs_name.clear();
         r.city.clear();
       },
       {{"city", 17, "empty"}, {"bbs_name", 23, "empty"}}},
      {"no data phone", set(&R::data_phone, ""), {{"data_phone", 32, "empty"}}},
      {"no flags", set(&R::nodelist_flags, ""), {{"nodelist_flags", 27, "empty"}}},

      // The FidoNet address.
      {"no node number", set(&R::fidonet_address, "99:234"),
       {{"fidonet_address", 29, "\"99:234\" is not an address of the form zone:net/node"}}},
      {"another zone", set(&R::fidonet_address, "2:234/56"),
       {{"fidonet_address", 29, "\"2:234/56\" is in zone 2, not in zone 99"}}},
      {"another zone, when that zone is asked for", set(&R::fidonet_address, "2:234/56"), {},
       {.zone = 2}},
      {"a point and a domain", set(&R::fidonet_address, " 99:234/56.7@talvik "), {}},
      {"a net out of range", set(&R::fidonet_address, "99:40000/1"),
       {{"fidonet_address", 29, "net 40000 is larger than 32767"}}},
      {"zone 0", set(&R::fidonet_address, "0:1/1"),
       {{"fidonet_address", 29, "zone 0 is not from 1 to 32767"}}},
      {"a domain too long", set(&R::fidonet_address, "99:1/1@talviknetwork"),
       {{"fidonet_address", 29, "the domain after @ is 1 to 8 letters and digits"}}},
      {"no address yet", set(&R::fidonet_address, ""), {}},

      // Flags against the flag list, whose case does not matter (the program's own hint
      // writes V32B).
      {"flags in other cases than the list's", set(&R::nodelist_flags, "cm,Xa,V32B,v42b"), {}},
      {"a modem flag that does not exist", set(&R::nodelist_flags, "CM,V34b"),
       {{"nodelist_flags", 27,
         "flag V34b is not on the nodelist flag list (FTS-5001); did you mean V32B or V34?"}}},
      {"nothing near", set(&R::nodelist_flags, "CM,FASTEST"),
       {{"nodelist_flags", 27, "flag FASTEST is not on the nodelist flag list (FTS-5001)"}}},
      {"online times and mail periods, gateways, user flags",
       set(&R::nodelist_flags, "XA,TuB,#02#09,GUUCP,U,ZEC,MY_OWN"), {}},
      {"flags separated by spaces", set(&R::nodelist_flags, "CM XA  V32b"), {}},
      {"Internet flags with ports and hosts",
       set(&R::nodelist_flags, "CM,ITN:60177,IBN:bbs.example:24554,INA:bbs.example"), {}},
      {"an Internet node whose flags are longer than 32 characters",
       set(&R::nodelist_flags, "CM,INA:bbs.lighthouse-online.example.org,IBN,ITN"), {}},
      {"an IPv6 host in brackets", set(&R::nodelist_flags, "CM,IBN:[2001:db8::1]:24554"), {}},
      {"INA without its host", set(&R::nodelist_flags, "CM,INA,IBN"),
       {{"nodelist_flags", 27, "flag INA gives the node's Internet host, and needs it"}}},
      {"a port out of range", set(&R::nodelist_flags, "CM,IBN:bbs.example:99999"),
       {{"nodelist_flags", 27, "flag IBN:bbs.example:99999: port 99999 is not from 1 to 65535"}}},
      {"a port that is no number", set(&R::nodelist_flags, "CM,ITN:bbs.example:telnet"),
       {{"nodelist_flags", 27, "\"telnet\" after the last colon is no port number"}}},
      {"email flags, with and without an address",
       set(&R::nodelist_flags, "CM,IBN,IEM:sysop@bbs.example,IMI,ITX,EVY,EMA,IEM"), {}},
      {"an email flag with a port", set(&R::nodelist_flags, "CM,IBN,IMI:24554"),
       {{"nodelist_flags", 27, "an email flag takes no port"}}},
      {"withdrawn modem flags", set(&R::nodelist_flags, "CM,V21,V33,MAX"),
       {{"nodelist_flags", 27, "flag V21 is withdrawn"},
        {"nodelist_flags", 27, "flag V33 is withdrawn"},
        {"nodelist_flags", 27, "flag MAX is withdrawn"}}},
      {"flags that do not go together", set(&R::nodelist_flags, "CM,#02,XA,XX,V90C,V90S,HST,ZYX"),
       {{"nodelist_flags", 27, "flags CM and #02 do not go together"},
        {"nodelist_flags", 27, "flags XA and XX do not go together"},
        {"nodelist_flags", 27, "flags V90C and V90S do not go together"},
        {"nodelist_flags", 27, "flags HST and ZYX do not go together"}}},
      {"a pair in other cases", set(&R::nodelist_flags, "xa,XX"),
       {{"nodelist_flags", 27, "flags XA and XX do not go together"}}},
      {"mail periods without CM", set(&R::nodelist_flags, "XA,#02"), {}},
      {"online times on a CM node", set(&R::nodelist_flags, "CM,TuB"),
       {{"nodelist_flags", 27, "flag TuB gives online times, which a CM node"}}},
      {"a mail hour past 23", set(&R::nodelist_flags, "CM,#24"),
       {{"nodelist_flags", 27, "flag #24 is not on the nodelist flag list"}}},
      {"a flag twice, in two cases", set(&R::nodelist_flags, "CM,XA,cm"),
       {{"nodelist_flags", 27, "flag CM is listed 2 times"}}},
      {"one flag forty times is one finding",
       [](R& r) {
         r.nodelist_flags.clear();
         for (int i = 0; i < 40; ++i) r.nodelist_flags += "XX,";
       },
       {{"nodelist_flags", 27, "flag XX is listed 40 times"}}},
      {"an unknown flag forty times is one finding",
       [](R& r) {
         r.nodelist_flags = "CM";
         for (int i = 0; i < 40; ++i) r.nodelist_flags += " FAST";
       },
       {{"nodelist_flags", 27, "flag FAST is listed 40 times"},
        {"nodelist_flags", 27, "flag FAST is not on the nodelist flag list"}}},
      {"online times differing in case only are two flags", set(&R::nodelist_flags, "XA,TuB,TUB"),
       {}},
      {"a user flag without its own U", set(&R::nodelist_flags, "CM,UZEC"),
       {{"nodelist_flags", 27, "write U,ZEC"}}},
      {"U twice", set(&R::nodelist_flags, "CM,U,ZEC,U,NEC"),
       {{"nodelist_flags", 27, "U is given 2 times"}}},
      {"a user flag of 33 characters", set(&R::nodelist_flags, "CM,U," + std::string(33, 'Z')),
       {{"nodelist_flags", 27, "user flag \"ZZZZ"}}},
      {"a user flag of 32 characters", set(&R::nodelist_flags, "CM,U," + std::string(32, 'Z')),
       {}},
      {"an old name", set(&R::nodelist_flags, "CM,TELNET"),
       {{"nodelist_flags", 27, "flag TELNET is an old name: write ITN"}}},
      {"a value on a flag that takes none", set(&R::nodelist_flags, "CM:1"),
       {{"nodelist_flags", 27, "flag CM:1 takes no value after a colon"}}},
      {"a flag with a letter the nodelist cannot hold", set(&R::nodelist_flags, "CM,X\x82"),
       {{"nodelist_flags", 27, "holds characters the nodelist cannot"}}},

      // The data phone (its rules in detail: NodelistPhone below).
      {"the form the program's hint asks for names no country", set(&R::data_phone, "(506) 555-0199"),
       {{"data_phone", 32, "\"(506) 555-0199\" names no country: write it with + and the country code"}}},
      {"the coordinator's own country given", set(&R::data_phone, "(506) 555-0199"), {},
       {.country = 1}},
      {"letters in the number", set(&R::data_phone, "+1-506-CALL-BBS"),
       {{"data_phone", 32, "is not a phone number"}}},
      {"a plus, brackets and spaces", set(&R::data_phone, "+1 (506) 555-0199"), {}},
      {"unpublished", set(&R::data_phone, "-Unpublished-"), {}},

      // What would keep the entry out of the nodelist.
      {"a BBS name of glyphs with no ASCII form", set(&R::bbs_name, "\xAB\xAC \xB0\xB1\xB2"),
       {{"bbs_name", 23, "\"\u00BD\u00BC \u2591\u2592\u2593\" has no character the nodelist can hold"}}},
      {"a city of glyphs only", set(&R::city, "\xDB\xDB"),
       {{"city", 17, "has no character the nodelist can hold"}}},
      {"an entry over 157 characters", set(&R::bbs_name, std::string(130, 'B')),
       {{"bbs_name", 23, "of which the BBS name takes 130"}}},
      {"flags that make the entry too long",
       set(&R::nodelist_flags, "CM,IBN,INA:" + std::string(120, 'h') + ".example"),
       {{"nodelist_flags", 27, "of which the flags take 1"}}},
      {"a sysop name over 36 characters", set(&R::last_name, std::string(40, 'D')),
       {{"last_name", 10, "would be 45 characters long, more than the nodelist's 36"}}},
      {"a sysop name of 36 characters", set(&R::last_name, std::string(31, 'D')), {}},

      // The birth date and the number of nodes.
      {"a two-digit year", set(&R::birth_date, "01/02/63"),
       {{"birth_date", 11, "\"01/02/63\" is not a date in the form MM/DD/YYYY"}}},
      {"the day and month swapped", set(&R::birth_date, "13/01/1963"),
       {{"birth_date", 11, "has no month 13"}}},
      {"29 February of a common year", set(&R::birth_date, "02/29/1963"),
       {{"birth_date", 11, "is not a day of the calendar"}}},
      {"29 February of a leap year", set(&R::birth_date, "02/29/1964"), {}},
      {"31 April", set(&R::birth_date, "04/31/1963"), {{"birth_date", 11, "not a day"}}},
      {"no nodes", set(&R::number_of_nodes, "0"),
       {{"number_of_nodes", 33, "\"0\" is not a whole number from 1 to 255"}}},
      {"too many nodes", set(&R::number_of_nodes, "256"), {{"number_of_nodes", 33, "not a whole"}}},
      {"half a node", set(&R::number_of_nodes, "2.5"), {{"number_of_nodes", 33, "not a whole"}}},
      {"no number of nodes", set(&R::number_of_nodes, ""),
       {{"number_of_nodes", 33, "not a whole"}}},
      {"the most nodes, with spaces", set(&R::number_of_nodes, " 255 "), {}},
  };
  for (const Case& c : table) {
    ApplicationRecord r = good_application();
    c.change(r);
    const std::vector<Finding> found = check_application(r, c.options);
    std::string all;
    for (const Finding& f : found) all += "\n  " + std::string(f.field) + ": " + f.message;
    ASSERT_EQ(found.size(), c.findings.size()) << c.what << all;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].field, c.findings[i].field) << c.what << all;
      EXPECT_EQ(found[i].line, c.findings[i].line) << c.what << all;
      EXPECT_NE(found[i].message.find(c.findings[i].message_part), std::string::npos)
          << c.what << all;
    }
  }
}

TEST(ApplicationCheck, TheSameBoardOrAddressIsFoundInEveryFileThatHasIt) {
  ApplicationRecord first = good_application();
  ApplicationRecord renamed = good_application();
  renamed.bbs_name = "  the  LIGHTHOUSE ";  // the same name in the nodelist
  renamed.fidonet_address = "99:234/57";
  ApplicationRecord same_address = good_application();
  same_address.bbs_name = "Another Board";
  same_address.fidonet_address = "99:234/56.0@talvik";  // the same node
  ApplicationRecord unrelated = good_application();
  unrelated.bbs_name = "Third Board";
  unrelated.fidonet_address = "";
  ApplicationRecord third_name = unrelated;
  third_name.bbs_name = "The Lighthouse";

  const auto found =
      find_duplicates({&first, &renamed, &same_address, &unrelated, &third_name},
                      {"DOE.APP", "ROE.APP", "POE.APP", "LOE.APP", "MOE.APP"});
  std::vector<std::pair<std::size_t, Finding>> got;
  for (const auto& d : found) got.emplace_back(d.index, d.finding);
  const std::vector<std::pair<std::size_t, Finding>> expected = {
      {0, {"bbs_name", 23, "the same BBS name as ROE.APP, MOE.APP"}},
      {0, {"fidonet_address", 29, "the same FidoNet address as POE.APP"}},
      {1, {"bbs_name", 23, "the same BBS name as DOE.APP, MOE.APP"}},
      {2, {"fidonet_address", 29, "the same FidoNet address as DOE.APP"}},
      {4, {"bbs_name", 23, "the same BBS name as DOE.APP, ROE.APP"}},
  };
  EXPECT_EQ(got, expected);

  // Many files of one board: each names three of the others and counts the rest.
  const std::vector<const ApplicationRecord*> many(6, &first);
  const auto six = find_duplicates(many, {"A", "B", "C", "D", "E", "F"});
  ASSERT_EQ(six.size(), 12u);  // the name and the address of each
  EXPECT_EQ(six[0].finding.message, "the same BBS name as B, C, D and 2 more");
  EXPECT_EQ(six[11].finding.message, "the same FidoNet address as A, B, C and 2 more");
}

}  // namespace
}  // namespace talvik::app_tool
