// The keys of an ANSI-BBS terminal (SyncTERM's documented set) under the ANSI-BBS key
// profile, where that profile differs from the xterm family's, and what the character set
// makes of bytes 0x80 to 0xFF.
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

// In code page 437 every byte from 0x80 to 0xFF is that character as typed (ü is 0x81, Å 0x8F,
// 0xFF the non-breaking space), also inside a paste; in UTF-8 the same bytes are no characters
// and a character is typed as its UTF-8 form. A character that code page 437 has no glyph for
// rings the bell and types nothing.
TEST(AnsiBbsKeys, CharacterSetDecidesWhatHighBytesAre) {
  struct Case {
    std::string bytes;
    bool cp437;
    std::vector<KeyInput> keys;
  };
  const KeyInput unusable = KeyInput::of(KeyInput::Kind::unusable_char);
  const std::vector<Case> cases = {
      {"M\x81" "ller", true, {ch('M'), ch(0x81), ch('l'), ch('l'), ch('e'), ch('r')}},
      {"\x8F\x94\xFF\xE1\x80", true, {ch(0x8F), ch(0x94), ch(0xFF), ch(0xE1), ch(0x80)}},
      {"\x1b[200~\x81\xFF\x1b[201~", true, {ch(0x81), ch(0xFF)}},
      {"M\x81" "ller", false, {ch('M'), ch('l'), ch('l'), ch('e'), ch('r')}},
      {"\xC3\xBC\xC3\x85", false, {ch(0x81), ch(0x8F)}},
      {"\xE2\x82\xAC", false, {unusable}},  // the euro sign
      {"a\xC5\x81" "b", false, {ch('a'), unusable, ch('b')}},  // Ł
      {"\xF0\x9F\x98\x80", false, {unusable}},  // an emoji
      {"\x1b[200~\xE2\x82\xAC\x1b[201~", false, {unusable}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, c.cp437), c.keys) << c.bytes << (c.cp437 ? " cp437" : " utf8");
  }
}

}  // namespace
}  // namespace talvik
