#include "console/posix/session_limits.hpp"

#include <algorithm>

namespace talvik {

namespace {

// The warning comes this long before an idle end, or halfway through a shorter limit.
constexpr Time warning_lead = std::chrono::minutes(1);

std::string seconds_text(Time t) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(t).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

SessionLimits::SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start,
                             std::optional<Time> first_key)
    : idle_(idle), last_key_(start) {
  if (time_left) end_ = start + *time_left;
  if (first_key && (!idle || *first_key < *idle)) first_key_ = first_key;
}

std::optional<Time> SessionLimits::idle_length() const {
  if (!typed_ && first_key_) return first_key_;
  return idle_;
}

std::optional<Time> SessionLimits::idle_end() const {
  const auto length = idle_length();
  if (!length) return std::nullopt;
  return last_key_ + *length;
}

std::optional<Time> SessionLimits::deadline() const {
  std::optional<Time> d = idle_end();
  if (end_) d = d ? std::min(*d, *end_) : *end_;
  return d;
}

std::optional<std::string> SessionLimits::expired(Time now) const {
  // The time the BBS gave is told first: it would have ended the session anyway.
  if (end_ && now >= *end_) return std::string("Your time online is used up: goodbye.");
  if (const auto end = idle_end(); end && now >= *end) {
    return "No key for " + seconds_text(*idle_length()) + ": the session has ended.";
  }
  return std::nullopt;
}

std::optional<Time> SessionLimits::warning_at() const {
  const auto end = idle_end();
  if (!end) return std::nullopt;
  const Time lead = std::min(warning_lead, *idle_length() / 2);
  // The BBS's own end comes first: no warning of an idle end that never comes.
  if (end_ && *end_ <= *end) return std::nullopt;
  return *end - lead;
}

std::optional<std::string> SessionLimits::warning(Time now) const {
  const auto at = warning_at();
  if (!at || now < *at) return std::nullopt;
  const auto end = *idle_end();
  if (now >= end) return std::nullopt;
  return "No key for a while: the session ends in " + seconds_text(end - now) +
         " unless a key is pressed.";
}

}  // namespace talvik
