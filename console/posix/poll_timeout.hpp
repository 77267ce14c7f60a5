// The time-out of a poll() that must wake at a deadline of the console's clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "console/devices.hpp"

namespace talvik {

// Milliseconds until `deadline` (-1: none), rounded up, so that the wait never wakes before
// the deadline and spins.
inline int poll_timeout_ms(std::optional<Time> deadline, Time now) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

}  // namespace talvik
