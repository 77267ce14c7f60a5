// The time limits of a caller's session: no key for the idle time, no key at all for the first
// key's time (a connection that never types is let go sooner), or the time the BBS gave the
// caller running out, ends it with a one-line notice. Shortly before a limit a key would put
// off, the caller is warned how long is left. Plain C++ over the given times, so that the
// limits and the warning are tested with a clock of the test's own.
#pragma once

#include <optional>
#include <string>

#include "console/devices.hpp"

namespace talvik {

class SessionLimits {
 public:
  SessionLimits() = default;
  // `idle`: the longest time without a key; `time_left`: the session's whole length from
  // `start`; `first_key`: the longest time from `start` to the first key. Each may be absent
  // (no limit).
  SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start,
                std::optional<Time> first_key = std::nullopt);

  bool any() const { return idle_ || end_ || first_key_; }
  // A key (or any press) arrived at `now`.
  void key_arrived(Time now);
  // When the next limit runs out, if there is one.
  std::optional<Time> deadline() const;
  // The notice for the caller once a limit has run out by `now`.
  std::optional<std::string> expired(Time now) const;

  // The warning to show at `now`: that the session ends soon unless a key comes, and in how
  // many seconds. Given from the warning's lead before the limit until the limit; never when
  // the time the BBS gave runs out first (a key would not keep the session then).
  std::optional<std::string> warning(Time now) const;
  // When the warning begins (nothing when none is to come before a key).
  std::optional<Time> warning_at() const;
  // When warning(now) changes next: it begins, it counts a second down, or the limit ends it.
  // Nothing when it never changes without a key (so a wait needs no wake-up for it).
  std::optional<Time> next_warning_change(Time now) const;
  // How long before a limit of `limit` the warning begins: a minute, a third of a shorter one.
  // None for a limit under 15 seconds: a warning of less than 5 seconds could not be read and
  // acted on, and would only take a key typed in a hurry.
  static std::optional<Time> warning_lead(Time limit);

 private:
  // The limit a key would put off: its length and when it runs out.
  struct KeyLimit {
    Time length;
    Time at;
    bool first_key;  // the first key's limit, not the idle one
  };
  std::optional<KeyLimit> key_limit() const;
  // The same, when it is warned of: long enough, and not after the time the BBS gave.
  std::optional<KeyLimit> warned_limit() const;

  std::optional<Time> idle_;
  std::optional<Time> end_;
  std::optional<Time> first_key_;
  Time start_{};
  Time last_key_{};
  bool typed_ = false;
};

}  // namespace talvik
