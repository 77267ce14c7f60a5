// The session's time limits on a clock of the test's own.
#include <gtest/gtest.h>

#include "console/posix/session_limits.hpp"

namespace talvik {
namespace {

using std::chrono::seconds;

TEST(SessionLimits, IdleTimeCountsFromTheLastKey) {
  SessionLimits limits(seconds(300), std::nullopt, seconds(1000));
  EXPECT_EQ(limits.deadline(), seconds(1300));
  EXPECT_FALSE(limits.expired(seconds(1299)));
  limits.key_arrived(seconds(1200));
  EXPECT_EQ(limits.deadline(), seconds(1500));
  EXPECT_FALSE(limits.expired(seconds(1400)));
  const auto notice = limits.expired(seconds(1500));
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("300 seconds"), std::string::npos);
  EXPECT_LE(notice->size(), 79u);
}

TEST(SessionLimits, TimeLeftEndsTheSessionWhateverIsTyped) {
  SessionLimits limits(seconds(300), seconds(600), seconds(0));
  for (int t = 0; t < 600; t += 100) limits.key_arrived(seconds(t));
  EXPECT_EQ(limits.deadline(), seconds(600));
  const auto notice = limits.expired(seconds(600));
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("time"), std::string::npos);
}

TEST(SessionLimits, NoLimitsNeverExpire) {
  SessionLimits limits;
  EXPECT_FALSE(limits.any());
  EXPECT_FALSE(limits.deadline());
  EXPECT_FALSE(limits.expired(std::chrono::hours(1000)));
  EXPECT_FALSE(limits.warning(std::chrono::hours(1000)));
  EXPECT_FALSE(limits.next_warning_change(seconds(0))) << "no wake-up without a limit";
}

// A minute before the idle end (the last third of a limit shorter than three minutes) the
// warning says how long is left; a key puts it off again with the end.
TEST(SessionLimits, TheIdleEndIsWarnedOfAMinuteBefore) {
  struct Case {
    int idle;
    int warned_at;  // seconds after the last key
  };
  for (const Case c : {Case{300, 240}, Case{180, 120}, Case{120, 80}, Case{60, 40}, Case{15, 10}}) {
    SCOPED_TRACE(c.idle);
    SessionLimits limits(seconds(c.idle), std::nullopt, seconds(1000));
    const Time at = seconds(1000 + c.warned_at);
    EXPECT_EQ(limits.warning_at(), at);
    EXPECT_FALSE(limits.warning(at - Time{1}));
    const auto warning = limits.warning(at);
    ASSERT_TRUE(warning);
    EXPECT_LE(warning->size(), 79u);
    const auto left = seconds(1000 + c.idle) - at;
    EXPECT_NE(warning->find(std::to_string(std::chrono::ceil<seconds>(left).count()) + " second"),
              std::string::npos)
        << *warning;
    EXPECT_FALSE(limits.warning(seconds(1000 + c.idle))) << "the end itself is no warning";
    limits.key_arrived(at);
    EXPECT_FALSE(limits.warning(at));
    EXPECT_EQ(limits.warning_at(), at + (at - seconds(1000)));
  }
}

// The warning's text over the last minute of a 300-second idle limit, and when it changes:
// it begins 60 seconds before, counts whole seconds down (rounded up, so that "1 second" is
// the last second), and ends with the limit. Before it, the only wake-up is its beginning.
TEST(SessionLimits, TheIdleWarningCountsTheLastMinuteDown) {
  using std::chrono::milliseconds;
  SessionLimits limits(seconds(300), std::nullopt, seconds(1000));
  limits.key_arrived(seconds(1000));
  struct Case {
    Time now;
    std::optional<std::string> left;  // "N second(s)" in the text; none: no warning
    std::optional<Time> next_change;
  } cases[] = {
      {seconds(1000), std::nullopt, seconds(1240)},
      {milliseconds(1239'999), std::nullopt, seconds(1240)},
      {seconds(1240), "60 seconds", seconds(1241)},
      {milliseconds(1240'001), "60 seconds", seconds(1241)},
      {milliseconds(1241'500), "59 seconds", seconds(1242)},
      {milliseconds(1298'999), "2 seconds", seconds(1299)},
      {seconds(1299), "1 second", seconds(1300)},
      {milliseconds(1299'999), "1 second", seconds(1300)},
      {seconds(1300), std::nullopt, std::nullopt},  // expired: the notice's turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.count());
    const auto text = limits.warning(c.now);
    EXPECT_EQ(limits.next_warning_change(c.now), c.next_change);
    ASSERT_EQ(text.has_value(), c.left.has_value()) << text.value_or("");
    if (!text) continue;
    EXPECT_EQ(*text, "No key for a while: the session ends in " + *c.left +
                         ". Press any key to stay.");
    EXPECT_LE(text->size(), 80u);
  }
  EXPECT_TRUE(limits.expired(seconds(1300)));

  // A key puts the warning off by the whole idle time.
  limits.key_arrived(milliseconds(1270'000));
  EXPECT_FALSE(limits.warning(seconds(1280)));
  EXPECT_EQ(limits.next_warning_change(seconds(1280)), seconds(1510));
  EXPECT_EQ(limits.deadline(), seconds(1570));
}

// A caller who has typed nothing at all is let go after the first key's limit, with the same
// warning before; after a first key only the idle limit counts.
TEST(SessionLimits, AFirstKeyLimitHoldsOnlyUntilTheFirstKey) {
  SessionLimits limits(seconds(300), std::nullopt, seconds(0), seconds(60));
  EXPECT_TRUE(limits.any());
  EXPECT_EQ(limits.deadline(), seconds(60));
  EXPECT_EQ(limits.warning_at(), seconds(40)) << "the last third: 20 seconds";
  EXPECT_FALSE(limits.warning(seconds(39)));
  EXPECT_EQ(limits.warning(seconds(40)),
            "No key yet: the session ends in 20 seconds. Press any key to stay.");
  EXPECT_FALSE(limits.expired(seconds(59)));
  const auto notice = limits.expired(seconds(60));
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("60 seconds"), std::string::npos) << *notice;

  limits.key_arrived(seconds(59));
  EXPECT_EQ(limits.deadline(), seconds(359));
  EXPECT_FALSE(limits.expired(seconds(300)));
  EXPECT_EQ(limits.warning_at(), seconds(299));

  // A first key's limit no shorter than the idle limit changes nothing; alone, it is a limit.
  EXPECT_EQ(SessionLimits(seconds(30), std::nullopt, seconds(0), seconds(60)).deadline(),
            seconds(30));
  SessionLimits no_idle(std::nullopt, std::nullopt, seconds(0), seconds(60));
  EXPECT_EQ(no_idle.deadline(), seconds(60));
  no_idle.key_arrived(seconds(1));
  EXPECT_FALSE(no_idle.deadline()) << "--idle 0: nothing after the first key";
  EXPECT_FALSE(no_idle.next_warning_change(seconds(1)));

  // The key pressed to stay is a first key too.
  SessionLimits stayed(seconds(300), std::nullopt, seconds(0), seconds(60));
  stayed.key_arrived(seconds(50));
  EXPECT_FALSE(stayed.warning(seconds(55)));
  EXPECT_EQ(stayed.deadline(), seconds(350));
  EXPECT_EQ(stayed.expired(seconds(350)), "No key for 300 seconds: the session has ended.");
}

// A session whose time given by the BBS runs out before a limit a key would put off gets no
// "press any key to stay": a key would not keep it.
TEST(SessionLimits, NoWarningOfAnIdleEndTheBbsTimeComesBefore) {
  SessionLimits limits(seconds(300), seconds(200), seconds(0));
  EXPECT_FALSE(limits.warning_at());
  EXPECT_FALSE(limits.warning(seconds(250)));
  EXPECT_FALSE(limits.next_warning_change(seconds(0))) << "and no wake-up for one";

  SessionLimits later(seconds(300), seconds(330), seconds(0));
  EXPECT_TRUE(later.warning(seconds(250)));
  EXPECT_EQ(later.next_warning_change(seconds(0)), seconds(240));
}

// A minute, a third of a limit under three minutes, and none under 15 seconds: such a limit
// ends its session unwarned, as before.
TEST(SessionLimits, TheWarningLeadIsAMinuteOrAThirdOfAShorterLimit) {
  const std::pair<Time, std::optional<Time>> cases[] = {
      {seconds(86400), seconds(60)}, {seconds(300), seconds(60)}, {seconds(180), seconds(60)},
      {seconds(60), seconds(20)},    {seconds(15), seconds(5)},   {Time{14'999'999'999}, std::nullopt},
      {seconds(2), std::nullopt},
  };
  for (const auto& [limit, lead] : cases) EXPECT_EQ(SessionLimits::warning_lead(limit), lead);

  SessionLimits short_idle(seconds(2), std::nullopt, seconds(0));
  EXPECT_FALSE(short_idle.warning(std::chrono::milliseconds(1900)));
  EXPECT_FALSE(short_idle.next_warning_change(seconds(0))) << "no wake-up for it either";
  EXPECT_TRUE(short_idle.expired(seconds(2)));
}

}  // namespace
}  // namespace talvik
