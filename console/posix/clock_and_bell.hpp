// The system's clock and the bell, the two smallest devices of the console on a POSIX system.
#pragma once

#include "console/devices.hpp"

namespace talvik {
class TerminalSession;
}

namespace talvik {

// CLOCK_MONOTONIC.
class SystemClock : public Clock {
 public:
  Time now() override;
};

// The bell character through standard output, as the PC's console output sent it: with
// standard output redirected it goes into that file, like the rest of the program's standard
// output.
class StandardOutputBell : public Bell {
 public:
  // When standard output is `session`'s connection to a caller, the bell goes the way the
  // screen goes (which never waits long on a caller who does not read).
  explicit StandardOutputBell(int fd = 1, const TerminalSession* session = nullptr)
      : fd_(fd), session_(session) {}
  void ring() override;

 private:
  int fd_;
  const TerminalSession* session_;
};

}  // namespace talvik
