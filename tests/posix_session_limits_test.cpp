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

}  // namespace
}  // namespace talvik
