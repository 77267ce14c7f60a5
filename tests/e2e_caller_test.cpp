// A caller on a connection that is not a terminal: the program on one end of a socket pair
// (as a BBS, socat or inetd hands it over) with --stdio, seen through our own PC-console ANSI
// interpreter in code page 437. The whole application into a spool; hanging up at the title,
// in a field and during the policy program; the idle limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/posix/telnet.hpp"
#include "support/fixture_pictures.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path program_path = fs::path(TALVIK_BINARY_DIR) / "bin" / "talvik";

// The program with a socket as its standard input and output; our end read by a thread. Its
// standard error goes to talvik.err in `dir`.
class Caller {
 public:
  // With `door_fd`, the socket is handed over as that descriptor (as a BBS hands a door its
  // caller) and the standard streams are /dev/null. With `telnet`, what the program sends is
  // read as a telnet client would.
  Caller(const fs::path& dir, const std::vector<std::string>& arguments,
         const std::vector<std::string>& environment, bool telnet = false, int door_fd = -1)
      : telnet_(telnet) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Out of the way of the numbers about to be given (dup2 onto itself would keep the
      // close-on-exec flag).
      const int connection = fcntl(fds[1], F_DUPFD_CLOEXEC, 100);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      const int errors =
          open((dir / "talvik.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(errors >= 0 ? errors : null, 2);
      if (door_fd >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(connection, door_fd);
      } else {
        dup2(connection, 0);
        dup2(connection, 1);
      }
      setsid();  // no controlling terminal: the socket is all it has
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<std::string> args = {program_path.string()};
      args.insert(args.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<std::string> env = environment;
      env.push_back("PATH=/usr/bin:/bin");
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    socket_ = fds[0];
    reader_ = std::thread([this] { read_all(); });
  }
  ~Caller() {
    hang_up();
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  void send(std::string_view bytes) {
    if (socket_ >= 0) [[maybe_unused]] auto n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void hang_up() {
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }

  // What the program sent, the telnet commands taken out.
  std::string bytes() const {
    std::string raw;
    {
      std::lock_guard lock(mutex_);
      raw = bytes_;
    }
    if (!telnet_) return raw;
    TelnetCodec client;
    std::string data, ignored;
    client.decode(raw, data, ignored);
    return data;
  }
  std::string raw_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  picture::AnsiScreen screen() const { return picture::interpret_ansi(bytes()); }
  std::string row(int r) const {
    const auto s = screen();
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(picture::cell_at(s.cells, r, c).ch);
    return text;
  }
  std::string text() const {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += row(r) + "\n";
    return all;
  }
  bool wait_for_text(std::string_view wanted, std::chrono::milliseconds limit = 15s) const {
    return wait_until([&] { return text().find(wanted) != std::string::npos; }, limit);
  }
  template <typename F>
  static bool wait_until(F done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // The exit status once the program has ended within `limit`. Its last bytes may still be
  // on their way when it has ended: they have all been read once its end of the connection
  // is closed.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 10s) {
    wait_until([&] {
      int status = 0;
      if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    }, limit);
    if (status_) wait_until([&] { return all_read_.load(); }, limit);
    return status_;
  }
  // Types `text` key by key, each when the one before it has arrived.
  void type(std::string_view text) {
    for (char c : text) {
      send(std::string_view(&c, 1));
      std::this_thread::sleep_for(3ms);
    }
  }

 private:
  void read_all() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(socket_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    all_read_ = true;
  }

  bool telnet_ = false;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::atomic<bool> all_read_ = false;
  mutable std::mutex mutex_;
  std::string bytes_;
};

// A caller on a bare socket tells no terminal type: code page 437 is asked for, as a BBS
// terminal's line would be set up.
std::vector<std::string> stdio(std::vector<std::string> more) {
  std::vector<std::string> arguments = {"--stdio", "--charset", "cp437"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

std::vector<std::string> sample_answers() {
  return {"Doe",        "John",     "01/02/1963", "12 Harbour Road", "Port Anders",
          "ON",         "K0A 1B0",  "The Lighthouse", "Lantern 2.1", "14400 v.32bis",
          "24 hours",   "CM,XA",    "Harbour 1.0", "1:234/56",   "99:1/2, 98:3/4",
          "sysop_john@light.example", "555-0100", "555-0199", "2"};
}

class CallerOnSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-caller-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The policy program writes its process number and waits: a caller hangs up meanwhile.
    const fs::path interpreter = dir_ / "interpreter.sh";
    std::ofstream(interpreter) << "#!/bin/sh\n"
                                  "if [ \"$2\" = tnet_pol.com ]; then echo $$ > policy.pid; "
                                  "echo Policy; exec sleep 60; fi\nexit 0\n";
    fs::permissions(interpreter, fs::perms::owner_all);
    write_picture(dir_ / "menu.dat", 0x1F, {{5, 10, "MENU"}}, ' ');
    write_picture(dir_ / "ques1.dat", 0x07, {}, '1');
    write_picture(dir_ / "ques2.dat", 0x07, {}, '2');
    write_picture(dir_ / "ques3.dat", 0x07, {}, '3');
    write_picture(dir_ / "revise.dat", 0x07, {}, '.');
    write_picture(dir_ / "end.dat", 0x07, {{12, 30, "GOODBYE"}}, ' ');
    fs::create_directory(dir_ / "spool");
    environment_ = {"COMSPEC=" + interpreter.string(), "TERM=ansi"};
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::vector<std::string> spooled() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "spool")) names.push_back(e.path().filename());
    return names;
  }
  std::string spooled_content(const std::string& name) const {
    std::ifstream in(dir_ / "spool" / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  void to_the_menu(Caller& c) {
    ASSERT_TRUE(c.wait_for_text("Press 'J'")) << c.text();
    c.send("J");
    ASSERT_TRUE(c.wait_for_text("Please Select A Number (1-5): ")) << c.text();
  }
  static void expect_quiet_end(Caller& c) {
    const auto status = c.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running after the caller hung up";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }

  fs::path dir_;
  std::vector<std::string> environment_;
};

// A spool that fails when the caller confirms (here: removed meanwhile) keeps the caller's
// session going and says on the caller's screen that the application was not received; the
// operator reads on standard error whose it was, on which node and why, and the exit code is 1.
TEST_F(CallerOnSocket, ASpoolThatFailsIsToldToTheCallerAndTheOperator) {
  std::ofstream door(dir_ / "DOOR.SYS");
  for (int line = 1; line <= 20; ++line) {
    door << (line == 1 ? "COM1:" : line == 4 ? "7" : line == 10 ? "John Doe" : line == 18 ? "3600"
             : line == 20 ? "GR" : "1")
         << "\r\n";
  }
  door.close();
  Caller c(dir_, {"--door", (dir_ / "DOOR.SYS").string(), "--spool", (dir_ / "spool").string()},
           environment_);
  to_the_menu(c);
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  for (const auto& a : sample_answers()) c.type(a + "\r");
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  fs::remove_all(dir_ / "spool");
  c.type("Y\r");
  ASSERT_TRUE(c.wait_for_text("Your application has NOT been received")) << c.text();
  EXPECT_EQ(c.text().find("Disk full"), std::string::npos) << c.text();
  EXPECT_EQ(c.text().find("Path not found"), std::string::npos) << c.text();
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("* Press Enter *")) << c.text();
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("Please Select A Number (1-5): ")) << c.text();
  c.type("5\r");
  const auto status = c.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << c.text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  std::ifstream in(dir_ / "talvik.err");
  std::stringstream said;
  said << in.rdbuf();
  EXPECT_EQ(said.str(),
            "talvik: node 7: the application of John Doe could not be spooled: No such file or "
            "directory\n");
}

TEST_F(CallerOnSocket, AWholeApplicationInCodePage437GoesIntoTheSpool) {
  Caller c(dir_, stdio({"--spool", (dir_ / "spool").string()}), environment_);
  to_the_menu(c);
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  for (const auto& a : sample_answers()) c.type(a + "\r");
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  c.type("Y\r");
  ASSERT_TRUE(c.wait_for_text("Your application has been received.")) << c.text();
  const auto names = spooled();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("-DOE.APP")) << names[0];
  EXPECT_NE(c.row(16).find(names[0]), std::string::npos) << c.text();
  std::ifstream in(dir_ / "spool" / names[0], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = content.str().find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 36u);
  EXPECT_FALSE(fs::exists(dir_ / "TALVIK.APP"));
  // Code page 437 bytes, never UTF-8: the pictures' guillemets are single bytes.
  EXPECT_EQ(c.bytes().find("\xC2\xAB"), std::string::npos);
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("* Press Enter *")) << c.text();
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("Please Select A Number (1-5): ")) << c.text();
  c.type("5\r");
  ASSERT_TRUE(c.wait_for_text("GOODBYE")) << c.text();
  c.send(" ");
  expect_quiet_end(c);
}

// A BBS that passes a door's output on may turn every LF into CR LF: at every step of a whole
// application the caller's screen is the same through such a host as without it, and no LF
// or CR moves the cursor at all.
TEST_F(CallerOnSocket, EveryScreenIsTheSameThroughAHostThatMakesEveryLfCrLf) {
  Caller c(dir_, stdio({"--spool", (dir_ / "spool").string()}), environment_);
  const auto same_through_host = [&](const char* where) {
    std::string through;
    for (char ch : c.bytes()) {
      if (ch == '\n') through += '\r';
      through += ch;
    }
    const auto direct = c.screen();
    const auto hosted = picture::interpret_ansi(through);
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const auto& a = picture::cell_at(direct.cells, r, col);
        const auto& b = picture::cell_at(hosted.cells, r, col);
        if (a.ch != b.ch || a.attr != b.attr) {
          ADD_FAILURE() << where << ": cell " << r << "," << col << " differs:\n"
                        << c.text();
          return;
        }
      }
    }
  };
  ASSERT_TRUE(c.wait_for_text("Press 'J'")) << c.text();
  same_through_host("title");
  c.send("J");
  ASSERT_TRUE(c.wait_for_text("Please Select A Number (1-5): ")) << c.text();
  same_through_host("menu");
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  const auto answers = sample_answers();
  // Both screens come from the same bytes, whatever has arrived of the echo so far.
  for (const auto& answer : answers) {
    const std::size_t before = c.bytes().size();
    c.type(answer + "\r");
    ASSERT_TRUE(Caller::wait_until([&] {
      return c.bytes().find(answer.back(), before) != std::string::npos;
    })) << c.text();
    same_through_host(answer.c_str());
  }
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  same_through_host("summary");
  c.type("Y\r");
  ASSERT_TRUE(c.wait_for_text("Your application has been received.")) << c.text();
  same_through_host("received");
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("* Press Enter *")) << c.text();
  c.send("\r");
  ASSERT_TRUE(c.wait_for_text("Please Select A Number (1-5): ")) << c.text();
  c.type("5\r");
  ASSERT_TRUE(c.wait_for_text("GOODBYE")) << c.text();
  same_through_host("goodbye");
  c.send(" ");
  expect_quiet_end(c);
  // (The program's own line ends, CR LF, are no moves: CR CR LF does the same.)
  const std::string sent = c.bytes();
  for (std::size_t at = sent.find('\n'); at != std::string::npos; at = sent.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && sent[at - 1] == '\r') << "a bare LF at byte " << at;
  }
}

TEST_F(CallerOnSocket, HangingUpAnywhereEndsAtOnceAndQuietly) {
  for (const std::string where : {"title", "field", "policy"}) {
    SCOPED_TRACE(where);
    fs::remove(dir_ / "policy.pid");
    Caller c(dir_, stdio({"--spool", (dir_ / "spool").string()}), environment_);
    if (where != "title") to_the_menu(c);
    if (where == "field") {
      c.type("4\r");
      ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
      c.type("Do");
    }
    pid_t policy = 0;
    if (where == "policy") {
      c.type("1\r");
      ASSERT_TRUE(c.wait_until([&] {
        std::ifstream in(dir_ / "policy.pid");
        return static_cast<bool>(in >> policy);
      })) << c.text();
    } else {
      ASSERT_TRUE(c.wait_for_text(where == "title" ? "Press 'J'" : "Do")) << c.text();
    }
    const std::size_t before = c.bytes().size();
    c.hang_up();
    expect_quiet_end(c);
    // No report, no key prompt after the hang-up.
    EXPECT_EQ(c.bytes().find("Hit any key", before), std::string::npos);
    if (policy > 0) {
      EXPECT_TRUE(Caller::wait_until([&] { return kill(policy, 0) != 0; }, 5s))
          << "the policy program is still running";
    }
    EXPECT_TRUE(spooled().empty());
  }
}

TEST_F(CallerOnSocket, NoKeyForTheIdleTimeEndsWithANotice) {
  Caller c(dir_, stdio({"--idle", "1"}), environment_);
  ASSERT_TRUE(c.wait_for_text("No key for 1 second")) << c.text();
  expect_quiet_end(c);
  EXPECT_EQ(c.bytes().find("Press any key to stay"), std::string::npos)
      << "a limit this short ends unwarned";
  // The notice's line ends (the screen moves up a row under it): the client's own "Connection
  // closed" starts a row of its own.
  EXPECT_NE(c.row(24).find("the session has ended"), std::string::npos) << c.text();
  const std::string sent = c.bytes();
  EXPECT_NE(sent.find("\r\n", sent.rfind("the session has ended")), std::string::npos);
}

// The last minute before the idle limit (the last third of a short one, here 5 of 15
// seconds) row 25 says how long is left. The key pressed to stay takes the warning away, row 25 holds
// again exactly what it held, and the key is not typed into the menu's field; unheeded, the
// warning comes again and the limit ends the session.
TEST_F(CallerOnSocket, TheIdleWarningGoesWithAKeyAndUnheededTheSessionEnds) {
  Caller c(dir_, stdio({"--idle", "15"}), environment_);
  to_the_menu(c);
  if (HasFatalFailure()) return;
  const auto row_25 = [&] {
    const auto s = c.screen();
    std::vector<std::pair<std::uint8_t, std::uint8_t>> cells;
    for (int col = 1; col <= 80; ++col) {
      const auto& cell = picture::cell_at(s.cells, 25, col);
      cells.emplace_back(cell.ch, cell.attr);
    }
    return cells;
  };
  const auto before = row_25();
  const std::string prompt = "Please Select A Number (1-5): ";
  const auto prompt_row = [&] {
    const std::string all = c.text();
    const auto at = all.find(prompt);
    return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
  };
  const std::string menu_prompt = prompt_row();

  const std::string warning = "No key for a while: the session ends in ";
  ASSERT_TRUE(c.wait_for_text(warning, 20s)) << c.text();
  EXPECT_NE(c.row(25).find(". Press any key to stay."), std::string::npos) << c.text();
  EXPECT_EQ(prompt_row(), menu_prompt) << "the warning is on row 25 alone";
  c.send("4");
  ASSERT_TRUE(Caller::wait_until([&] { return row_25() == before; })) << c.text();
  EXPECT_EQ(prompt_row(), menu_prompt) << "the key pressed to stay is not typed";

  ASSERT_TRUE(c.wait_for_text(warning, 20s)) << c.text();
  ASSERT_TRUE(c.wait_for_text("No key for 15 seconds: the session has ended.", 20s)) << c.text();
  expect_quiet_end(c);
}

// A connection that never types is let go after the first key's limit, long before the idle
// limit; one that has typed keeps the whole idle limit.
TEST_F(CallerOnSocket, ACallerWhoNeverTypesIsLetGoSooner) {
  Caller silent(dir_, stdio({"--idle", "300", "--first-key", "2"}), environment_);
  ASSERT_TRUE(silent.wait_for_text("No key for 2 seconds")) << silent.text();
  expect_quiet_end(silent);

  Caller typing(dir_, stdio({"--idle", "300", "--first-key", "2"}), environment_);
  to_the_menu(typing);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(typing.text().find("No key for"), std::string::npos) << typing.text();
  EXPECT_FALSE(typing.wait_for_exit(0ms).has_value()) << "ended though a key had come";
  typing.hang_up();
  expect_quiet_end(typing);
}

// A caller who types nothing at all gets the same warning before the first key's limit, for
// its last third.
TEST_F(CallerOnSocket, ACallerWhoNeverTypesIsWarnedFirst) {
  Caller c(dir_, stdio({"--first-key", "15"}), environment_);
  const std::string warning = "No key yet: the session ends in 5 seconds. Press any key to stay.";
  // Read from the bytes, which keep it after the screen has moved on (the count goes on by
  // the cells that change).
  ASSERT_TRUE(Caller::wait_until([&] { return c.bytes().find(warning) != std::string::npos; }, 20s))
      << c.text();
  ASSERT_TRUE(c.wait_for_text("No key for 15 seconds: the session has ended."))
      << c.text();
  expect_quiet_end(c);
}

// The idle time runs on while the policy program waits for a key: it is ended, and so is the
// session.
TEST_F(CallerOnSocket, TheIdleTimeAlsoEndsThePolicyProgram) {
  Caller c(dir_, stdio({"--idle", "2"}), environment_);
  to_the_menu(c);
  if (HasFatalFailure()) return;
  c.type("1\r");
  pid_t policy = 0;
  ASSERT_TRUE(c.wait_until([&] {
    std::ifstream in(dir_ / "policy.pid");
    return static_cast<bool>(in >> policy);
  })) << c.text();
  ASSERT_TRUE(c.wait_for_text("No key for 2 seconds")) << c.text();
  expect_quiet_end(c);
  EXPECT_TRUE(Caller::wait_until([&] { return kill(policy, 0) != 0; }, 5s))
      << "the policy program is still running";
}

// A SyncTERM caller over telnet: it answers the negotiation with its terminal type and window
// size, gets doorway mode and code page 437, and edits a field with its own keys; its Enter
// comes as CR NUL and CR LF.
TEST_F(CallerOnSocket, ASyncTermCallerOverTelnetEditsWithItsOwnKeys) {
  Caller c(dir_, {"--stdio", "--telnet", "--spool", (dir_ / "spool").string()}, environment_,
           true);
  ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().size() >= 21; })) << "no opening";
  constexpr char negotiation[] =
      "\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00"
      "\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0"
      "\xFF\xFA\x18\x00SYNCTERM\xFF\xF0";
  c.send(std::string_view(negotiation, sizeof negotiation - 1));
  to_the_menu(c);
  if (HasFatalFailure()) return;
  EXPECT_NE(c.bytes().find("\x1b[=255h"), std::string::npos);
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  // "Dxoe", Home, Right, Delete (0x7F), End, "s", Backspace (0x08): "Doe".
  c.type("Dxoe\x1b[H\x1b[C\x7f\x1b[K");
  c.type("s\x08");
  c.send(std::string("\r\0", 2));
  auto answers = sample_answers();
  for (std::size_t i = 1; i < answers.size(); ++i) c.type(answers[i] + "\r\n");
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  c.type("Y\r\n");
  ASSERT_TRUE(c.wait_for_text("Your application has been received.")) << c.text();
  const auto names = spooled();
  ASSERT_EQ(names.size(), 1u);
  const std::string content = spooled_content(names[0]);
  EXPECT_NE(content.find("\r\nLast Name:  Doe\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\r\nFirst Name: John\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\r\nNumber Of Nodes: 2\r\n"), std::string::npos) << content;
  c.hang_up();
  expect_quiet_end(c);
}

// Letters typed on a BBS terminal in code page 437 (ü 0x81, Å 0x8F, ö 0x94, and 0xFF, which
// telnet doubles) reach the fields as typed, are echoed as those bytes (0xFF doubled again), and
// stand in the application so.
TEST_F(CallerOnSocket, CodePage437LettersOverTelnetAreEchoedAndSavedAsTyped) {
  Caller c(dir_, {"--stdio", "--telnet", "--spool", (dir_ / "spool").string()}, environment_,
           true);
  ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().size() >= 21; })) << "no opening";
  // As SyncTERM answers: binary both ways, its terminal type and window size.
  constexpr char negotiation[] =
      "\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x00\xFF\xFB\x00"
      "\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFA\x18\x00SYNCTERM\xFF\xF0";
  c.send(std::string_view(negotiation, sizeof negotiation - 1));
  to_the_menu(c);
  if (HasFatalFailure()) return;
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  auto answers = sample_answers();
  answers[0] = "M\x81ller";
  answers[1] = "\x8Fstr\x94m";
  answers[4] = "Port \xFF\xFF" "Anders";  // IAC IAC: the data byte 0xFF
  const std::size_t before = c.raw_bytes().size();
  c.type(answers[0] + "\r");
  ASSERT_TRUE(Caller::wait_until([&] {
    return c.raw_bytes().find("M\x81ller", before) != std::string::npos;
  })) << "the letters are echoed as typed";
  for (std::size_t i = 1; i < answers.size(); ++i) c.type(answers[i] + "\r");
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  EXPECT_NE(c.raw_bytes().find("Port \xFF\xFF" "Anders", before), std::string::npos)
      << "0xFF is echoed doubled";
  c.type("Y\r");
  ASSERT_TRUE(c.wait_for_text("Your application has been received.")) << c.text();
  const auto names = spooled();
  ASSERT_EQ(names.size(), 1u);
  const std::string content = spooled_content(names[0]);
  EXPECT_NE(content.find("\r\nLast Name:  M\x81ller\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\r\nFirst Name: \x8Fstr\x94m\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Port \xFF" "Anders\r\n"), std::string::npos) << content;
  c.hang_up();
  expect_quiet_end(c);
}

// A UTF-8 caller who types a character that code page 437 has no glyph for hears the bell, and
// the field stays as it was.
TEST_F(CallerOnSocket, AUtf8CharacterWithNoGlyphRingsTheBell) {
  Caller c(dir_, {"--stdio", "--charset", "utf8", "--spool", (dir_ / "spool").string()},
           environment_);
  to_the_menu(c);
  if (HasFatalFailure()) return;
  c.type("4\r");
  ASSERT_TRUE(c.wait_until([&] { return c.row(8)[0] == '1'; })) << c.text();
  const std::size_t before = c.bytes().size();
  c.type("M\xC3\xBC\xE2\x82\xAC");
  ASSERT_TRUE(Caller::wait_until([&] {
    return c.bytes().find('\a', before) != std::string::npos;
  })) << "no bell for the euro sign";
  c.type("ller\r");
  auto answers = sample_answers();
  for (std::size_t i = 1; i < answers.size(); ++i) c.type(answers[i] + "\r");
  ASSERT_TRUE(c.wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c.text();
  c.type("Y\r");
  ASSERT_TRUE(c.wait_for_text("Your application has been received.")) << c.text();
  const auto names = spooled();
  ASSERT_EQ(names.size(), 1u);
  const std::string content = spooled_content(names[0]);
  EXPECT_NE(content.find("\r\nLast Name:  M\x81ller\r\n"), std::string::npos) << content;
  c.hang_up();
  expect_quiet_end(c);
}

// SyncTERM at its defaults shows its status line on the bottom row and tells a window of 80 by
// 24. One that can say which status display it has is told to hide it, and gets it back at the
// end; an older one that cannot gets the program in its 24 rows. Neither sees the size notice.
TEST_F(CallerOnSocket, SyncTermsStatusLineIsHiddenForTheCallAndGivenBack) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string answer;  // to DECRQSS of DECSSDT
    bool hidden;
  };
  const std::vector<Case> cases = {
      {"SyncTERM with DECSSDT", "\x1bP1$r1$~\x1b\\", true},
      {"an older SyncTERM", "\x1bP0$r\x1b\\", false},
      {"one that says nothing", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Caller c(dir_, {"--stdio", "--telnet"}, environment_, true);
    ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().size() >= 21; })) << "no opening";
    c.send("\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x00\xFF\xFB\x00"
           "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\xFF\xFA\x18\x00SyncTERM\xFF\xF0"s);
    ASSERT_TRUE(Caller::wait_until([&] {
      return c.bytes().find("\x1bP$q$~\x1b\\") != std::string::npos;
    })) << "SyncTERM is not asked for its status display";
    c.send(k.answer);
    if (k.hidden) {
      ASSERT_TRUE(Caller::wait_until([&] {
        return c.bytes().find("\x1b[0$~") != std::string::npos;
      }));
      // The window grows by the row, as SyncTERM then tells.
      c.send("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0"s);
    }
    to_the_menu(c);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.text().find("This window"), std::string::npos) << c.text();
    EXPECT_EQ(c.bytes().find("This window"), std::string::npos);
    c.type("5\r");
    ASSERT_TRUE(c.wait_for_text("GOODBYE")) << c.text();
    c.send(" ");
    expect_quiet_end(c);
    const std::string sent = c.bytes();
    EXPECT_EQ(sent.find("\x1b[0$~") != std::string::npos, k.hidden);
    // Given back as it was, after the last frame.
    const auto back = sent.rfind("\x1b[1$~");
    EXPECT_EQ(back != std::string::npos, k.hidden);
    if (k.hidden) {
      EXPECT_GT(back, sent.rfind("GOODBYE"));
    }
  }
}

// The telnet client's terminal type decides what the caller gets, whatever TERM the server
// (socat, inetd) was started with: the mode and cursor-shape queries, and code page 437 only
// for an ANSI-BBS terminal. A client that tells no type gets UTF-8.
TEST_F(CallerOnSocket, TheTelnetClientsTerminalTypeDecidesWhateverTheServersTerm) {
  struct Case {
    std::string client_type;  // empty: the client refuses to tell
    std::string server_term;
    bool queries;
    bool cp437;
  };
  const std::vector<Case> cases = {
      {"linux", "xterm-256color", false, false},
      {"xterm-256color", "linux", true, false},
      {"", "ansi", true, false},
      {"ansi", "xterm-256color", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("client " + k.client_type + ", server TERM=" + k.server_term);
    Caller c(dir_, {"--stdio", "--telnet"}, {environment_[0], "TERM=" + k.server_term}, true);
    ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().size() >= 21; })) << "no opening";
    using namespace std::string_literals;
    std::string answer = "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0"s;
    answer += k.client_type.empty() ? "\xFF\xFC\x18"s
                                    : "\xFF\xFB\x18\xFF\xFA\x18\x00"s + k.client_type + "\xFF\xF0";
    c.send(answer);
    ASSERT_TRUE(c.wait_for_text("Press 'J'")) << c.text();
    const std::string sent = c.bytes();
    EXPECT_EQ(sent.find("\x1b[?2004$p") != std::string::npos, k.queries);
    EXPECT_EQ(sent.find("\x1bP$q q\x1b\\") != std::string::npos, k.queries);
    // Code page 437 sessions switch automatic wrapping off and ask nothing at all.
    EXPECT_EQ(sent.find("\x1b[?7l") != std::string::npos, k.cp437);
    c.hang_up();
    expect_quiet_end(c);
  }
}

TEST_F(CallerOnSocket, TwoCallersConfirmingAtTheSameMomentBothGetTheirApplication) {
  const std::vector<std::string> arguments = stdio({"--spool", (dir_ / "spool").string()});
  Caller first(dir_, arguments, environment_);
  Caller second(dir_, arguments, environment_);
  for (Caller* c : {&first, &second}) {
    to_the_menu(*c);
    c->type("4\r");
    ASSERT_TRUE(c->wait_until([&] { return c->row(8)[0] == '1'; })) << c->text();
  }
  for (const auto& a : sample_answers()) {
    first.type(a + "\r");
    second.type(a + "\r");
  }
  for (Caller* c : {&first, &second}) {
    ASSERT_TRUE(c->wait_for_text("Did You Enter Your Information Correct? (Y/N): ")) << c->text();
  }
  first.send("Y\r");
  second.send("Y\r");
  for (Caller* c : {&first, &second}) {
    ASSERT_TRUE(c->wait_for_text("Your application has been received.")) << c->text();
  }
  const auto names = spooled();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(spooled_content(names[0]), spooled_content(names[1]));
  EXPECT_NE(spooled_content(names[0]).find("\r\nLast Name:  Doe\r\n"), std::string::npos);
  EXPECT_NE(first.row(16), second.row(16));
}

// A BBS hands the caller's telnet socket over as descriptor 5 and says so in DOOR32.SYS.
TEST_F(CallerOnSocket, ADoorTakesTheCallerFromTheDescriptorItsDropFileNames) {
  std::ofstream(dir_ / "door32.sys") << "2\r\n5\r\n38400\r\nTest BBS 1.0\r\n1\r\nJohn Doe\r\n"
                                        "John\r\n20\r\n30\r\n1\r\n4\r\n";
  Caller c(dir_, {"--door", (dir_ / "door32.sys").string()}, {environment_[0]}, true, 5);
  ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().starts_with("\xFF\xFB\x01"); }))
      << "no telnet opening";
  c.send("\xFF\xFC\x18\xFF\xFC\x1F");  // the client tells neither type nor size
  to_the_menu(c);
  // The drop file says ANSI: code page 437, no UTF-8.
  EXPECT_EQ(c.bytes().find("\xE2"), std::string::npos);
  c.hang_up();
  expect_quiet_end(c);
}

TEST_F(CallerOnSocket, ADropFileThatCannotBeUsedIsRefusedWithExitCode2) {
  std::ofstream(dir_ / "DOOR32.SYS") << "2\r\n5\r\n";
  fs::create_directory(dir_ / "fifo");
  ASSERT_EQ(mkfifo((dir_ / "fifo" / "DOOR32.SYS").c_str(), 0600), 0);  // would wait for a writer
  for (const std::string file : {"DOOR32.SYS", "missing/DOOR32.SYS", "fifo/DOOR32.SYS"}) {
    const std::string command = program_path.string() + " --door " + (dir_ / file).string() +
                                " </dev/null >" + (dir_ / "out").string() + " 2>" +
                                (dir_ / "err").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << file;
    std::ifstream err(dir_ / "err");
    std::stringstream read;
    read << err.rdbuf();
    const std::string text = read.str();
    EXPECT_NE(text.find("--door"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(fs::file_size(dir_ / "out"), 0u);
  }
}

TEST_F(CallerOnSocket, ATelnetWindowSmallerThan80x25GetsTheNoticeUntilItGrows) {
  Caller c(dir_, {"--stdio", "--telnet"}, environment_, true);
  ASSERT_TRUE(Caller::wait_until([&] { return c.raw_bytes().size() >= 21; })) << "no opening";
  constexpr char small[] = "\xFF\xFC\x18\xFF\xFB\x1F\xFF\xFA\x1F\x00\x3C\x00\x14\xFF\xF0";
  c.send(std::string_view(small, sizeof small - 1));
  ASSERT_TRUE(c.wait_for_text("This window is 60 columns by 20 rows.")) << c.text();
  constexpr char large[] = "\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0";
  c.send(std::string_view(large, sizeof large - 1));
  ASSERT_TRUE(c.wait_for_text("Press 'J'")) << c.text();
  c.hang_up();
  expect_quiet_end(c);
}

// DOOR.SYS gives the seconds left (line 18); when they are used up the session ends.
TEST_F(CallerOnSocket, TheTimeTheBbsGaveEndsTheSessionWithANotice) {
  std::ofstream door(dir_ / "DOOR.SYS");
  for (int line = 1; line <= 52; ++line) {
    door << (line == 1    ? "COM1:"
             : line == 10 ? "John Doe"
             : line == 18 ? "2"
             : line == 20 ? "GR"
                          : "1")
         << "\r\n";
  }
  door.close();
  Caller c(dir_, {"--door", (dir_ / "DOOR.SYS").string()}, environment_);
  to_the_menu(c);
  ASSERT_TRUE(c.wait_for_text("Your time online is used up")) << c.text();
  expect_quiet_end(c);
  const std::string sent = c.bytes();
  EXPECT_NE(sent.find("\r\n", sent.rfind("Your time online is used up")), std::string::npos);
}

}  // namespace
}  // namespace talvik
