// An application sent in over the network's own mailer: two binkd processes on 127.0.0.1, the
// BBS 99:200/14 and the coordinator 99:1/0, each with its own configuration, folders, session
// password and a port picked free, started here and stopped by their process ids. talvik-app
// send queues the file on the BBS's side, one poll carries it, and talvik-app inbox finds it on
// the coordinator's side.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/format/application_format.hpp"
#include "support/servers.hpp"
#include "tools/app/cli.hpp"

namespace talvik::app_tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* password = "Lamp14";

std::string find_binkd() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/local/sbin/binkd", "/usr/bin/binkd"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Whether a process runs: one that has ended but is not yet waited for (its parent was killed
// with it) does not.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
         line[paren + 2] != 'X';
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome talvik_app(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run_app_tool(args, out, err);
  return {code, out.str(), err.str()};
}

ApplicationRecord lighthouse() {
  ApplicationRecord r;
  r.first_name = "John";
  r.last_name = "Doe";
  r.birth_date = "01/02/1963";
  r.city = "Port Anders";
  r.state = "ON";
  r.bbs_name = "The Lighthouse";
  r.bbs_software = "Lantern 2.1";
  r.modem_info = "33600 v.34";
  r.nodelist_flags = "CM,XA,V34";
  r.front_end_mailer = "binkd";
  r.fidonet_address = "99:200/14";
  r.data_phone = "+1 506 555 0199";
  r.number_of_nodes = "1";
  return r;
}

class SentInByMailer : public ::testing::Test {
 protected:
  void SetUp() override {
    binkd_ = find_binkd();
    if (binkd_.empty()) {
      GTEST_SKIP() << "binkd is not installed (Debian package binkd, which scripts/setup.sh "
                      "installs): the mail between the BBS and the coordinator is not tried";
    }
    dir_ = make_temporary_directory("talvik-binkd");
    ASSERT_FALSE(dir_.empty());
    for (const char* d : {"bbs", "bbs/outbound", "bbs/inbound", "coordinator",
                          "coordinator/outbound", "coordinator/inbound", "coordinator/insecure"}) {
      fs::create_directory(dir_ / d);
    }
    port_ = free_local_port();
    write_coordinator_config();
    write_bbs_config("bbs.cfg", password, "");
    write_bbs_config("bbs-wrong-password.cfg", "Lamp41", "");
    // 1 MB a second: a large file takes long enough to be cut off in the middle.
    write_bbs_config("bbs-slow.cfg", password, "-bw 1M ");
    application_ = format_application(lighthouse());
    write(dir_ / "bbs" / "TALVIK.APP", application_);
  }

  void TearDown() override {
    coordinator_.reset();
    if (dir_.empty()) return;
    EXPECT_TRUE(processes_in(dir_.string()).empty()) << "a binkd of the test is still running";
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(dir_, ignored);
  }

  void write_coordinator_config() {
    const fs::path c = dir_ / "coordinator";
    std::ofstream(c / "binkd.cfg")
        << "domain talviknet " << (c / "outbound").string() << " 99\n"
        << "address 99:1/0@talviknet\n"
        << "sysname \"TalvikNet Zone Coordinator\"\n"
        << "sysop \"Zone Coordinator\"\n"
        << "location \"Test\"\n"
        << "nodeinfo 115200,TCP,BINKP\n"
        << "listen 127.0.0.1\n"
        << "iport " << port_ << "\n"
        << "timeout 20s\n"
        << "log " << (c / "binkd.log").string() << "\n"
        << "loglevel 4\n"
        << "conlog 4\n"
        << "inbound " << (c / "inbound").string() << "\n"
        << "inbound-nonsecure " << (c / "insecure").string() << "\n"
        << "node 99:200/14@talviknet -md - " << password << "\n";
  }

  void write_bbs_config(const std::string& name, const std::string& secret,
                        const std::string& node_options) {
    const fs::path b = dir_ / "bbs";
    std::ofstream(b / name) << "domain talviknet " << (b / "outbound").string() << " 99\n"
                            << "address 99:200/14@talviknet\n"
                            << "sysname \"The Lighthouse\"\n"
                            << "sysop \"John Doe\"\n"
                            << "location \"Port Anders\"\n"
                            << "nodeinfo 33600,TCP,BINKP\n"
                            << "timeout 20s\n"
                            << "connect-timeout 10s\n"
                            << "log " << (b / "binkd.log").string() << "\n"
                            << "loglevel 4\n"
                            << "conlog 4\n"
                            << "inbound " << (b / "inbound").string() << "\n"
                            << "node 99:1/0@talviknet -md " << node_options << "127.0.0.1:"
                            << port_ << " " << secret << "\n";
  }

  void start_coordinator() {
    coordinator_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{binkd_, "-s", (dir_ / "coordinator" / "binkd.cfg").string()},
        ServerOptions{.working_directory = (dir_ / "coordinator").string(),
                      .log_file = (dir_ / "coordinator" / "console.log").string(),
                      .environment = {}});
    ASSERT_TRUE(wait_for_local_port(port_)) << contents(dir_ / "coordinator" / "console.log");
  }

  // One poll of the coordinator by the BBS's mailer, as a sysop starts it, bounded in time.
  void poll(const std::string& config) {
    ServerProcess client({binkd_, "-p", "-P", "99:1/0", (dir_ / "bbs" / config).string()},
                         {.working_directory = (dir_ / "bbs").string(),
                          .log_file = (dir_ / "bbs" / "console.log").string(),
                          .environment = {}});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (client.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(client.running()) << "the poll did not end within 60 s";
  }

  Outcome send(const fs::path& file) {
    return talvik_app({"send", file.string(), "--to", "99:1/0", "--outbound", outbound().string()});
  }

  fs::path outbound() const { return dir_ / "bbs" / "outbound"; }
  fs::path flow_file() const { return outbound() / "00010000.flo"; }
  fs::path queued(const std::string& name) const { return outbound() / "talvik" / name; }
  fs::path received(const std::string& name) const { return dir_ / "coordinator" / "inbound" / name; }
  std::string flow() const { return fs::exists(flow_file()) ? contents(flow_file()) : ""; }
  std::string logs() const {
    return "BBS:\n" + contents(dir_ / "bbs" / "console.log") + "coordinator:\n" +
           contents(dir_ / "coordinator" / "console.log");
  }

  std::string binkd_;
  fs::path dir_;
  int port_ = 0;
  std::string application_;
  std::unique_ptr<ServerProcess> coordinator_;
};

TEST_F(SentInByMailer, OnePollDeliversTheApplicationByteForByteAndClearsTheQueue) {
  start_coordinator();
  const Outcome sent = send(dir_ / "bbs" / "TALVIK.APP");
  ASSERT_EQ(sent.code, exit_ok) << sent.err;
  ASSERT_EQ(flow(), "^" + queued("DOE.APP").string() + "\n");

  poll("bbs.cfg");
  EXPECT_EQ(contents(received("DOE.APP")), application_) << logs();
  EXPECT_EQ(flow().find("DOE.APP"), std::string::npos) << flow();
  EXPECT_FALSE(fs::exists(queued("DOE.APP")));
  EXPECT_EQ(contents(dir_ / "bbs" / "TALVIK.APP"), application_);
  EXPECT_TRUE(fs::is_empty(dir_ / "coordinator" / "insecure"));
}

TEST_F(SentInByMailer, AWrongSessionPasswordIsRefusedAndTheNextPollWithTheRightOneDelivers) {
  start_coordinator();
  ASSERT_EQ(send(dir_ / "bbs" / "TALVIK.APP").code, exit_ok);
  const std::string queued_flow = flow();

  poll("bbs-wrong-password.cfg");
  EXPECT_NE(contents(dir_ / "bbs" / "console.log").find("Bad password"), std::string::npos)
      << logs();
  EXPECT_TRUE(fs::is_empty(dir_ / "coordinator" / "inbound"));
  EXPECT_TRUE(fs::is_empty(dir_ / "coordinator" / "insecure"));
  EXPECT_EQ(flow(), queued_flow);
  EXPECT_EQ(contents(queued("DOE.APP")), application_);

  poll("bbs.cfg");
  EXPECT_EQ(contents(received("DOE.APP")), application_) << logs();
  EXPECT_EQ(flow().find("DOE.APP"), std::string::npos) << flow();
  EXPECT_FALSE(fs::exists(queued("DOE.APP")));
}

TEST_F(SentInByMailer, TheCoordinatorKilledInTheMiddleOfALargeTransferLosesNothing) {
  // Something large is already queued for the coordinator, ahead of the application.
  std::string large(6 << 20, '\0');
  std::mt19937 random(23);
  for (char& c : large) c = static_cast<char>(random());
  write(dir_ / "bbs" / "NODEDIFF.Z99", large);
  write(flow_file(), "^" + (dir_ / "bbs" / "NODEDIFF.Z99").string() + "\n");
  ASSERT_EQ(send(dir_ / "bbs" / "TALVIK.APP").code, exit_ok);

  start_coordinator();
  {
    ServerProcess client({binkd_, "-p", "-P", "99:1/0", (dir_ / "bbs" / "bbs-slow.cfg").string()},
                         {.working_directory = (dir_ / "bbs").string(),
                          .log_file = (dir_ / "bbs" / "console.log").string(),
                          .environment = {}});
    // Once a megabyte of the large file has come in, the coordinator's binkd and its session
    // are killed at once, with no chance to clean up.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::uintmax_t partial = 0;
    while (partial < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      for (const auto& e : fs::directory_iterator(dir_ / "coordinator" / "inbound")) {
        if (e.path().extension() == ".dt") partial = std::max(partial, e.file_size());
      }
    }
    ASSERT_GE(partial, 1u << 20) << logs();
    ::kill(-coordinator_->pid(), SIGKILL);
    coordinator_->stop();
    const auto client_deadline = std::chrono::steady_clock::now() + 60s;
    while (client.running() && std::chrono::steady_clock::now() < client_deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(client.running());
  }
  EXPECT_FALSE(fs::exists(received("NODEDIFF.Z99")));
  EXPECT_FALSE(fs::exists(received("DOE.APP")));
  EXPECT_NE(flow().find("^" + queued("DOE.APP").string()), std::string::npos) << flow();
  EXPECT_EQ(contents(queued("DOE.APP")), application_);

  // A mailer killed leaves its busy flags; the sysop removes those of a process no longer
  // running before starting it again.
  for (const auto& e : fs::directory_iterator(dir_ / "coordinator" / "outbound")) {
    EXPECT_FALSE(running(std::stoi(contents(e.path())))) << e.path() << " of a running process";
    fs::remove(e.path());
  }
  start_coordinator();
  poll("bbs.cfg");
  EXPECT_EQ(contents(received("NODEDIFF.Z99")), large) << logs();
  EXPECT_EQ(contents(received("DOE.APP")), application_);
  EXPECT_EQ(flow(), "");
  EXPECT_FALSE(fs::exists(queued("DOE.APP")));
  EXPECT_FALSE(fs::exists(dir_ / "bbs" / "NODEDIFF.Z99"));
}

TEST_F(SentInByMailer, TheInboxShowsWhatCameAndAcceptMovesItAndPrintsItsNodelistLine) {
  start_coordinator();
  ASSERT_EQ(send(dir_ / "bbs" / "TALVIK.APP").code, exit_ok);
  poll("bbs.cfg");
  const fs::path inbound = dir_ / "coordinator" / "inbound";
  ASSERT_TRUE(fs::exists(inbound / "DOE.APP")) << logs();

  const Outcome inbox = talvik_app({"inbox", inbound.string()});
  EXPECT_EQ(inbox.code, exit_ok) << inbox.err;
  EXPECT_EQ(inbox.out, "DOE.APP: \"The Lighthouse\", sysop John Doe, 99:200/14: no findings\n");

  const fs::path accepted = dir_ / "coordinator" / "accepted";
  const Outcome accept = talvik_app({"inbox", inbound.string(), "--accept", "DOE.APP",
                                     "--accepted", accepted.string(), "--node", "14"});
  EXPECT_EQ(accept.code, exit_ok) << accept.err;
  EXPECT_FALSE(fs::exists(inbound / "DOE.APP"));
  EXPECT_EQ(contents(accepted / "DOE.APP"), application_);
  const Outcome nodelist = talvik_app({"nodelist", "--node", "14", (accepted / "DOE.APP").string()});
  EXPECT_EQ(accept.out, nodelist.out);
  EXPECT_NE(accept.out.find(",14,The_Lighthouse,Port_Anders_ON,John_Doe,1-506-555-0199,33600,"
                            "CM,XA,V34\r\n"),
            std::string::npos)
      << accept.out;
}

}  // namespace
}  // namespace talvik::app_tool
