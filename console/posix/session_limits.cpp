#include "console/posix/session_limits.hpp"

#include <algorithm>

namespace talvik {

SessionLimits::SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start)
    : idle_(idle), last_key_(start) {
  if (time_left) end_ = start + *time_left;
}

std::optional<Time> SessionLimits::deadline() const {
  std::optional<Time> d;
  if (idle_) d = last_key_ + *idle_;
  if (end_) d = d ? std::min(*d, *end_) : *end_;
  return d;
}

std::optional<std::string> SessionLimits::expired(Time now) const {
  // The time the BBS gave is told first: it would have ended the session anyway.
  if (end_ && now >= *end_) return std::string("Your time online is used up: goodbye.");
  if (idle_ && now >= last_key_ + *idle_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*idle_).count();
    return "No key for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           ": the session has ended.";
  }
  return std::nullopt;
}

}  // namespace talvik
