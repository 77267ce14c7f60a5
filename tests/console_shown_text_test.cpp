// Text from outside as messages quote it: whatever a terminal would act on is escaped, the
// rest (UTF-8 letters included) kept as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/shown_text.hpp"

namespace talvik {
namespace {

TEST(ShownText, WhatATerminalWouldActOnIsEscaped) {
  struct Case {
    std::string bytes, shown;
  };
  const std::vector<Case> cases = {
      {"/srv/spool", "/srv/spool"},
      {"Caf\xC3\xA9 \xE2\x98\xBA", "Caf\xC3\xA9 \xE2\x98\xBA"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"\x1b[2J\a", "\\x1B[2J\\x07"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},  // CSI as a C1 control in UTF-8
      {"\x9B" "31m", "\\x9B31m"},           // CSI as an 8-bit byte
      {"\xC3", "\\xC3"},                    // a sequence cut short
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},  // an overlong one
  };
  for (const Case& c : cases) EXPECT_EQ(shown_text(c.bytes), c.shown) << c.shown;
}

}  // namespace
}  // namespace talvik
