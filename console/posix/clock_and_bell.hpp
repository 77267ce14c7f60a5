// The system's clock and the bell, the two smallest devices of the console on a POSIX system.
#pragma once

#include "console/devices.hpp"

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
  explicit StandardOutputBell(int fd = 1) : fd_(fd) {}
  void ring() override;

 private:
  int fd_;
};

}  // namespace talvik
