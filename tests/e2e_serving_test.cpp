// The three ways a caller reaches the program, end to end on 127.0.0.1: OpenSSH's sshd with a
// ForceCommand, socat handing a telnet connection to the program's standard input and output,
// and a BBS (played by the door launcher) handing over the caller's socket in a DOOR32.SYS.
// Each test starts its own server on a free port with its own configuration, keys and files,
// and stops it by its process id. The caller is a real client (ssh, telnet) on a
// pseudo-terminal watched through a terminal emulator: the title, J, the menu, a whole
// application typed and confirmed, the spooled file the same bytes as TALVIK.APP, the end, and
// nothing left running.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_pictures.hpp"
#include "support/pty_harness.hpp"
#include "support/servers.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_path = std::string(TALVIK_BINARY_DIR) + "/bin/talvik";
const std::string door_launcher = TALVIK_DOOR_LAUNCHER;
constexpr const char* sshd_path = "/usr/sbin/sshd";
constexpr const char* ssh_path = "/usr/bin/ssh";
constexpr const char* ssh_keygen_path = "/usr/bin/ssh-keygen";
constexpr const char* socat_path = "/usr/bin/socat";
constexpr const char* telnet_path = "/usr/bin/telnet";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The interpreter the program is given through COMSPEC: a line for the title art, nothing
// for the rest.
constexpr std::string_view interpreter_script = R"(#!/bin/sh
[ "$2" = "Type talvik.ans" ] && printf 'TITLE ART FROM THE INTERPRETER\r\n'
exit 0
)";

// In the order the program asks: last name, first name, birth date, street, city, state, zip,
// BBS name, software, modem, hours, flags, mailer, FidoNet, other, Internet, voice, data, nodes.
const std::vector<std::string> answers = {
    "Doe",      "John",        "01/02/1963", "12 Harbour Road", "Port Anders", "ON",
    "K0A 1B0",  "The Lighthouse", "Lantern 2.1", "14400 v.32bis", "24 hours", "CM,XA",
    "Harbour 1.0", "1:234/56", "99:1/2, 98:3/4", "sysop_john@light.example", "555-0100",
    "555-0199", "2"};

// Why the program cannot take a way in's options yet (the line it printed when it refused them
// with exit code 2), or "" when it can. It runs with them in an empty directory with no terminal
// and nothing on its standard input, where a program that takes them ends at once: the caller
// has hung up.
std::string refusal(std::vector<std::string> options) {
  const std::string dir = make_temporary_directory("talvik-e2e-options");
  if (dir.empty()) return "no temporary directory";
  for (auto& o : options) {
    if (o == "{dir}") o = dir;
  }
  options.insert(options.begin(), program_path);
  std::string reason;
  {
    ServerProcess probe(options, {.working_directory = dir,
                                  .log_file = dir + "/probe.out",
                                  .environment = {}});
    for (int i = 0; i < 500 && probe.running(); ++i) std::this_thread::sleep_for(10ms);
    const bool refused = probe.exit_status() && WIFEXITED(*probe.exit_status()) &&
                         WEXITSTATUS(*probe.exit_status()) == 2;
    probe.stop();
    if (refused) {
      reason = probe.log();
      reason = reason.substr(0, reason.find('\n'));
      if (reason.empty()) reason = "refused with exit code 2";
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return reason;
}

class WaysIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    root_ = make_temporary_directory("talvik-e2e-serve");
    ASSERT_FALSE(root_.empty());
    screens_ = root_ / "screens";
    spool_ = root_ / "spool";
    fs::create_directories(screens_);
    fs::create_directories(spool_);
    for (const auto& d : {screens_, spool_}) fs::permissions(d, fs::perms(0755));
    interpreter_ = screens_ / "interpreter.sh";
    std::ofstream(interpreter_) << interpreter_script;
    fs::permissions(interpreter_, fs::perms(0755));
    write_picture(screens_ / "menu.dat", 0x1F, {{3, 30, "TALVIKNET MAIN MENU"}});
    write_picture(screens_ / "ques1.dat", 0x07, {}, '1');
    write_picture(screens_ / "ques2.dat", 0x07, {}, '2');
    write_picture(screens_ / "ques3.dat", 0x07, {}, '3');
    write_picture(screens_ / "revise.dat", 0x07, {}, '.');
    write_picture(screens_ / "end.dat", 0x07, {{5, 30, "GOODBYE FROM TALVIKNET"}});
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // What the program writes for the answers when it runs as it always has: TALVIK.APP in its
  // directory, on a terminal of its own.
  std::string expected_application() {
    const fs::path local = root_ / "local";
    fs::create_directories(local);
    for (const auto& e : fs::directory_iterator(screens_)) fs::copy(e.path(), local);
    PtyOptions o;
    o.working_directory = local.string();
    o.environment = {"COMSPEC=" + (local / "interpreter.sh").string()};
    PtySession s(program_path, o);
    type_application(s);
    s.type("Y\r");
    EXPECT_TRUE(s.wait_for_text("Please rename it to LASTNAME.APP.")) << s.screen_text();
    return read(local / "TALVIK.APP");
  }

  // From the title to the confirmation question, with every answer typed.
  static void type_application(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("Press 'J'", 20s)) << s.screen_text();
    s.type("J");
    ASSERT_TRUE(s.wait_for_text("Please Select A Number (1-5): ")) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("TALVIKNET MAIN MENU")) << s.screen_text();
    s.type("4\r");
    ASSERT_TRUE(s.wait_until([&] { return s.character(8, 1) == '1'; })) << s.screen_text();
    for (const auto& a : answers) {
      const auto before = s.cursor();
      s.type(a + "\r", 2ms);
      ASSERT_TRUE(s.wait_until([&] {
        const auto now = s.cursor();
        return now.row != before.row || now.column != before.column + int(a.size());
      })) << "answer " << a << "\n" << s.screen_text();
    }
    ASSERT_TRUE(s.wait_for_text("Did You Enter Your Information Correct? (Y/N): "))
        << s.screen_text();
    EXPECT_EQ(s.row_cp437(10).substr(16, 4), "John");
    EXPECT_EQ(s.row_cp437(18).substr(10, 11), "Port Anders");
  }

  // The names in the spool directory: all, or the applications only (not the temporary file
  // of one being saved, whose name begins with a dot).
  std::vector<std::string> spooled(bool applications_only = false) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(spool_)) {
      const std::string name = e.path().filename();
      if (!applications_only || name.front() != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The whole call on a connected client: the application typed and confirmed, the notice of
  // its receipt, back to the menu and out. The client ends when the program does.
  void call(PtySession& s) {
    const std::string expected = expected_application();
    ASSERT_FALSE(expected.empty());
    type_application(s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(spooled().empty());
    s.type("Y\r");
    ASSERT_TRUE(s.wait_until([&] { return spooled(true).size() == 1; })) << s.screen_text();
    const std::string name = spooled(true).front();
    // The closing lines name the file, on the rows where the advice to rename it stands today.
    ASSERT_TRUE(s.wait_until([&] {
      return (s.row_text(15) + s.row_text(16)).find(name) != std::string::npos;
    })) << name << "\n" << s.screen_text();
    EXPECT_EQ(read(spool_ / name), expected) << name;
    EXPECT_FALSE(fs::exists(screens_ / "TALVIK.APP"));
    s.send("\r");  // ends the pause
    // Its guillemets are the bytes 0xAE and 0xAF of code page 437: they show only where the
    // program writes in the character set of the caller's terminal.
    ASSERT_TRUE(s.wait_for_text("\u00AB* Press Enter *\u00BB")) << s.screen_text();
    s.send("\r");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == 23 && s.cursor().column == 31; }))
        << s.screen_text();
    s.type("5\r");
    ASSERT_TRUE(s.wait_for_text("GOODBYE FROM TALVIKNET")) << s.screen_text();
    const auto status = s.wait_for_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the client did not end\n" << s.screen_text();
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(spooled(), std::vector<std::string>{name}) << "a temporary file was left";
  }

  // Nothing of the call runs any more in the test's directories: the program, the outside
  // programs, the server's helper for the connection (the server itself, `server`, aside).
  void expect_nothing_left(pid_t server) {
    std::vector<pid_t> left;
    for (int i = 0; i < 250; ++i) {
      left = processes_in(root_.string());
      std::erase(left, server);
      if (left.empty()) break;
      std::this_thread::sleep_for(20ms);
    }
    std::string described;
    for (pid_t p : left) described += std::to_string(p) + " " + command_line_of(p) + "\n";
    EXPECT_TRUE(left.empty()) << described;
  }

  fs::path root_;
  fs::path screens_;
  fs::path spool_;
  fs::path interpreter_;
};

// OpenSSH: the caller logs in with a key and gets the program, whatever they ask for. The
// test's own sshd runs as the user the test runs as (root under CI), logs in only that user,
// and forces the command on it in a Match block, as the dedicated account of a real setup is.
TEST_F(WaysIn, OpenSshRunsTheProgramAsTheForcedCommandOfTheAccount) {
  for (const char* tool : {sshd_path, ssh_path, ssh_keygen_path}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh)";
  }
  if (const auto no = refusal({"--spool", "{dir}"}); !no.empty()) GTEST_SKIP() << no;
  if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
    // The directory sshd's privilege separation needs when it runs as root; the package's
    // service unit makes it at its start, and it is left for it.
    std::error_code error;
    fs::create_directories("/run/sshd", error);
    if (error) GTEST_SKIP() << "cannot make /run/sshd: " << error.message();
  }
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string account = entry->pw_name;
  ASSERT_FALSE(account.empty());

  const fs::path ssh_dir = root_ / "ssh";
  fs::create_directories(ssh_dir);
  fs::permissions(ssh_dir, fs::perms(0755));
  for (const char* key : {"host_key", "caller_key"}) {
    ServerProcess keygen({ssh_keygen_path, "-q", "-t", "ed25519", "-N", "", "-C", key, "-f",
                          (ssh_dir / key).string()},
                         {.working_directory = "",
                          .log_file = (ssh_dir / "keygen.log").string(),
                          .environment = {}});
    for (int i = 0; i < 500 && keygen.running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(ssh_dir / (std::string(key) + ".pub"))) << read(ssh_dir / "keygen.log");
  }
  // The caller's key may open a terminal and nothing else.
  std::ofstream(ssh_dir / "authorized_keys")
      << "restrict,pty " << read(ssh_dir / "caller_key.pub");
  const int port = free_local_port();
  std::ofstream(ssh_dir / "known_hosts")
      << "[127.0.0.1]:" << port << " " << read(ssh_dir / "host_key.pub");
  // sshd gives the session an environment of its own: the sanitizers' settings of a sanitized
  // build are handed on to the program here, so that its reports land where the others do.
  std::string sanitizers;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = ::getenv(name)) sanitizers += std::string(name) + "='" + value + "' ";
  }
  const std::string command = "cd " + screens_.string() + " && exec env " + sanitizers +
                              "COMSPEC=" + interpreter_.string() + " " + program_path +
                              " --stdio --spool " + spool_.string();
  std::ofstream(ssh_dir / "sshd_config")
      << "Port " << port << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << (ssh_dir / "host_key").string() << "\n"
      << "PidFile none\n"
      << "UsePAM no\n"
      << "StrictModes no\n"  // the files lie under the world-writable temporary directory
      << "AuthenticationMethods publickey\n"
      << "PasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\n"
      << "AuthorizedKeysFile " << (ssh_dir / "authorized_keys").string() << "\n"
      << "AllowUsers " << account << "\n"
      << "PermitRootLogin prohibit-password\n"
      << "DisableForwarding yes\n"
      << "PermitTunnel no\n"
      << "PermitUserEnvironment no\n"
      << "PrintMotd no\n"
      << "PrintLastLog no\n"
      << "LogLevel VERBOSE\n"
      << "Match User " << account << "\n"
      << "  ForceCommand " << command << "\n";
  ServerProcess sshd({sshd_path, "-D", "-e", "-f", (ssh_dir / "sshd_config").string()},
                     {.working_directory = "",
                      .log_file = (ssh_dir / "sshd.log").string(),
                      .environment = {}});
  ASSERT_TRUE(wait_for_local_port(port)) << read(ssh_dir / "sshd.log");

  {
    PtyOptions o;
    o.arguments = {"-F", "/dev/null", "-q", "-t", "-p", std::to_string(port),
                   "-i", (ssh_dir / "caller_key").string(),
                   "-o", "IdentitiesOnly=yes",
                   "-o", "BatchMode=yes",
                   "-o", "StrictHostKeyChecking=yes",
                   "-o", "UserKnownHostsFile=" + (ssh_dir / "known_hosts").string(),
                   "-o", "GlobalKnownHostsFile=/dev/null",
                   account + "@127.0.0.1",
                   "a command of the caller's own, never run"};
    // SyncTERM over SSH: ssh passes its terminal type on, and the program answers it in code
    // page 437 with doorway mode.
    o.environment = {"TERM=syncterm"};
    o.cp437 = true;
    PtySession caller(ssh_path, o);
    call(caller);
    if (HasFatalFailure()) std::cerr << read(ssh_dir / "sshd.log");
    EXPECT_EQ(caller.exit_code(), 0) << read(ssh_dir / "sshd.log");
  }
  EXPECT_TRUE(sshd.running());
  expect_nothing_left(sshd.pid());
  sshd.stop();
  expect_nothing_left(-1);
}

// telnet through socat: one program per connection on its standard input and output, which
// are socat's socket pair, never a terminal.
TEST_F(WaysIn, SocatHandsEachTelnetCallerAProgramOfTheirOwn) {
  for (const char* tool : {socat_path, telnet_path}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh)";
  }
  if (const auto no = refusal({"--stdio", "--telnet", "--spool", "{dir}"}); !no.empty()) {
    GTEST_SKIP() << no;
  }
  const int port = free_local_port();
  ServerProcess socat(
      {socat_path, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr",
       "EXEC:" + program_path + " --stdio --telnet --spool " + spool_.string()},
      {.working_directory = screens_.string(),
       .log_file = (root_ / "socat.log").string(),
       .environment = {"COMSPEC=" + interpreter_.string()}});
  ASSERT_TRUE(wait_for_local_port(port)) << read(root_ / "socat.log");
  {
    PtyOptions o;
    o.arguments = {"127.0.0.1", std::to_string(port)};
    PtySession caller(telnet_path, o);
    call(caller);
  }
  EXPECT_TRUE(socat.running()) << read(root_ / "socat.log");
  expect_nothing_left(socat.pid());
  socat.stop();
  expect_nothing_left(-1);
}

// A BBS door: the launcher accepts the caller, writes DOOR32.SYS with the socket's descriptor
// and starts the program on it. The caller's terminal is a BBS terminal (ANSI, code page 437),
// as the drop file says.
TEST_F(WaysIn, ABbsHandsTheCallersSocketToTheDoorInADoor32Sys) {
  if (!fs::exists(telnet_path)) {
    GTEST_SKIP() << telnet_path << " is not installed (scripts/setup.sh)";
  }
  const fs::path nodes = root_ / "nodes";
  fs::create_directories(nodes);
  ServerProcess bbs({door_launcher, "--limit", "240", "--emulation", "1", nodes.string(),
                     program_path, "--door", "{dropfile}", "--spool", spool_.string()},
                    {.working_directory = screens_.string(),
                     .log_file = (root_ / "launcher.log").string(),
                     .environment = {"COMSPEC=" + interpreter_.string()}});
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = read(nodes / "port");
    if (port.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(port.empty()) << read(root_ / "launcher.log");
  port.erase(port.find_last_not_of("\n") + 1);
  // A first caller who hangs up at once: a program that cannot be a door yet refuses it with
  // exit code 2, one that can ends quietly.
  {
    ASSERT_TRUE(wait_for_local_port(std::stoi(port)));  // connects and closes again
    std::string log;
    for (int i = 0; i < 500; ++i) {
      log = read(root_ / "launcher.log");
      if (log.find("node 1 ended") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    if (log.find("node 1 ended: status 512") != std::string::npos) {
      const auto from = log.find("talvik: ");
      GTEST_SKIP() << (from == std::string::npos ? log
                                                 : log.substr(from, log.find('\n', from) - from));
    }
  }
  {
    PtyOptions o;
    o.arguments = {"127.0.0.1", port};
    o.environment = {"TERM=ansi"};
    o.cp437 = true;
    PtySession caller(telnet_path, o);
    call(caller);
  }
  // The launcher reaps its doors between two looks for callers (a tenth of a second apart).
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = read(root_ / "launcher.log");
    if (log.find("node 2 ended") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(log.find("node 1 ended: status 0"), std::string::npos) << log;
  EXPECT_NE(log.find("node 2 ended: status 0"), std::string::npos) << log;
  expect_nothing_left(bbs.pid());
  bbs.stop();
  expect_nothing_left(-1);
}

// A node directory that someone planted as a link in the launcher's folder is refused: no drop
// file is written where the link points and no door is started for that caller.
TEST_F(WaysIn, TheDoorLauncherWritesNoDropFileThroughAPlantedLink) {
  const fs::path nodes = root_ / "nodes";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(nodes);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, nodes / "node1");
  ServerOptions launcher;
  launcher.working_directory = screens_.string();
  launcher.log_file = (root_ / "launcher.log").string();
  ServerProcess bbs({door_launcher, "--limit", "60", nodes.string(), program_path, "--door",
                     "{dropfile}", "--spool", spool_.string()},
                    launcher);
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = read(nodes / "port");
    if (port.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(port.empty()) << read(root_ / "launcher.log");
  ASSERT_TRUE(wait_for_local_port(std::stoi(port)));  // connects and closes again
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = read(root_ / "launcher.log");
    if (log.find("node1: not a directory of this user's own") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(log.find("node1: not a directory of this user's own"), std::string::npos) << log;
  EXPECT_EQ(log.find("node 1: descriptor"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  bbs.stop();
  expect_nothing_left(-1);
}

}  // namespace
}  // namespace talvik
