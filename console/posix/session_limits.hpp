// The time limits of a caller's session: no key for the idle time, or the time the BBS gave
// the caller running out, ends it with a one-line notice. Plain C++ over the given times, so
// that the limits are tested with a clock of the test's own.
#pragma once

#include <optional>
#include <string>

#include "console/devices.hpp"

namespace talvik {

class SessionLimits {
 public:
  SessionLimits() = default;
  // `idle`: the longest time without a key; `time_left`: the session's whole length from
  // `start`. Either may be absent (no limit).
  SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start);

  bool any() const { return idle_ || end_; }
  // A key (or any press) arrived at `now`.
  void key_arrived(Time now) { last_key_ = now; }
  // When the next limit runs out, if there is one.
  std::optional<Time> deadline() const;
  // The notice for the caller once a limit has run out by `now`.
  std::optional<std::string> expired(Time now) const;

 private:
  std::optional<Time> idle_;
  std::optional<Time> end_;
  Time last_key_{};
};

}  // namespace talvik
