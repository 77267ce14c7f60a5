#include "console/posix/clock_and_bell.hpp"

#include <ctime>

#include "console/posix/terminal.hpp"

namespace talvik {

Time SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void StandardOutputBell::ring() { write_all(fd_, "\a"); }

}  // namespace talvik
