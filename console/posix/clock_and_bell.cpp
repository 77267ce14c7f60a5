#include "console/posix/clock_and_bell.hpp"

#include <ctime>

#include "console/posix/terminal.hpp"

namespace talvik {

Time SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void StandardOutputBell::ring() {
  if (session_ != nullptr && session_->connection() && session_->terminal_output() == fd_) {
    session_->write("\a");
    return;
  }
  write_all(fd_, "\a");
}

}  // namespace talvik
