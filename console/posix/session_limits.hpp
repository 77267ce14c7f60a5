// The time limits of a caller's session: no key for the idle time, no key at all since the
// start for the first key's time, or the time the BBS gave the caller running out, ends it
// with a one-line notice; a minute before an idle end (half the limit when that is shorter) a
// warning says how long is left. Plain C++ over the given times, so that the limits are
// tested with a clock of the test's own.
#pragma once

#include <optional>
#include <string>

#include "console/devices.hpp"

namespace talvik {

class SessionLimits {
 public:
  SessionLimits() = default;
  // `idle`: the longest time without a key; `time_left`: the session's whole length from
  // `start`; `first_key`: the longest time from `start` until the first key, where that is
  // shorter than `idle`. Any may be absent (no limit).
  SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start,
                std::optional<Time> first_key = std::nullopt);

  bool any() const { return idle_ || end_ || first_key_; }
  // A key (or any press) arrived at `now`.
  void key_arrived(Time now) {
    last_key_ = now;
    typed_ = true;
  }
  // When the next limit runs out, if there is one.
  std::optional<Time> deadline() const;
  // The notice for the caller once a limit has run out by `now`.
  std::optional<std::string> expired(Time now) const;
  // When the warning of the idle end is due (none once it is).
  std::optional<Time> warning_at() const;
  // The warning for the caller once it is due by `now` and the idle end has not come yet.
  std::optional<std::string> warning(Time now) const;

 private:
  // The idle end that applies now, and the length of the limit behind it.
  std::optional<Time> idle_end() const;
  std::optional<Time> idle_length() const;

  std::optional<Time> idle_;
  std::optional<Time> end_;
  std::optional<Time> first_key_;
  Time last_key_{};
  bool typed_ = false;
};

}  // namespace talvik
