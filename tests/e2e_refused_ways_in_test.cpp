// Ways in that cannot be used are refused at start, with exit code 2 and one line on standard
// error, instead of a session that reads its own pipe, waits for ever or ends without a word:
// a caller's standard stream that is closed, a drop file's descriptor that is no connection,
// a caller at the BBS's own terminal when there is none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path program_path = fs::path(TALVIK_BINARY_DIR) / "bin" / "talvik";

struct Ended {
  std::optional<int> status;  // empty: still running after the limit (then killed)
  std::string error;          // what it wrote to standard error
};

// The program with the descriptors `arrange` leaves it (in the child, before exec), no
// controlling terminal, standard error into a file; killed if it has not ended within 10 s.
Ended run_program(const fs::path& dir, const std::vector<std::string>& arguments,
                  const std::function<void()>& arrange) {
  const fs::path error_file = dir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    arrange();
    std::vector<std::string> args = {program_path.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char env[] = "PATH=/usr/bin:/bin";
    char* envp[] = {env, nullptr};
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  Ended ended;
  const auto end = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended.status = status;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!ended.status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::ifstream in(error_file);
  std::stringstream text;
  text << in.rdbuf();
  ended.error = text.str();
  return ended;
}

// Puts `fd` under `number` in the child, without the close-on-exec flag.
void give(int fd, int number) {
  if (fd == number) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, number);
  }
}

class RefusedWayIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    std::string pattern = (fs::temp_directory_path() / "talvik-e2e-refused-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  void expect_refused(const Ended& ended, const std::string& says, const std::string& what) {
    ASSERT_TRUE(ended.status) << what << ": still running after 10 s";
    EXPECT_TRUE(WIFEXITED(*ended.status) && WEXITSTATUS(*ended.status) == 2)
        << what << ": status " << *ended.status << ", said: " << ended.error;
    EXPECT_NE(ended.error.find(says), std::string::npos) << what << ": " << ended.error;
    EXPECT_EQ(std::count(ended.error.begin(), ended.error.end(), '\n'), 1)
        << what << ": " << ended.error;
  }
  std::string door32(const std::string& type, const std::string& handle) {
    const fs::path path = dir_ / "DOOR32.SYS";
    std::ofstream(path) << type << "\r\n" << handle
                        << "\r\n38400\r\nTest BBS\r\n1\r\nJohn Doe\r\nJD\r\n20\r\n42\r\n1\r\n3\r\n";
    return path.string();
  }
  fs::path dir_;
};

// A closed standard stream of a caller on the standard streams: the program's own wake-up pipe
// took its number once, and the program read its own output as keys for ever.
TEST_F(RefusedWayIn, ACallersClosedStandardStreamIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"--stdio, input closed", {"--stdio"}, {0}, "--stdio needs the caller on standard input "
                                                  "and output, but standard input is closed"},
      {"--stdio, both closed", {"--stdio", "--idle", "0"}, {0, 1}, "standard input is closed"},
      {"--stdio, output closed", {"--stdio"}, {1}, "standard output is closed"},
      {"--telnet, input closed", {"--telnet"}, {0}, "--telnet needs"},
  };
  for (const Case& c : cases) {
    const Ended ended = run_program(dir_, c.arguments, [&] {
      for (int fd : c.closed) close(fd);
    });
    expect_refused(ended, c.says, c.what);
  }
  // DOOR.SYS on a port: the caller is on the standard streams.
  std::ofstream door(dir_ / "DOOR.SYS");
  for (int line = 1; line <= 20; ++line) {
    door << (line == 1 ? "COM1:" : line == 10 ? "John Doe" : line == 20 ? "GR" : "1") << "\r\n";
  }
  door.close();
  expect_refused(run_program(dir_, {"--door", (dir_ / "DOOR.SYS").string()}, [] { close(0); }),
                 "--door " + (dir_ / "DOOR.SYS").string() +
                     ": line 1 puts the caller on standard input and output, but standard "
                     "input is closed",
                 "DOOR.SYS");
}

// DOOR32.SYS names a descriptor that is open but no connection: the session ended at once,
// with exit code 0 and nothing said.
TEST_F(RefusedWayIn, ADescriptorThatIsNoConnectionIsRefusedNamingLine2) {
  const std::string drop_file = door32("2", "5");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* what;
    std::function<int()> open_it;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a regular file", [&] { return open((dir_ / "file").c_str(), O_RDWR); }, "a regular file"},
      {"a directory", [&] { return open(dir_.c_str(), O_RDONLY); }, "a directory"},
      {"/dev/null", [] { return open("/dev/null", O_RDWR); }, "a device that is not a terminal"},
      {"a listening socket",
       [] {
         const int s = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         listen(s, 1);
         return s;
       },
       "a listening socket"},
  };
  for (const Case& c : cases) {
    const Ended ended = run_program(dir_, {"--door", drop_file}, [&] { give(c.open_it(), 5); });
    expect_refused(ended, "--door " + drop_file + ": line 2: descriptor 5 is " + c.says, c.what);
  }
}

// A local drop file (COM0) with no terminal anywhere: the program drew nothing and said
// nothing.
TEST_F(RefusedWayIn, ALocalCallerWithoutATerminalIsToldWhy) {
  expect_refused(run_program(dir_, {"--door", door32("0", "0")}, [] {}),
                 "line 1 puts the caller at this computer's own terminal, but standard input is "
                 "not a terminal",
                 "COM0");
}

}  // namespace
}  // namespace talvik
