#include "console/posix/emulator_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik {
namespace {

std::string params(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ";1" : "1");
  return s;
}

std::string through(std::string_view input, std::size_t chunk = 0) {
  EmulatorInputGuard guard;
  std::string out;
  if (chunk == 0) return std::string(guard.filter(input));
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    out += guard.filter(input.substr(i, chunk));
  }
  return out;
}

TEST(EmulatorInputGuard, PassesOrdinaryOutputUnchangedHoweverItIsSplit) {
  const std::string input =
      "plain \x1b[1;31mred\x1b[0m \x1b[?25l\x1b[2J\x1b[H\x1b" "7\x1b" "8 \xe2\x96\x88 tail\r\n" +
      std::string("\x1b[") + params(16) + "H end";
  for (std::size_t chunk : {0u, 1u, 2u, 5u}) {
    EXPECT_EQ(through(input, chunk), input) << "chunk " << chunk;
  }
}

TEST(EmulatorInputGuard, DropsASequenceWithTooManyParametersWhole) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"a\x1b[" + params(17) + "Hb", "ab"},
      {"a\x1b[" + params(300) + "mb", "ab"},
      {"a\x1b[" + std::string(40, ':') + "mb", "ab"},
      // A new sequence or a cancel ends the dropping.
      {"a\x1b[" + params(20) + "\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b[" + params(20) + "\x18" "b", "ab"},
      // The emulator takes ESC, a stray byte and '[' for a sequence too.
      {"\x1b\xff[" + std::string(20, ':') + "4\x07", "\x1b\xff[" + std::string(15, ':') + "4\x07"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0u, 1u, 3u}) {
      EXPECT_EQ(through(c.input, chunk), c.expected) << c.input.size() << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, CarriesOutRepeatsItself) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"A\x1b[3b", "AAAA"},
      {"A\x1b[b", "AA"},
      {"A\x1b[0b", "AA"},
      {"\xe2\x96\x88\x1b[2b", "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88"},
      {"\x1b[5b", ""},                 // nothing printed yet: nothing to repeat
      {"A\x1b[?3b", "A"},              // not a repeat
      {"A\r\n\x1b[1b", "A\r\nA"},      // controls do not count as characters
      {"A\x1b[99999999b", "A" + std::string(80 * 25, 'A')},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0u, 1u}) {
      EXPECT_EQ(through(c.input, chunk), c.expected) << c.input << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, ControlsInsideASequenceActAtOnce) {
  EXPECT_EQ(through("\x1b[1\r;2H"), "\r\x1b[1;2H");
  EXPECT_EQ(through("\x1b\x01[1m"), "\x01\x1b[1m");
}

}  // namespace
}  // namespace talvik
