// The type-ahead, poll_key, the waits of sleep_or_key counted in timer ticks, the system-key
// requests as the waits see them, and the bell.
#include <gtest/gtest.h>

#include <string>

#include "console/error.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

constexpr Time ticks(std::int64_t n) { return n * tick_period; }

class KeyboardTest : public ::testing::Test {
 protected:
  TextScreen screen;
  FakeClock clock;
  ScriptedKeySource keys{clock};
  RecordingBell bell;
  RecordingPrinter printer;
  Keyboard keyboard{screen, keys, clock, bell, printer};
};

TEST(TickLimit, SecondsBecomeTicks) {
  struct Row {
    std::int32_t seconds;
    std::optional<std::int64_t> ticks;
  };
  const Row rows[] = {
      {0, std::nullopt},       {-1, std::nullopt},    {-2147483647 - 1, std::nullopt},
      {131072, std::nullopt},  {2147483647, std::nullopt},
      {1, 18},                 {2, 36},               {3, 55},
      {4, 73},                 {5, 91},               {10, 182},
      {131071, 18 * 131071 + 26214},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tick_limit(row.seconds), row.ticks) << row.seconds << " seconds";
  }
}

// --- poll_key ---------------------------------------------------------------------------------

TEST_F(KeyboardTest, PollWithNothingTypedReturnsEmptyAtOnceUnlessItPollsInALoop) {
  keys.type("x", 5s);
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(clock.now(), Time{0}) << "the first poll never waits";
  // A poll a frame or more after the last empty one does not wait either.
  clock.advance(poll_pace + 3ms);
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(clock.now(), poll_pace + 3ms);
  EXPECT_EQ(keys.paces(), 0u);
  EXPECT_EQ(keys.remaining(), 1u);
}

TEST(KeyboardPolling, ALoopRunsOnePassPerFrameOfItsSourceUntilAKeyArrives) {
  // Each pass of the loop takes 2 ms; the polls that find nothing sleep out the rest of the
  // frame, on the schedule of the first one, until the key arrives in the middle of a wait.
  // The frame is the source's: a terminal's sixtieth of a second, or a caller's longer one.
  struct Case {
    Time frame;
    std::size_t empty_polls;
  };
  for (const Case c : {Case{poll_pace, 61}, Case{100ms, 11}}) {
    SCOPED_TRACE(c.frame.count());
    TextScreen screen;
    FakeClock clock;
    ScriptedKeySource keys{clock};
    RecordingBell bell;
    RecordingPrinter printer;
    Keyboard keyboard{screen, keys, clock, bell, printer};
    keys.set_frame(c.frame).type("x", 1s + 5ms).type("y", 1s + 5ms);
    std::vector<Time> empty_at;
    std::string key;
    while ((key = keyboard.poll_key()).empty()) {
      empty_at.push_back(clock.now());
      clock.advance(2ms);
    }
    EXPECT_EQ(key, "x");
    EXPECT_EQ(clock.now(), 1s + 5ms) << "the key ends the wait at once";
    ASSERT_EQ(empty_at.size(), c.empty_polls);
    for (std::size_t i = 0; i < empty_at.size(); ++i) {
      EXPECT_EQ(empty_at[i], static_cast<std::int64_t>(i) * c.frame) << i;
    }
    EXPECT_EQ(keys.paces(), c.empty_polls)
        << "the waits between the passes are paces, not waits for keys";
    EXPECT_EQ(keys.waits(), keys.paces() + 1)
        << "only the first poll looks for keys apart from its wait: one poll per pass";
    // The next key is taken by the next pass without a wait, one key per pass.
    EXPECT_EQ(keyboard.poll_key(), "y");
    EXPECT_EQ(clock.now(), 1s + 5ms);
  }
}

TEST_F(KeyboardTest, PollingLoopSlowerThanAFrameOrWokenByARequestKeepsItsSchedule) {
  keys.break_request(25ms).press_only(30ms);
  EXPECT_EQ(keyboard.poll_key(), "");  // 0: the schedule starts
  clock.advance(1ms);
  EXPECT_EQ(keyboard.poll_key(), "");  // waits out the frame
  EXPECT_EQ(clock.now(), poll_pace);
  clock.advance(1ms);
  EXPECT_EQ(keyboard.poll_key(), "") << "a request ends the wait and stays pending";
  EXPECT_EQ(clock.now(), 25ms);
  EXPECT_TRUE(keyboard.break_pending());
  EXPECT_EQ(keyboard.poll_key(), "");  // a press too ends it
  EXPECT_EQ(clock.now(), 30ms);
  EXPECT_EQ(keyboard.poll_key(), "") << "the frame of the schedule is waited out";
  EXPECT_EQ(clock.now(), 2 * poll_pace);
  // A pass longer than a frame: the next poll does not wait, and the schedule starts anew.
  clock.advance(50ms);
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(clock.now(), 2 * poll_pace + 50ms);
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(clock.now(), 3 * poll_pace + 50ms);
}

TEST_F(KeyboardTest, PollHandsOutKeysAsTextsOfOneOrTwoBytes) {
  keys.type("J")
      .special(scan::f1)
      .special(200)  // no such key: that one call returns nothing
      .type("j")
      .special(scan::ctrl_prtsc)
      .character(255);
  EXPECT_EQ(keyboard.poll_key(), "J");
  const std::string f1 = keyboard.poll_key();
  EXPECT_EQ(f1, std::string("\0\x3b", 2));
  EXPECT_NE(f1, "J");
  EXPECT_NE(f1, "j");
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(keyboard.poll_key(), "j");
  EXPECT_EQ(keyboard.poll_key(), std::string("\0\x72", 2));
  EXPECT_EQ(keyboard.poll_key(), "\xff");
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_FALSE(keyboard.printer_echo()) << "only the line editor carries out the echo request";
}

TEST_F(KeyboardTest, PollLeavesABreakPending) {
  keys.break_request().type("a");
  EXPECT_EQ(keyboard.poll_key(), "a");
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_TRUE(keyboard.break_pending());
}

TEST_F(KeyboardTest, PollOnRedirectedInputWaitsForTheNextByteAndEndsAtItsEnd) {
  keys.set_input_redirected(true);
  keys.type("4", 2s).end_of_input(3s);
  EXPECT_EQ(keyboard.poll_key(), "4");
  EXPECT_EQ(clock.now(), 2s);
  EXPECT_THROW(keyboard.poll_key(), EndOfInput);
  EXPECT_THROW(keyboard.poll_key(), EndOfInput);
}

TEST_F(KeyboardTest, DiscardDropsEverythingTypedSoFar) {
  keys.type("abc").type("d", 1s);
  EXPECT_EQ(keyboard.poll_key(), "a");
  keyboard.discard_type_ahead();
  EXPECT_EQ(keyboard.type_ahead_size(), 0u);
  clock.set(1s);
  EXPECT_EQ(keyboard.poll_key(), "d");
}

// --- sleep_or_key -----------------------------------------------------------------------------

struct LimitCase {
  std::int32_t seconds;
  std::int64_t ticks;
};

std::string name_of(const LimitCase& c) { return std::to_string(c.seconds) + "Seconds"; }

void PrintTo(const LimitCase& c, std::ostream* os) { *os << name_of(c); }

class SleepLimit : public KeyboardTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SleepLimit, AKeyJustBeforeTheLimitEndsTheWaitAndStaysQueued) {
  const LimitCase c = GetParam();
  keys.type("k", ticks(c.ticks) - 1ns);
  keyboard.sleep_or_key(c.seconds);
  EXPECT_EQ(clock.now(), ticks(c.ticks) - 1ns);
  EXPECT_EQ(keyboard.poll_key(), "k");
}

TEST_P(SleepLimit, TheCountRunsOutBeforeAKeyJustAfterTheLimit) {
  const LimitCase c = GetParam();
  keys.type("k", ticks(c.ticks) + 1ns);
  keyboard.sleep_or_key(c.seconds);
  EXPECT_EQ(clock.now(), ticks(c.ticks));
  EXPECT_EQ(keyboard.poll_key(), "");
}

TEST_P(SleepLimit, TheCountStartsAtTheFirstTickAfterTheCall) {
  const LimitCase c = GetParam();
  clock.set(ticks(100) + tick_period * 9 / 10);
  keyboard.sleep_or_key(c.seconds);
  EXPECT_EQ(clock.now(), ticks(100 + c.ticks));
}

INSTANTIATE_TEST_SUITE_P(Seconds, SleepLimit,
                         ::testing::Values(LimitCase{1, 18}, LimitCase{4, 73}),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(KeyboardTest, SleepWithZeroOrNegativeSecondsWaitsForAKeyWithoutLimit) {
  for (std::int32_t seconds : {0, -1}) {
    const Time start = clock.now();
    keys.type("z", start + 1000s);
    keyboard.sleep_or_key(seconds);
    EXPECT_EQ(clock.now(), start + 1000s) << seconds;
    EXPECT_EQ(keyboard.poll_key(), "z") << seconds;
  }
}

TEST_F(KeyboardTest, KeysAlreadyWaitingDoNotEndTheWait) {
  keys.type("ab").enter(5s);
  EXPECT_EQ(keyboard.poll_key(), "a");  // "b" is now waiting in the type-ahead
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 5s);
  EXPECT_EQ(keyboard.poll_key(), "b");
  EXPECT_EQ(keyboard.poll_key(), "\r");
}

TEST_F(KeyboardTest, KeysTypedBeforeTheCallDoNotEndTheWaitEvenIfNotYetLookedAt) {
  keys.type("ab").enter(5s);
  clock.set(1s);  // "ab" arrived while the program was busy elsewhere
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 5s);
  EXPECT_EQ(keyboard.type_ahead_size(), 3u);
}

TEST_F(KeyboardTest, TwoWaitsEndedByEnterLeaveTwoEnters) {
  keys.enter(1s).enter(2s);
  keyboard.sleep_or_key(0);
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 2s);
  EXPECT_EQ(keyboard.poll_key(), "\r");
  EXPECT_EQ(keyboard.poll_key(), "\r");
  EXPECT_EQ(keyboard.poll_key(), "");
}

TEST_F(KeyboardTest, APressWithoutKeyEventEndsTheWaitAndLeavesNothing) {
  keys.press_only(3s);
  keyboard.sleep_or_key(4);
  EXPECT_EQ(clock.now(), 3s);
  EXPECT_EQ(keyboard.type_ahead_size(), 0u);
}

TEST_F(KeyboardTest, BreakAndPauseEndAWaitAndStayPending) {
  keys.break_request(1s).pause_request(2s);
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 1s);
  EXPECT_TRUE(keyboard.break_pending());
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 2s);
  EXPECT_EQ(keyboard.type_ahead_size(), 0u);
}

TEST_F(KeyboardTest, ABreakDuringAWaitActsAtTheNextLineRead) {
  keys.break_request(1s);
  keyboard.sleep_or_key(0);
  keys.type("n", 2s);
  std::string answer = "old";
  EXPECT_THROW(keyboard.read_line("", answer, false), BreakRequested);
  EXPECT_EQ(answer, "old");
  EXPECT_FALSE(keyboard.break_pending());
  EXPECT_EQ(keys.remaining(), 1u) << "the break acted before any wait for a key";
}

TEST_F(KeyboardTest, WithoutAKeyboardAWaitWithoutLimitReturnsAtOnce) {
  keys.set_has_keyboard(false);
  keyboard.sleep_or_key(0);  // the script is empty: a wait would throw ScriptExhausted
  EXPECT_EQ(clock.now(), Time{0});
  keyboard.sleep_or_key(1);
  EXPECT_EQ(clock.now(), ticks(18));
}

TEST_F(KeyboardTest, ARunOutInputCannotHoldAnEndlessWait) {
  keys.end_of_input(1s);
  keyboard.sleep_or_key(0);
  EXPECT_EQ(clock.now(), 1s);
}

// --- beep -------------------------------------------------------------------------------------

TEST_F(KeyboardTest, RedirectedInputDoesNotEndAWaitButAPressOnTheKeyboardDoes) {
  keys.set_input_redirected(true);
  keys.type("J", ticks(3)).press_only(ticks(10)).type("K", ticks(30));
  keyboard.sleep_or_key(1);
  EXPECT_EQ(clock.now(), ticks(10));  // the press, not the byte read at tick 3
  keyboard.sleep_or_key(1);
  EXPECT_EQ(clock.now(), ticks(10 + 18));  // the byte at tick 30 comes too late to matter
  EXPECT_EQ(keyboard.poll_key(), "J");
}

TEST_F(KeyboardTest, BeepRingsTheBellAndLeavesTheScreenAlone) {
  screen.print_text("text", false);
  const std::uint64_t generation = screen.generation();
  const std::string row = screen.row_text(1);
  keyboard.beep();
  EXPECT_EQ(bell.rings(), 1);
  EXPECT_EQ(screen.generation(), generation);
  EXPECT_EQ(screen.row_text(1), row);
  EXPECT_EQ(screen.cursor_column(), 5);
}

}  // namespace
}  // namespace talvik
