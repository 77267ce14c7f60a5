// The keys of an ANSI-BBS terminal (SyncTERM's documented set) under the ANSI-BBS key
// profile, and where that profile differs from the xterm family's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/posix/key_decoder.hpp"

namespace talvik {
namespace {

using namespace std::chrono_literals;

KeyInput ch(int c) { return KeyInput::of(KeyEvent::character(static_cast<std::uint8_t>(c))); }
KeyInput sp(int scan) { return KeyInput::of(KeyEvent::special(static_cast<std::uint8_t>(scan))); }

std::vector<KeyInput> decode(std::string_view bytes, bool ansi_bbs) {
  KeyDecoder::Options o;
  o.charset = ansi_bbs ? Charset::cp437 : Charset::utf8;
  KeyDecoder d(o);
  std::vector<KeyInput> out;
  d.feed(bytes, 0s, out);
  d.flush_expired(1s, out);
  return out;
}

TEST(AnsiBbsKeys, SyncTermsKeysAreThePcKeys) {
  struct Case {
    std::string bytes;
    KeyInput key;
  };
  const std::vector<Case> cases = {
      {"\x1b[A", sp(72)},   {"\x1b[B", sp(80)},     {"\x1b[C", sp(77)},    {"\x1b[D", sp(75)},
      {"\x1b[H", sp(71)},   {"\x1b[K", sp(79)},     {"\x1b[@", sp(82)},    {"\x7f", sp(83)},
      {"\x08", ch(8)},      {"\x1b[V", sp(73)},     {"\x1b[U", sp(81)},    {"\x1b[Z", sp(15)},
      {"\x1b[11~", sp(59)}, {"\x1b[15~", sp(63)},   {"\x1b[17~", sp(64)},  {"\x1b[21~", sp(68)},
      {"\x1b[23~", sp(133)}, {"\x1b[24~", sp(134)}, {"\x1b[11;5~", sp(94)}, {"\x1b[12;2~", sp(85)},
      {"\x1b[13;3~", sp(106)}, {"\r", ch(13)},      {std::string("\0\x48", 2), sp(72)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, true), std::vector<KeyInput>{c.key}) << c.bytes.substr(1);
  }
}

TEST(AnsiBbsKeys, TheProfileDecidesWhere0x7FAndTheLetterKeysClash) {
  // The xterm family: 0x7F is Backspace, CSI @ / V / U are no keys.
  EXPECT_EQ(decode("\x7f", false), std::vector<KeyInput>{ch(8)});
  EXPECT_TRUE(decode("\x1b[@\x1b[V\x1b[U", false).empty());
  // The xterm family's own spellings still work under the profile.
  EXPECT_EQ(decode("\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~", true),
            (std::vector<KeyInput>{sp(79), sp(82), sp(83), sp(73), sp(81)}));
}

}  // namespace
}  // namespace talvik
