// A net segment made by `talvik-app nodelist` from a folder of applications, compiled by the
// nodelist compilers of two mailers (ifcico's ifindex, CrashMail's crashlist): neither
// complains, and both give back each node's name, place, sysop, phone and speed as the
// coordinator expects them. scripts/setup.sh unpacks the two packages into the build directory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/format/application_format.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

const fs::path compilers = fs::path(TALVIK_BINARY_DIR) / "nodelist-compilers";
const fs::path ifindex = compilers / "usr/lib/ifmail/ifindex";
const fs::path ifinfo = compilers / "usr/lib/ifmail/ifinfo";
const fs::path crashlist = compilers / "usr/bin/crashlist";
const fs::path crashgetnode = compilers / "usr/bin/crashgetnode";
const fs::path app_tool = fs::path(TALVIK_BINARY_DIR) / "bin/talvik-app";

struct Outcome {
  int code = -1;
  std::string out;  // standard output, and standard error unless it was sent elsewhere
};

// A command through the shell, bounded in time.
Outcome run(const std::string& command, const std::string& errors = "2>&1") {
  Outcome r;
  FILE* pipe = ::popen(("timeout 60 " + command + " " + errors).c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// "Key: value" lines of a compiler's lookup.
std::map<std::string, std::string> fields_of(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(' ', colon + 1);
    out[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return out;
}

struct Node {
  const char* file;
  ApplicationRecord record;
  // What the segment should hold for it.
  std::string name, place, sysop, phone;
  int speed;
  std::string flags;
};

ApplicationRecord application(std::string first, std::string last, std::string bbs,
                              std::string city, std::string state, std::string phone,
                              std::string modem, std::string flags) {
  ApplicationRecord r;
  r.first_name = std::move(first);
  r.last_name = std::move(last);
  r.birth_date = "03/14/1971";
  r.bbs_name = std::move(bbs);
  r.city = std::move(city);
  r.state = std::move(state);
  r.data_phone = std::move(phone);
  r.modem_info = std::move(modem);
  r.nodelist_flags = std::move(flags);
  r.fidonet_address = "99:200/1";
  r.number_of_nodes = "1";
  // The fields the nodelist does not hold, as long and as odd as an operator can type them.
  r.street_address = std::string(255, 'S');
  r.bbs_software = "=HYPERLINK(\"http://x.example\",\"x\")";
  r.front_end_mailer = "@SUM(1+1)";
  r.internet_address = "-2+3, \"quoted\"";
  return r;
}

TEST(NetSegment, TwoNodelistCompilersTakeTheSegmentAndGiveEveryNodeBack) {
  for (const fs::path& p : {ifindex, ifinfo, crashlist, crashgetnode}) {
    if (!fs::exists(p)) GTEST_SKIP() << "no " << p << ": scripts/setup.sh unpacks it";
  }
  ASSERT_TRUE(fs::exists(app_tool)) << app_tool;
  std::string pattern = (fs::temp_directory_path() / "talvik-segment-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "apps");
  fs::create_directories(dir / "cm");

  // In the order of their file names, which is the order of the node numbers from 1 on.
  const std::vector<Node> nodes = {
      {"A_NORDQVIST.APP",
       application("Ingrid", "Nordqvist", "The Frozen Harbour", "Turku", "FI",
                   "+358 (0)2 555 0199", "USR Courier 28.8k V.34 @ 115200", "XA,V34,TxH"),
       "The_Frozen_Harbour", "Turku_FI", "Ingrid_Nordqvist", "358-2-555-0199", 28800,
       "XA,V34,TxH"},
      {"B_LIGHTHOUSE.APP",
       application("John", "Doe", "Lighthouse Online", "Port Anders", "ON", "-Unpublished-", "",
                   "CM,INA:bbs.lighthouse-online.example.org,IBN,ITN,IEM:sysop@lighthouse."
                   "example.org"),
       "Lighthouse_Online", "Port_Anders_ON", "John_Doe", "-Unpublished-", 300,
       "CM,INA:bbs.lighthouse-online.example.org,IBN,ITN,IEM:sysop@lighthouse.example.org"},
      {"C_CAFE.APP",
       application("Ren\x82", "M\x81ller", "Caf\x82, \"Ol\x82\"", "Z\x81rich", "CH",
                   "0041 44 555 01 99", "14400 @ 57600", "CM,XA,V32B,V42B"),
       "Cafe_\"Ole\"", "Zurich_CH", "Rene_Muller", "41-44-555-01-99", 14400, "CM,XA,V32B,V42B"},
      {"D_ISDN.APP",
       application("Ann", "Other", "Back Room", "Stockholm", "", "+46 85550100", "64000 ISDN",
                   "CM,X75,V110H"),
       "Back_Room", "Stockholm", "Ann_Other", "46-85550100", 300, "CM,X75,V110H"},
      {"E_LOCAL.APP",
       application("Matti", "Virtanen", "Kotiranta", "Espoo", "FI", "(09) 555 0101", "33.6 V.34",
                   "CM,IBN:kotiranta.example:24555"),
       "Kotiranta", "Espoo_FI", "Matti_Virtanen", "358-9-555-0101", 33600,
       "CM,IBN:kotiranta.example:24555"},
  };
  for (const Node& n : nodes) {
    std::ofstream(dir / "apps" / n.file, std::ios::binary) << format_application(n.record);
  }
  std::string files;
  for (const Node& n : nodes) files += " " + q(dir / "apps" / n.file);
  const Outcome made =
      run(q(app_tool) + " nodelist --country 358 --node 1" + files, "2>" + q(dir / "messages"));
  ASSERT_LE(made.code, 1) << made.out;  // 1: accented letters written as their base letters

  // The net's segment: the host's line, then the entries as the tool wrote them.
  std::string segment = "Zone,99,TalvikNet,Turku_FI,Zone_Coordinator,358-2-555-0100,33600,CM\r\n"
                        "Host,200,Net_200,Turku_FI,Net_Coordinator,358-2-555-0101,33600,CM\r\n" +
                        made.out;
  std::ofstream(dir / "cm" / "NET200.001", std::ios::binary) << segment;
  fs::copy_file(dir / "cm" / "NET200.001", dir / "NET200.001");
  std::ofstream(dir / "cm" / "cmnodelist.prefs") << "NET200 99\n";
  std::ofstream(dir / "config") << "address 99:200/999@talviknet\n"
                                << "logfile " << (dir / "log").string() << "\n"
                                << "errfile " << (dir / "errors").string() << "\n"
                                << "debugfile " << (dir / "debug").string() << "\n"
                                << "inbound " << (dir / "in").string() << "\n"
                                << "outbound " << (dir / "out").string() << "\n"
                                << "nodelist " << (dir / "NET200").string() << "\n";

  // ifindex: its complaints go to its error file, beside the note that there was no index yet.
  const Outcome indexed = run(q(ifindex) + " -I " + q(dir / "config"));
  EXPECT_EQ(indexed.code, 0) << indexed.out;
  std::ifstream errors(dir / "errors");
  std::string complaints;
  for (std::string line; std::getline(errors, line);) {
    if (line.find("cannot open nodelist index") != std::string::npos) continue;
    if (line.starts_with("\terrno=2")) continue;
    complaints += line + "\n";
  }
  EXPECT_EQ(complaints, "") << segment;

  // crashlist: it names the list it processes, and nothing else unless something is wrong.
  const Outcome compiled = run(q(crashlist) + " " + q(dir / "cm"));
  EXPECT_EQ(compiled.code, 0);
  EXPECT_EQ(compiled.out, "Processing nodelist NET200.001...\n") << segment;

  const auto spaced = [](std::string s) {
    for (char& c : s) c = c == '_' ? ' ' : c;
    return s;
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    const std::string number = std::to_string(i + 1);
    auto cm = fields_of(run(q(crashgetnode) + " 99:200/" + number + " " + q(dir / "cm")).out);
    EXPECT_EQ(cm["Name"], n.name) << n.file;
    EXPECT_EQ(cm["Location"], n.place) << n.file;
    EXPECT_EQ(cm["Sysop"], n.sysop) << n.file;
    EXPECT_EQ(cm["Phone"], n.phone) << n.file;
    EXPECT_EQ(cm["Baud"], std::to_string(n.speed)) << n.file;
    EXPECT_EQ(cm["Flags"], n.flags) << n.file;

    auto ic = fields_of(
        run(q(ifinfo) + " -I " + q(dir / "config") + " f" + number + ".n200.z99").out);
    EXPECT_EQ(ic["System"], spaced(n.name)) << n.file;
    EXPECT_EQ(ic["Location"], spaced(n.place)) << n.file;
    std::string sysop = n.sysop;
    for (char& c : sysop) c = c == '_' ? '.' : c;
    EXPECT_TRUE(ic["Sysop"].starts_with(sysop + "@f" + number + ".n200.z99")) << ic["Sysop"];
    // ifinfo leaves out a phone that is not published.
    EXPECT_EQ(ic["PhoneNo"], n.phone == "-Unpublished-" ? "" : n.phone) << n.file;
    EXPECT_EQ(ic["Speed"], std::to_string(n.speed)) << n.file;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace talvik
