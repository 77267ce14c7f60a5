#include "charset/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvik::utf8 {
namespace {

using namespace std::string_view_literals;

std::uint32_t number(char32_t c) { return static_cast<std::uint32_t>(c); }

TEST(Utf8, DecodesOneCharacterAndRefusesWhatIsNone) {
  struct Case {
    std::string_view what;
    std::string_view bytes;
    Decoded::Status status;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"ASCII", "A", Decoded::ok, 1, U'A'},
      {"two bytes", "\xC3\xA9", Decoded::ok, 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", Decoded::ok, 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", Decoded::ok, 4, 0x1F600},
      {"the last code point", "\xF4\x8F\xBF\xBF", Decoded::ok, 4, 0x10FFFF},
      {"the first after the surrogates", "\xEE\x80\x80", Decoded::ok, 3, 0xE000},
      {"only the first character", "\xC3\xA9\xC3\xA9", Decoded::ok, 2, 0xE9},
      {"overlong A", "\xC1\x81", Decoded::invalid, 1, 0},
      {"overlong slash", "\xC0\xAF", Decoded::invalid, 1, 0},
      {"overlong in three bytes", "\xE0\x81\x81", Decoded::invalid, 1, 0},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF", Decoded::invalid, 1, 0},
      {"surrogate", "\xED\xA0\x80", Decoded::invalid, 1, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", Decoded::invalid, 1, 0},
      {"lead byte past F4", "\xF5\x80\x80\x80", Decoded::invalid, 1, 0},
      {"lone continuation byte", "\x80", Decoded::invalid, 1, 0},
      // The good start is dropped as one, and reading goes on at the byte that broke it.
      {"cut short by ASCII", "\xE2\x82" "A"sv, Decoded::invalid, 2, 0},
      {"cut short by a lead byte", "\xF0\x9F\xC3\xA9", Decoded::invalid, 2, 0},
      {"more to come", "\xE2\x82", Decoded::incomplete, 2, 0},
      {"more to come of four", "\xF0", Decoded::incomplete, 1, 0},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.length, c.length) << c.what;
    if (c.status == Decoded::ok) {
      EXPECT_EQ(number(d.code_point), number(c.code_point)) << c.what;
    }
  }
}

TEST(Utf8, EveryCodePointReadsBackAsItWasWritten) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const Encoded e = encode(c);
    const auto lead = static_cast<std::uint8_t>(e.bytes[0]);
    ASSERT_EQ(length_from_lead(lead), e.size) << std::hex << number(c);
    const Decoded d = decode(e.view());
    ASSERT_EQ(d.status, Decoded::ok) << std::hex << number(c);
    ASSERT_EQ(d.length, e.size) << std::hex << number(c);
    ASSERT_EQ(number(d.code_point), number(c)) << std::hex << number(c);
  }
  std::string out = "x";
  append(out, 0x263A);
  EXPECT_EQ(out, "x\xE2\x98\xBA");
}

}  // namespace
}  // namespace talvik::utf8
