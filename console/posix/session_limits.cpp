#include "console/posix/session_limits.hpp"

#include <algorithm>

namespace talvik {

namespace {

using std::chrono::seconds;

std::string in_seconds(long long count) {
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

}  // namespace

SessionLimits::SessionLimits(std::optional<Time> idle, std::optional<Time> time_left, Time start,
                             std::optional<Time> first_key)
    : idle_(idle), first_key_(first_key), start_(start), last_key_(start) {
  if (time_left) end_ = start + *time_left;
}

void SessionLimits::key_arrived(Time now) {
  last_key_ = now;
  typed_ = true;
}

std::optional<SessionLimits::KeyLimit> SessionLimits::key_limit() const {
  std::optional<KeyLimit> limit;
  if (idle_) limit = KeyLimit{*idle_, last_key_ + *idle_, false};
  // Until the first key, the first key's limit holds where it is the shorter.
  if (!typed_ && first_key_ && (!limit || *first_key_ < limit->length)) {
    limit = KeyLimit{*first_key_, start_ + *first_key_, true};
  }
  return limit;
}

std::optional<Time> SessionLimits::deadline() const {
  std::optional<Time> d;
  if (const auto limit = key_limit()) d = limit->at;
  if (end_) d = d ? std::min(*d, *end_) : *end_;
  return d;
}

std::optional<std::string> SessionLimits::expired(Time now) const {
  // The time the BBS gave is told first: it would have ended the session anyway.
  if (end_ && now >= *end_) return std::string("Your time online is used up: goodbye.");
  const auto limit = key_limit();
  if (!limit || now < limit->at) return std::nullopt;
  const auto count = std::chrono::duration_cast<seconds>(limit->length).count();
  return "No key for " + in_seconds(count) + ": the session has ended.";
}

std::optional<Time> SessionLimits::warning_lead(Time limit) {
  if (limit < seconds(15)) return std::nullopt;
  return std::min<Time>(seconds(60), limit / 3);
}

std::optional<SessionLimits::KeyLimit> SessionLimits::warned_limit() const {
  const auto limit = key_limit();
  if (!limit || !warning_lead(limit->length)) return std::nullopt;
  if (end_ && *end_ <= limit->at) return std::nullopt;
  return limit;
}

std::optional<std::string> SessionLimits::warning(Time now) const {
  const auto limit = warned_limit();
  if (!limit || now >= limit->at || now < limit->at - *warning_lead(limit->length)) {
    return std::nullopt;
  }
  // Whole seconds, rounded up: the count reaches 1 and the limit comes a second later.
  const Time left = limit->at - now;
  const auto count = (left + seconds(1) - Time{1}) / seconds(1);
  return std::string(limit->first_key ? "No key yet" : "No key for a while") +
         ": the session ends in " + in_seconds(count) + ". Press any key to stay.";
}

std::optional<Time> SessionLimits::warning_at() const {
  const auto limit = warned_limit();
  if (!limit) return std::nullopt;
  return limit->at - *warning_lead(limit->length);
}

std::optional<Time> SessionLimits::next_warning_change(Time now) const {
  const auto limit = warned_limit();
  if (!limit || now >= limit->at) return std::nullopt;
  const Time begins = *warning_at();
  if (now < begins) return begins;
  // The count changes when the time left reaches a whole second.
  const Time left = limit->at - now;
  const auto whole = (left - Time{1}) / seconds(1);
  return limit->at - seconds(whole);
}

}  // namespace talvik
