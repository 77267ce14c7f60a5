// Writing to a caller who does not read: every kind of connection (a socket, a terminal, a
// pipe) gives up once nothing has been taken for the stall limit, on a clock of the test's own,
// and never waits in a write; a caller who reads gets every byte; a caller who has gone ends
// the write at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/posix/terminal.hpp"

namespace talvik {
namespace {

using namespace std::chrono_literals;

// A clock that moves on by a step each time it is read.
class SteppingClock : public Clock {
 public:
  explicit SteppingClock(Time step) : step_(step) {}
  Time now() override { return now_ += step_; }

 private:
  Time now_{};
  Time step_;
};

// Both ends of a connection: `ours` is the program's, `theirs` the caller's.
struct Connection {
  const char* what;
  int ours = -1;
  int theirs = -1;
  OutputChannel::Kind kind;
};

std::vector<Connection> connections() {
  std::vector<Connection> all;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    all.push_back({"a socket", pair[0], pair[1], OutputChannel::Kind::socket});
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
    all.push_back({"a pipe", pipe_ends[1], pipe_ends[0], OutputChannel::Kind::pipe});
  }
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    all.push_back({"a terminal", slave, master, OutputChannel::Kind::nonblocking});
  }
  return all;
}

void close_all(const Connection& c, const OutputChannel& out) {
  if (out.fd() != c.ours) close(out.fd());
  close(c.ours);
  if (c.theirs >= 0) close(c.theirs);
}

TEST(OutputChannel, ACallerWhoTakesNothingIsGivenUpAfterTheStallLimit) {
  const std::string screens(4 << 20, 'x');
  for (const Connection& c : connections()) {
    const OutputChannel out = OutputChannel::for_connection(c.ours);
    EXPECT_EQ(out.kind(), c.kind) << c.what;
    // The descriptor shared with whoever started the program keeps waiting writes.
    EXPECT_EQ(fcntl(c.ours, F_GETFL) & O_NONBLOCK, 0) << c.what;
    SteppingClock clock(1s);
    EXPECT_FALSE(write_within(out, screens, 3s, clock)) << c.what;
    close_all(c, out);
  }
}

TEST(OutputChannel, ACallerWhoReadsGetsEveryByteAndOneWhoHasGoneEndsTheWrite) {
  std::string screens(1 << 20, '\0');
  for (std::size_t i = 0; i < screens.size(); ++i) screens[i] = static_cast<char>('a' + i % 26);
  for (const Connection& c : connections()) {
    const OutputChannel out = OutputChannel::for_connection(c.ours);
    std::string received;
    std::thread reader([&] {
      char buffer[65536];
      while (received.size() < screens.size()) {
        const ssize_t n = read(c.theirs, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    // A reader that keeps up never stalls, however slow the clock says the write is.
    SteppingClock clock(1ms);
    EXPECT_TRUE(write_within(out, screens, 1s, clock)) << c.what;
    reader.join();
    EXPECT_TRUE(received == screens) << c.what << ": " << received.size() << " bytes";
    // The caller hangs up.
    close(c.theirs);
    SteppingClock unused(0s);  // never moves: only the peer's end can end this write
    EXPECT_FALSE(write_within(out, screens, 1s, unused)) << c.what << " after hanging up";
    Connection gone = c;
    gone.theirs = -1;
    close_all(gone, out);
  }
}

}  // namespace
}  // namespace talvik
