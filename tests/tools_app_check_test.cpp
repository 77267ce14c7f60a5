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
  r.data_phone = "1-506-555-0199";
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
  int zone = default_zone;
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
      {"another zone, when that zone is asked for", set(&R::fidonet_address, "2:234/56"), {}, 2},
      {"a point and a domain", set(&R::fidonet_address, " 99:234/56.7@talvik "), {}},
      {"a net out of range", set(&R::fidonet_address, "99:40000/1"),
       {{"fidonet_address", 29, "net 40000 is larger than 32767"}}},
      {"zone 0", set(&R::fidonet_address, "0:1/1"),
       {{"fidonet_address", 29, "zone 0 is not from 1 to 32767"}}},
      {"a domain too long", set(&R::fidonet_address, "99:1/1@talviknetwork"),
       {{"fidonet_address", 29, "the domain after @ is 1 to 8 letters and digits"}}},
      {"no address yet", set(&R::fidonet_address, ""), {}},

      // Flags against the flag list.
      {"a flag in the wrong case", set(&R::nodelist_flags, "CM,Xa"),
       {{"nodelist_flags", 27,
         "flag Xa is not on the nodelist flag list (FTS-5001); did you mean XA?"}}},
      {"a modem flag that does not exist", set(&R::nodelist_flags, "CM,V34b"),
       {{"nodelist_flags", 27,
         "flag V34b is not on the nodelist flag list (FTS-5001); did you mean V32b or V34?"}}},
      {"nothing near", set(&R::nodelist_flags, "CM,FASTEST"),
       {{"nodelist_flags", 27, "flag FASTEST is not on the nodelist flag list (FTS-5001)"}}},
      {"online times and mail periods, gateways, user flags",
       set(&R::nodelist_flags, "XA,TuB,#02#09,GUUCP,U,ZEC,MY_OWN"), {}},
      {"flags separated by spaces", set(&R::nodelist_flags, "CM XA  V32b"), {}},
      {"Internet flags with ports and hosts",
       set(&R::nodelist_flags, "CM,ITN:60177,IBN:bbs.example:24554,INA:bbs.example"), {}},
      {"online times on a CM node", set(&R::nodelist_flags, "CM,TuB"),
       {{"nodelist_flags", 27, "flag TuB gives online times, which a CM node"}}},
      {"a mail hour past 23", set(&R::nodelist_flags, "CM,#24"),
       {{"nodelist_flags", 27, "flag #24 is not on the nodelist flag list"}}},
      {"a flag twice", set(&R::nodelist_flags, "CM,XA,CM"),
       {{"nodelist_flags", 27, "flag CM is listed twice"}}},
      {"a user flag without its own U", set(&R::nodelist_flags, "CM,UZEC"),
       {{"nodelist_flags", 27, "write U,ZEC"}}},
      {"U twice", set(&R::nodelist_flags, "CM,U,ZEC,U,NEC"),
       {{"nodelist_flags", 27, "U is given more than once"}}},
      {"a user flag of 33 characters", set(&R::nodelist_flags, "CM,U," + std::string(33, 'Z')),
       {{"nodelist_flags", 27, "is longer than 32 characters"}}},
      {"an old name", set(&R::nodelist_flags, "CM,TELNET"),
       {{"nodelist_flags", 27, "flag TELNET is an old name: write ITN"}}},
      {"a withdrawn flag", set(&R::nodelist_flags, "CM,IEM"),
       {{"nodelist_flags", 27, "flag IEM is withdrawn"}}},
      {"a value on a flag that takes none", set(&R::nodelist_flags, "CM:1"),
       {{"nodelist_flags", 27, "flag CM:1 takes no value after a colon"}}},
      {"a flag with a letter the nodelist cannot hold", set(&R::nodelist_flags, "CM,X\x82"),
       {{"nodelist_flags", 27, "holds characters the nodelist cannot"}}},

      // The data phone.
      {"no country and area", set(&R::data_phone, "555-0199"),
       {{"data_phone", 32, "\"555-0199\" cannot be written in the nodelist's form"}}},
      {"digits in one run", set(&R::data_phone, "15065550199"),
       {{"data_phone", 32, "cannot be written"}}},
      {"letters in the number", set(&R::data_phone, "1-506-CALL-BBS"),
       {{"data_phone", 32, "cannot be written"}}},
      {"a plus, brackets and spaces", set(&R::data_phone, "+1 (506) 555-0199"), {}},
      {"unpublished", set(&R::data_phone, "-Unpublished-"), {}},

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
    const std::vector<Finding> found = check_application(r, c.zone);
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

TEST(ApplicationCheck, TheSameBoardOrAddressTwiceIsFoundInTheLaterFile) {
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

  const auto found = find_duplicates({&first, &renamed, &same_address, &unrelated},
                                     {"DOE.APP", "ROE.APP", "POE.APP", "LOE.APP"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].index, 1u);
  EXPECT_EQ(found[0].finding, (Finding{"bbs_name", 23, "the same BBS name as DOE.APP"}));
  EXPECT_EQ(found[1].index, 2u);
  EXPECT_EQ(found[1].finding,
            (Finding{"fidonet_address", 29, "the same FidoNet address as DOE.APP"}));
}

}  // namespace
}  // namespace talvik::app_tool
