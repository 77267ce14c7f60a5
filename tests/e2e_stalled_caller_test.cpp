// A caller who asks for screens and reads none (a socket whose other end is never read): the
// program never waits on it for good. The stall limit (the idle limit, when that is shorter
// than a minute) ends the session as a hang-up does, and SIGTERM ends it at once, its way out
// not waiting on the caller either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_pictures.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path program_path = fs::path(TALVIK_BINARY_DIR) / "bin" / "talvik";

class StalledCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-stalled-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_picture(dir_ / "menu.dat", 0x1F, {{5, 10, "MENU"}}, 'm');
    write_picture(dir_ / "ques1.dat", 0x07, {}, '1');
    write_picture(dir_ / "ques2.dat", 0x07, {}, '2');
    write_picture(dir_ / "ques3.dat", 0x07, {}, '3');
    write_picture(dir_ / "revise.dat", 0x07, {}, '.');
    write_picture(dir_ / "end.dat", 0x07, {}, 'e');
  }
  void TearDown() override {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (socket_ >= 0) close(socket_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The program on a socket whose buffers are as small as they go: what it sends stays
  // there, since this end is never read.
  void start(const std::vector<std::string>& arguments) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int smallest = 1;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int connection = fcntl(fds[1], F_DUPFD, 100);
      dup2(connection, 0);
      dup2(connection, 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      setsid();
      if (chdir(dir_.c_str()) != 0) _exit(127);
      std::vector<std::string> args = {program_path.string()};
      args.insert(args.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      char term[] = "TERM=ansi";
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {term, path, nullptr};
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    close(fds[1]);
    socket_ = fds[0];
    fcntl(socket_, F_SETFL, O_NONBLOCK);
  }
  // Keys that each ask for more screen, sent as long as the socket takes them, for `how_long`
  // or until the program has ended.
  void ask_for_screens(std::chrono::milliseconds how_long) {
    const std::string keys = "J4abcdefghijklmnop\r\r\r\x1b";
    const auto end = Clock::now() + how_long;
    while (Clock::now() < end && !ended(0ms)) {
      [[maybe_unused]] auto n = send(socket_, keys.data(), keys.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
  }
  bool ended(std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    do {
      int status = 0;
      if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      if (status_) return true;
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return false;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::optional<int> status_;
};

// Without the limit the write waited for ever: --idle never fired, since the wait for a key
// was never reached.
TEST_F(StalledCaller, IsGoneWithinTheStallLimitAsAfterAHangUp) {
  start({"--stdio", "--idle", "1"});
  ask_for_screens(3s);
  ASSERT_TRUE(ended(15s)) << "still writing to a caller who reads nothing";
  EXPECT_TRUE(WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0) << *status_;
}

// With no idle limit the stall limit is a minute; SIGTERM does not wait for it: its way out
// gives up writing the terminal's modes back to a caller who takes nothing.
TEST_F(StalledCaller, SigtermEndsTheSessionAtOnce) {
  start({"--stdio", "--idle", "0"});
  ask_for_screens(2s);
  ASSERT_FALSE(ended(0ms)) << "ended before the signal";
  const auto sent = Clock::now();
  kill(pid_, SIGTERM);
  ASSERT_TRUE(ended(10s)) << "SIGTERM's way out waits on the caller";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(WIFSIGNALED(*status_) && WTERMSIG(*status_) == SIGTERM) << *status_;
}

}  // namespace
}  // namespace talvik
