// Queuing an application in the mailer's outbound: the 8.3 name of the copy, where the flow
// file of an address is, what the flow file holds afterwards, the busy flag, and the files
// that are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/format/application_format.hpp"
#include "support/app_tool_cases.hpp"
#include "tools/app/cli.hpp"
#include "tools/app/dos_name.hpp"
#include "tools/app/outbound.hpp"
#include "tools/app/send.hpp"

namespace talvik::app_tool {
namespace {

namespace fs = std::filesystem;

TEST(ApplicationDosName, TheLastNameFoldedToAtMostEightCapitalsAndANumberForTheNextOfTheSameName) {
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"Doe", "DOE"},
      {"  doe  ", "DOE"},
      {"M\x81ller", "MULLER"},            // u with diaeresis
      {"Stra\xE1" "e", "STRASSE"},        // sharp s
      {"O'Brien-Smythe", "OBRIENSM"},
      {"van der Berg", "VANDERBE"},
      {"Doe2000", "DOE"},
      {"\xC9\xCD\xBB", "TALVIK"},         // box drawing only
      {"", "TALVIK"},
      {"../../etc/passwd", "ETCPASSW"},
  };
  for (const auto& [last_name, stem] : stems) EXPECT_EQ(dos_stem(last_name), stem) << last_name;

  const std::vector<std::tuple<std::string, int, std::string>> names = {
      {"DOE", 0, "DOE.APP"},           {"DOE", 1, "DOE1.APP"},
      {"DOE", 12, "DOE12.APP"},        {"MUSTERMA", 0, "MUSTERMA.APP"},
      {"MUSTERMA", 1, "MUSTERM1.APP"}, {"MUSTERMA", 10, "MUSTER10.APP"},
  };
  for (const auto& [stem, n, name] : names) EXPECT_EQ(dos_application_name(stem, n), name);
}

TEST(Outbound, TheFlowFileOfAnAddressIsInTheZonesFolderAndThePointsFolderInHex) {
  struct Case {
    int home_zone;
    FidoAddress to;
    std::string flow_file;
  };
  const std::vector<Case> table = {
      {99, {99, 1, 0, 0, ""}, "/o/out/00010000.flo"},
      {99, {99, 200, 14, 0, ""}, "/o/out/00c8000e.flo"},
      {99, {99, 200, 14, 3, ""}, "/o/out/00c8000e.pnt/00000003.flo"},
      {99, {2, 5020, 52, 0, ""}, "/o/out.002/139c0034.flo"},
      {2, {99, 1, 0, 0, ""}, "/o/out.063/00010000.flo"},
      {2, {4095, 32767, 32767, 65, ""}, "/o/out.fff/7fff7fff.pnt/00000041.flo"},
  };
  for (const Case& c : table) {
    const FlowFileLocation where = flow_file_location("/o/out/", c.home_zone, c.to);
    EXPECT_EQ(where.flow_file(), c.flow_file);
    EXPECT_EQ(where.busy_flag(), c.flow_file.substr(0, c.flow_file.size() - 3) + "bsy");
  }
  EXPECT_THROW(flow_file_location("/o/out", 2, {4096, 1, 0, 0, ""}), FileError);
  EXPECT_NO_THROW(flow_file_location("/o/out", 4096, {4096, 1, 0, 0, ""}));
}

TEST(Outbound, TheFilesAFlowFileStillHasToSend) {
  EXPECT_EQ(files_to_send("^/out/talvik/DOE.APP\n"
                          "~/out/talvik/SENT.APP\r\n"
                          "\r\n"
                          "#/files/NODELIST.Z52\r\n"
                          "/files/README.TXT\n"
                          "!/files/SKIPPED.TXT\n"
                          "-/files/GONE.TXT"),
            (std::vector<std::string>{"/out/talvik/DOE.APP", "/files/NODELIST.Z52",
                                      "/files/README.TXT", "/files/GONE.TXT"}));
  EXPECT_TRUE(files_to_send("").empty());
}

class SendCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvik-app-send-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    outbound_ = dir_ / "outb";
    fs::create_directory(outbound_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static ApplicationRecord good() { return lighthouse_application("99:200/14"); }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Outcome send(std::vector<std::string> args, const BusyWait& wait = {}) {
    args.insert(args.begin(), "send");
    std::ostringstream out, err;
    const int code = wait ? run_send(args, out, err, wait) : run_app_tool(args, out, err);
    return {code, out.str(), err.str()};
  }
  Outcome send_to_coordinator(const std::string& file, const BusyWait& wait = {}) {
    return send({file, "--to", "99:1/0", "--outbound", outbound_.string()}, wait);
  }
  // Every file under the outbound, as paths relative to it.
  std::vector<std::string> outbound_files() const {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(outbound_)) {
      if (!e.is_directory()) files.push_back(fs::relative(e.path(), outbound_).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  fs::path queued(const std::string& name) const { return outbound_ / "talvik" / name; }

  fs::path dir_;
  fs::path outbound_;
};

TEST_F(SendCommand, QueuesACopyNamedAfterTheLastNameInTheFlowFileToBeRemovedOnceSent) {
  const std::string application = format_application(good());
  const std::string file = write("TALVIK.APP", application);
  const Outcome result = send_to_coordinator(file);
  ASSERT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(contents(file), application);
  EXPECT_EQ(contents(queued("DOE.APP")), application);
  EXPECT_EQ(contents(outbound_ / "00010000.flo"), "^" + queued("DOE.APP").string() + "\n");
  // No busy flag and no temporary file stays behind.
  EXPECT_EQ(outbound_files(), (std::vector<std::string>{"00010000.flo", "talvik/DOE.APP"}));
  EXPECT_NE(result.out.find("queued " + queued("DOE.APP").string() + " for 99:1/0"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("binkd -p -P 99:1/0 /etc/binkd/binkd.cfg"), std::string::npos);
}

TEST_F(SendCommand, ASecondApplicationOfTheSameNameGetsANameOfItsOwnAndTheFlowFileKeepsItsLines) {
  // A flow file the mailer wrote: CR LF line ends, a file it still has to send, one it sent,
  // and a last line without its line end.
  const std::string earlier = "^/srv/files/NODELIST.Z52\r\n~/srv/old/DOE1.APP\r\n#/srv/x/DOE.APP";
  std::ofstream(outbound_ / "00010000.flo", std::ios::binary) << earlier;
  ApplicationRecord second = good();
  second.bbs_name = "The Other Lighthouse";
  const std::string first_bytes = format_application(good());
  const std::string second_bytes = format_application(second);

  ASSERT_EQ(send_to_coordinator(write("TALVIK.APP", first_bytes)).code, exit_ok);
  ASSERT_EQ(send_to_coordinator(write("OTHER.APP", second_bytes)).code, exit_ok);
  // DOE.APP is still to be sent from /srv/x, so the first copy is DOE1.APP (the DOE1.APP that
  // was sent does not count); the second finds both names taken.
  EXPECT_EQ(contents(queued("DOE1.APP")), first_bytes);
  EXPECT_EQ(contents(queued("DOE2.APP")), second_bytes);
  EXPECT_EQ(contents(outbound_ / "00010000.flo"),
            earlier + "\r\n^" + queued("DOE1.APP").string() + "\r\n^" +
                queued("DOE2.APP").string() + "\r\n");

  // A copy still queued keeps its name even when the flow file no longer lists it.
  fs::remove(outbound_ / "00010000.flo");
  ASSERT_EQ(send_to_coordinator(write("TALVIK.APP", first_bytes)).code, exit_ok);
  EXPECT_EQ(contents(outbound_ / "00010000.flo"), "^" + queued("DOE.APP").string() + "\n");
  EXPECT_EQ(contents(queued("DOE2.APP")), second_bytes);
}

TEST_F(SendCommand, PointsAndOtherZonesGetTheirFoldersMade) {
  const std::string file = write("TALVIK.APP", format_application(good()));
  ASSERT_EQ(send({file, "--to", "99:1/0.7", "--outbound", outbound_.string()}).code, exit_ok);
  ASSERT_EQ(send({file, "--to", "99:1/0@talvik", "--from", "2:5020/52", "--outbound",
                  outbound_.string() + "/"})
                .code,
            exit_ok);
  EXPECT_EQ(contents(outbound_ / "00010000.pnt" / "00000007.flo"),
            "^" + queued("DOE.APP").string() + "\n");
  EXPECT_EQ(contents(dir_ / "outb.063" / "00010000.flo"), "^" + queued("DOE1.APP").string() + "\n");
}

TEST_F(SendCommand, WaitsWhileTheMailerHoldsTheBusyFlagAndLeavesItsFlagAlone) {
  const std::string file = write("TALVIK.APP", format_application(good()));
  const fs::path flag = outbound_ / "00010000.bsy";

  // The mailer's session ends while the command waits.
  std::ofstream(flag) << "4242\n";
  int waits = 0;
  Outcome result = send_to_coordinator(file, [&](const std::string& held) {
    EXPECT_EQ(held, flag.string());
    if (++waits == 3) fs::remove(flag);
    return true;
  });
  EXPECT_EQ(result.code, exit_ok) << result.err;
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(outbound_files(), (std::vector<std::string>{"00010000.flo", "talvik/DOE.APP"}));

  // It does not end in time: nothing is queued, and the mailer's flag stays.
  fs::remove_all(outbound_ / "talvik");
  fs::remove(outbound_ / "00010000.flo");
  std::ofstream(flag) << "999999999\n";
  result = send_to_coordinator(file, [](const std::string&) { return false; });
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("nothing queued: the mailer is in a session with 99:1/0 (" +
                            flag.string() + ": held by process 999999999, which no longer runs"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(outbound_files(), (std::vector<std::string>{"00010000.bsy"}));
  EXPECT_EQ(contents(flag), "999999999\n");
}

TEST_F(SendCommand, AFileThatIsNoApplicationIsRefusedWithTheReasonAndNothingIsQueued) {
  std::string damaged = format_application(good());
  damaged.replace(damaged.find("City:  "), 7, "Town:  ");
  const std::vector<std::pair<std::string, std::string>> table = {
      {write("BAD.APP", damaged), ":17: expected a line beginning with the label \"City:  \""},
      {(dir_ / "NONE.APP").string(), ": no such file"},
      {dir_.string(), ": is a directory"},
      {write("EMPTY.APP", ""), ": 0 lines, expected 36"},
  };
  for (const auto& [file, reason] : table) {
    const Outcome result = send_to_coordinator(file);
    EXPECT_EQ(result.code, exit_problems) << file;
    EXPECT_NE(result.err.find("talvik-app: " + file + reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(file + ": nothing queued: it is not an application file"),
              std::string::npos);
  }
  EXPECT_TRUE(outbound_files().empty());
  EXPECT_FALSE(fs::exists(outbound_ / "talvik"));
}

TEST_F(SendCommand, FindingsAreWarningsUnlessStrict) {
  ApplicationRecord r = good();
  r.fidonet_address = "2:200/14";
  const std::string file = write("TALVIK.APP", format_application(r));
  const std::string finding = file + ":29: fidonet_address: \"2:200/14\" is in zone 2, not in zone 99";

  Outcome result = send({file, "--to", "99:1/0", "--outbound", outbound_.string(), "--strict"});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_NE(result.err.find(finding + "\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("nothing queued: --strict"), std::string::npos) << result.err;
  EXPECT_TRUE(outbound_files().empty());

  result = send_to_coordinator(file);
  EXPECT_EQ(result.code, exit_ok);
  EXPECT_NE(result.err.find(finding + " (a warning)\n"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::exists(queued("DOE.APP")));
}

TEST_F(SendCommand, RunAsRootWhatItMakesBelongsToTheOwnerOfTheOutboundSoTheMailerMayRemoveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to another user";
  const uid_t mailer = 64123;
  ASSERT_EQ(::chown(outbound_.c_str(), mailer, mailer), 0);
  const std::string file = write("TALVIK.APP", format_application(good()));
  ASSERT_EQ(send({file, "--to", "99:1/0.7", "--outbound", outbound_.string()}).code, exit_ok);
  for (const fs::path& p : {outbound_ / "talvik", queued("DOE.APP"), outbound_ / "00010000.pnt",
                            outbound_ / "00010000.pnt" / "00000007.flo"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, mailer) << p;
    EXPECT_EQ(st.st_gid, mailer) << p;
  }
  // A flow file that is there keeps its owner, whoever owns the outbound.
  ASSERT_EQ(::chown(outbound_.c_str(), 0, 0), 0);
  ASSERT_EQ(send({file, "--to", "99:1/0.7", "--outbound", outbound_.string()}).code, exit_ok);
  struct stat st {};
  ASSERT_EQ(::stat((outbound_ / "00010000.pnt" / "00000007.flo").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, mailer);
  ASSERT_EQ(::stat(queued("DOE1.APP").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(SendCommand, AnOutboundThatIsNotThereIsRefused) {
  const std::string file = write("TALVIK.APP", format_application(good()));
  const Outcome result = send({file, "--to", "99:1/0", "--outbound", (dir_ / "outbx").string()});
  EXPECT_EQ(result.code, exit_problems);
  EXPECT_NE(result.err.find("nothing queued: the outbound folder " + (dir_ / "outbx").string() +
                            " is not there"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir_ / "outbx"));
}

TEST(SendCommandLine, AWrongCommandLineExitsTwoWithAMessage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"send", "A.APP", "--outbound", "/o"}, "send needs --to ZONE:NET/NODE"},
      {{"send", "A.APP", "--to", "99:1/0"}, "send needs --outbound DIR"},
      {{"send", "--to", "99:1/0", "--outbound", "/o"}, "send takes one application file"},
      {{"send", "A.APP", "B.APP", "--to", "99:1/0", "--outbound", "/o"},
       "send takes one application file"},
      {{"send", "A.APP", "--to", "99:1", "--outbound", "/o"},
       "--to: \"99:1\" is not an address of the form"},
      {{"send", "A.APP", "--to", "99:1/0", "--from", "99:1/0@talvik", "--outbound", "/o"},
       "--to and --from are the same address"},
      {{"send", "A.APP", "--to", "99:1/0", "--outbound", "/o", "--wait", "-1"},
       "--wait takes a number of seconds from 0 to 3600, not '-1'"},
      {{"send", "A.APP", "--to", "99:1/0", "--outbound", "/o", "--csv"},
       "unknown option --csv for send"},
      {{"send", "A.APP", "--to"}, "--to needs a value"},
  };
  for (const auto& [args, message] : table) {
    std::ostringstream out, err;
    EXPECT_EQ(run_app_tool(args, out, err), exit_usage) << message;
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("talvik-app: " + message), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace talvik::app_tool
