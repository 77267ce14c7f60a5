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
}

// A minute before the idle end (halfway through a limit shorter than two minutes) the warning
// says how long is left; a key puts it off again with the end.
TEST(SessionLimits, TheIdleEndIsWarnedOfAMinuteBefore) {
  struct Case {
    int idle;
    int warned_at;  // seconds after the last key
  };
  for (const Case c : {Case{300, 240}, Case{120, 60}, Case{60, 30}, Case{3, 1}}) {
    SCOPED_TRACE(c.idle);
    SessionLimits limits(seconds(c.idle), std::nullopt, seconds(1000));
    const Time at = seconds(1000 + c.warned_at) + (c.idle == 3 ? std::chrono::milliseconds(500)
                                                               : Time{0});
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

// A caller who has typed nothing at all is let go after the first key's limit, with the same
// warning before; after a first key only the idle limit counts.
TEST(SessionLimits, AFirstKeyLimitHoldsOnlyUntilTheFirstKey) {
  SessionLimits limits(seconds(300), std::nullopt, seconds(0), seconds(60));
  EXPECT_TRUE(limits.any());
  EXPECT_EQ(limits.deadline(), seconds(60));
  EXPECT_EQ(limits.warning_at(), seconds(30));
  EXPECT_TRUE(limits.warning(seconds(30)));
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
  EXPECT_EQ(SessionLimits(std::nullopt, std::nullopt, seconds(0), seconds(60)).deadline(),
            seconds(60));
}

TEST(SessionLimits, NoWarningOfAnIdleEndTheBbsTimeComesBefore) {
  SessionLimits limits(seconds(300), seconds(200), seconds(0));
  EXPECT_FALSE(limits.warning_at());
  EXPECT_FALSE(limits.warning(seconds(250)));
}

}  // namespace
}  // namespace talvik
