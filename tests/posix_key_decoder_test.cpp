#include "console/posix/key_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

#define ESC "\x1b"

KeyInput ch(int c) { return KeyInput::of(KeyEvent::character(static_cast<std::uint8_t>(c))); }
KeyInput sp(int scan) { return KeyInput::of(KeyEvent::special(static_cast<std::uint8_t>(scan))); }
const KeyInput brk = KeyInput::of(KeyInput::Kind::break_request);
const KeyInput pause = KeyInput::of(KeyInput::Kind::pause_request);
const KeyInput press = KeyInput::of(KeyInput::Kind::press_only);
const KeyInput bell = KeyInput::of(KeyInput::Kind::unusable_char);

std::string describe(const std::vector<KeyInput>& inputs) {
  std::string s;
  for (const KeyInput& in : inputs) {
    if (!s.empty()) s += ' ';
    switch (in.kind) {
      case KeyInput::Kind::key:
        s += in.key.is_special() ? "special " + std::to_string(in.key.scan)
                                 : "char " + std::to_string(in.key.code);
        break;
      case KeyInput::Kind::press_only: s += "press"; break;
      case KeyInput::Kind::break_request: s += "break"; break;
      case KeyInput::Kind::pause_request: s += "pause"; break;
      case KeyInput::Kind::end_of_input: s += "end"; break;
      case KeyInput::Kind::unusable_char: s += "bell"; break;
    }
  }
  return "[" + s + "]";
}

std::string printable(std::string_view bytes) {
  std::string s;
  for (unsigned char b : bytes) {
    if (b == 0x1B) {
      s += "ESC ";
    } else if (b >= 0x21 && b < 0x7F) {
      s += static_cast<char>(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      s += buf;
    }
  }
  return s;
}

// Feeds all of `bytes` at time 0 (whole, or one byte per call) and lets the escape time run out.
std::vector<KeyInput> decode(std::string_view bytes, bool bytewise = false) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  if (bytewise) {
    for (char b : bytes) decoder.feed(std::string_view(&b, 1), 0ms, out);
  } else {
    decoder.feed(bytes, 0ms, out);
  }
  decoder.flush_expired(10s, out);
  return out;
}

struct Row {
  const char* family;
  std::string_view bytes;
  std::vector<KeyInput> expected;
};

const std::vector<Row> rows = {
    // xterm family: SS3 and CSI with the modifier parameter 1 + (Shift 1, Alt 2, Ctrl 4).
    {"xterm", ESC "OP"sv, {sp(59)}},
    {"xterm", ESC "OQ"sv, {sp(60)}},
    {"xterm", ESC "OR"sv, {sp(61)}},
    {"xterm", ESC "OS"sv, {sp(62)}},
    {"xterm", ESC "[15~"sv, {sp(63)}},
    {"xterm", ESC "[17~"sv, {sp(64)}},
    {"xterm", ESC "[18~"sv, {sp(65)}},
    {"xterm", ESC "[19~"sv, {sp(66)}},
    {"xterm", ESC "[20~"sv, {sp(67)}},
    {"xterm", ESC "[21~"sv, {sp(68)}},
    {"xterm", ESC "[23~"sv, {sp(133)}},
    {"xterm", ESC "[24~"sv, {sp(134)}},
    {"xterm", ESC "[1;2P"sv, {sp(84)}},
    {"xterm", ESC "[1;2Q"sv, {sp(85)}},
    {"xterm", ESC "[1;2R"sv, {sp(86)}},
    {"xterm", ESC "[1;2S"sv, {sp(87)}},
    {"xterm", ESC "[15;2~"sv, {sp(88)}},
    {"xterm", ESC "[21;2~"sv, {sp(93)}},
    {"xterm", ESC "[1;5P"sv, {sp(94)}},
    {"xterm", ESC "[1;5S"sv, {sp(97)}},
    {"xterm", ESC "[15;5~"sv, {sp(98)}},
    {"xterm", ESC "[21;5~"sv, {sp(103)}},
    {"xterm", ESC "[1;3P"sv, {sp(104)}},
    {"xterm", ESC "[21;3~"sv, {sp(113)}},
    {"xterm", ESC "[23;2~"sv, {sp(135)}},
    {"xterm", ESC "[24;2~"sv, {sp(136)}},
    {"xterm", ESC "[23;5~"sv, {sp(137)}},
    {"xterm", ESC "[24;5~"sv, {sp(138)}},
    {"xterm", ESC "[23;3~"sv, {sp(139)}},
    {"xterm", ESC "[24;3~"sv, {sp(140)}},
    {"xterm Ctrl+Shift+F1: Ctrl ranks over Shift", ESC "[1;6P"sv, {sp(94)}},
    {"xterm Ctrl+Alt+F1: Alt ranks over Ctrl", ESC "[1;7P"sv, {sp(104)}},
    {"xterm", ESC "[A"sv, {sp(72)}},
    {"xterm", ESC "[B"sv, {sp(80)}},
    {"xterm", ESC "[C"sv, {sp(77)}},
    {"xterm", ESC "[D"sv, {sp(75)}},
    {"xterm", ESC "[H"sv, {sp(71)}},
    {"xterm", ESC "[F"sv, {sp(79)}},
    {"xterm cursor mode", ESC "OA"sv, {sp(72)}},
    {"xterm cursor mode", ESC "OD"sv, {sp(75)}},
    {"xterm cursor mode", ESC "OH"sv, {sp(71)}},
    {"xterm cursor mode", ESC "OF"sv, {sp(79)}},
    {"xterm", ESC "[5~"sv, {sp(73)}},
    {"xterm", ESC "[6~"sv, {sp(81)}},
    {"xterm", ESC "[2~"sv, {sp(82)}},
    {"xterm", ESC "[3~"sv, {sp(83)}},
    {"xterm", ESC "[1;5D"sv, {sp(115)}},
    {"xterm", ESC "[1;5C"sv, {sp(116)}},
    {"xterm", ESC "[1;5F"sv, {sp(117)}},
    {"xterm", ESC "[1;5H"sv, {sp(119)}},
    {"xterm", ESC "[6;5~"sv, {sp(118)}},
    {"xterm", ESC "[5;5~"sv, {sp(132)}},
    {"xterm Shift+Up is Up", ESC "[1;2A"sv, {sp(72)}},
    {"xterm Ctrl+Up is no known key", ESC "[1;5A"sv, {}},
    {"xterm Alt+Left is no known key", ESC "[1;3D"sv, {}},
    {"xterm Ctrl+Del is no known key", ESC "[3;5~"sv, {}},
    {"xterm", ESC "[Z"sv, {sp(15)}},
    {"xterm keypad 5", ESC "[E"sv, {}},
    {"xterm keypad 5", ESC "OE"sv, {}},
    {"xterm Alt prefix", ESC "a"sv, {sp(30)}},
    {"xterm Alt prefix, capital", ESC "A"sv, {sp(30)}},
    {"xterm Alt prefix", ESC "q"sv, {sp(16)}},
    {"xterm Alt prefix", ESC "p"sv, {sp(25)}},
    {"xterm Alt prefix", ESC "l"sv, {sp(38)}},
    {"xterm Alt prefix", ESC "z"sv, {sp(44)}},
    {"xterm Alt prefix", ESC "M"sv, {sp(50)}},
    {"xterm Alt prefix", ESC "1"sv, {sp(120)}},
    {"xterm Alt prefix", ESC "9"sv, {sp(128)}},
    {"xterm Alt prefix", ESC "0"sv, {sp(129)}},
    {"xterm Alt prefix", ESC "-"sv, {sp(130)}},
    {"xterm Alt prefix", ESC "="sv, {sp(131)}},
    {"xterm Alt prefix, Alt+Shift+1", ESC "!"sv, {sp(120)}},
    {"xterm Alt+O alone", ESC "O"sv, {sp(24)}},
    {"xterm Alt+[ is no known key", ESC "["sv, {}},
    {"xterm Alt+;", ESC ";"sv, {}},
    {"xterm Alt+Enter", ESC "\r"sv, {}},
    {"xterm Alt+Backspace", ESC "\x7f"sv, {}},
    {"xterm Alt+Esc", ESC ESC ""sv, {}},
    {"xterm lone Esc", ESC ""sv, {ch(27)}},
    {"xterm Esc twice is Alt+Esc, then Esc", ESC ESC ESC ""sv, {ch(27)}},
    {"xterm unknown sequence dropped whole", ESC "[99~a"sv, {ch('a')}},
    {"xterm unknown private sequence", ESC "[?1;2xb"sv, {ch('b')}},
    {"xterm unknown final", ESC "[1;5Xc"sv, {ch('c')}},
    {"xterm focus report", ESC "[I" ESC "[O"sv, {}},
    {"xterm parameter after intermediate", ESC "[1 2~d"sv, {ch('d')}},
    {"xterm sequence cut short by a control byte", ESC "[1;2\rx"sv, {ch(13), ch('x')}},
    {"xterm sequence cut short by ESC", ESC "[1;" ESC "[B"sv, {sp(80)}},
    {"xterm window report", ESC "[8;25;80t"sv, {}},

    // VTE, tmux, Windows terminals and other members of the xterm family.
    {"tmux", ESC "[1~"sv, {sp(71)}},
    {"tmux", ESC "[4~"sv, {sp(79)}},
    {"kitty legacy F3", ESC "[13~"sv, {sp(61)}},
    {"kitty legacy Shift+F3", ESC "[13;2~"sv, {sp(86)}},
    {"st Delete, or F1 with the kitty protocol", ESC "[P"sv, {sp(83)}},
    {"kitty legacy F4", ESC "[S"sv, {sp(62)}},
    {"modifyOtherKeys Ctrl+A", ESC "[27;5;97~"sv, {ch(1)}},
    {"modifyOtherKeys Ctrl+Shift+A", ESC "[27;6;65~"sv, {ch(1)}},
    {"modifyOtherKeys Ctrl+C", ESC "[27;5;99~"sv, {brk}},
    {"modifyOtherKeys Alt+A", ESC "[27;3;97~"sv, {sp(30)}},
    {"modifyOtherKeys Alt+Tab", ESC "[27;3;9~"sv, {}},
    {"modifyOtherKeys Shift+Tab", ESC "[27;2;9~"sv, {sp(15)}},
    {"modifyOtherKeys Ctrl+Enter", ESC "[27;5;13~"sv, {ch(10)}},
    {"modifyOtherKeys Ctrl+Backspace", ESC "[27;5;127~"sv, {ch(127)}},
    {"formatOtherKeys Ctrl+A", ESC "[97;5u"sv, {ch(1)}},

    // rxvt.
    {"rxvt", ESC "[11~"sv, {sp(59)}},
    {"rxvt", ESC "[12~"sv, {sp(60)}},
    {"rxvt", ESC "[13~"sv, {sp(61)}},
    {"rxvt", ESC "[14~"sv, {sp(62)}},
    {"rxvt", ESC "[7~"sv, {sp(71)}},
    {"rxvt", ESC "[8~"sv, {sp(79)}},
    {"rxvt Shift+F1 is F11", ESC "[23~"sv, {sp(133)}},
    {"rxvt Shift+F3", ESC "[25~"sv, {sp(86)}},
    {"rxvt Shift+F4", ESC "[26~"sv, {sp(87)}},
    {"rxvt Shift+F5", ESC "[28~"sv, {sp(88)}},
    {"rxvt Shift+F6", ESC "[29~"sv, {sp(89)}},
    {"rxvt Shift+F7", ESC "[31~"sv, {sp(90)}},
    {"rxvt Shift+F8", ESC "[32~"sv, {sp(91)}},
    {"rxvt Shift+F9", ESC "[33~"sv, {sp(92)}},
    {"rxvt Shift+F10", ESC "[34~"sv, {sp(93)}},
    {"rxvt Ctrl+F1", ESC "[11^"sv, {sp(94)}},
    {"rxvt Ctrl+F10", ESC "[21^"sv, {sp(103)}},
    {"rxvt Ctrl+F11", ESC "[23^"sv, {sp(137)}},
    {"rxvt Ctrl+F12", ESC "[24^"sv, {sp(138)}},
    {"rxvt Ctrl+Shift+F3", ESC "[25^"sv, {sp(96)}},
    {"rxvt Shift+F11", ESC "[23$"sv, {sp(135)}},
    {"rxvt Shift+F12", ESC "[24$"sv, {sp(136)}},
    {"rxvt Shift+Ins", ESC "[2$"sv, {sp(82)}},
    {"rxvt Ctrl+Home", ESC "[7^"sv, {sp(119)}},
    {"rxvt Ctrl+End", ESC "[8^"sv, {sp(117)}},
    {"rxvt Ctrl+PgDn", ESC "[6^"sv, {sp(118)}},
    {"rxvt Ctrl+PgUp", ESC "[5^"sv, {sp(132)}},
    {"rxvt Ctrl+Shift+PgUp", ESC "[5@"sv, {sp(132)}},
    {"rxvt Ctrl+Shift+Ins", ESC "[2@"sv, {}},
    {"rxvt Ctrl+Left", ESC "Od"sv, {sp(115)}},
    {"rxvt Ctrl+Right", ESC "Oc"sv, {sp(116)}},
    {"rxvt Ctrl+Up", ESC "Oa"sv, {}},
    {"rxvt Shift+Up", ESC "[a"sv, {sp(72)}},
    {"rxvt Shift+Left", ESC "[d"sv, {sp(75)}},
    {"rxvt Alt+F1", ESC ESC "[11~"sv, {sp(104)}},
    {"rxvt Alt+F11", ESC ESC "[23~"sv, {sp(139)}},
    {"rxvt Alt+Up", ESC ESC "[A"sv, {}},
    {"rxvt keypad Enter", ESC "OM"sv, {ch(13)}},
    {"rxvt keypad 0", ESC "Op"sv, {ch('0')}},
    {"rxvt keypad 9", ESC "Oy"sv, {ch('9')}},
    {"rxvt keypad +", ESC "Ok"sv, {ch('+')}},
    {"old xterm SS3 with modifier", ESC "O5P"sv, {sp(94)}},

    // Linux console.
    {"Linux", ESC "[[A"sv, {sp(59)}},
    {"Linux", ESC "[[B"sv, {sp(60)}},
    {"Linux", ESC "[[C"sv, {sp(61)}},
    {"Linux", ESC "[[D"sv, {sp(62)}},
    {"Linux", ESC "[[E"sv, {sp(63)}},
    {"Linux keypad 5", ESC "[G"sv, {}},
    {"Linux unknown", ESC "[[Zx"sv, {ch('x')}},
    {"Linux cut short", ESC "[[\r"sv, {ch(13)}},

    // Character keys.
    {"bytes", "a"sv, {ch('a')}},
    {"bytes", " ~"sv, {ch(' '), ch('~')}},
    {"bytes", "\x01"sv, {ch(1)}},
    {"bytes", "\x1a"sv, {ch(26)}},
    {"bytes", "\x1c\x1d\x1e\x1f"sv, {ch(28), ch(29), ch(30), ch(31)}},
    {"bytes Enter", "\r"sv, {ch(13)}},
    {"bytes Ctrl+J", "\n"sv, {ch(10)}},
    {"bytes Tab", "\t"sv, {ch(9)}},
    {"bytes Backspace", "\x7f"sv, {ch(8)}},
    {"bytes Ctrl+H", "\x08"sv, {ch(8)}},
    {"bytes interrupt character", "\x03"sv, {brk}},
    {"bytes Ctrl+Alt+C", ESC "\x03"sv, {brk}},
    {"bytes Ctrl+2", "\0"sv, {sp(3)}},

    // kitty keyboard protocol, flags 1 | 8 | 16.
    {"kitty text", ESC "[97;;97u"sv, {ch('a')}},
    {"kitty text", ESC "[97;2;65u"sv, {ch('A')}},
    {"kitty text, two code points", ESC "[97;;97:98u"sv, {ch('a'), ch('b')}},
    {"kitty text, accented", ESC "[101;;233u"sv, {ch(0x82)}},
    {"kitty text, unmappable, rings the bell", ESC "[20320;;20320u"sv, {bell}},
    {"kitty no text", ESC "[97u"sv, {ch('a')}},
    {"kitty empty text field", ESC "[97;1;u"sv, {ch('a')}},
    {"kitty keypad with empty text field", ESC "[57401;1;u"sv, {ch('2')}},
    {"kitty no text, Shift", ESC "[97;2u"sv, {ch('A')}},
    {"kitty no text, Caps Lock", ESC "[97;65u"sv, {ch('A')}},
    {"kitty no text, Shift+1", ESC "[49;2u"sv, {ch('!')}},
    {"kitty no text, shifted key given", ESC "[39:34;2u"sv, {ch('"')}},
    {"kitty no text, non-ASCII key", ESC "[246u"sv, {ch(0x94)}},
    {"kitty Ctrl+A", ESC "[97;5u"sv, {ch(1)}},
    {"kitty Ctrl+Shift+A", ESC "[97;6u"sv, {ch(1)}},
    {"kitty Ctrl+C", ESC "[99;5u"sv, {brk}},
    {"kitty Ctrl+[", ESC "[91;5u"sv, {ch(27)}},
    {"kitty Ctrl+2", ESC "[50;5u"sv, {sp(3)}},
    {"kitty Ctrl+Space", ESC "[32;5u"sv, {ch(' ')}},
    {"kitty Ctrl+minus", ESC "[45;5u"sv, {ch(31)}},
    {"kitty Ctrl+6", ESC "[54;5u"sv, {ch(30)}},
    {"kitty Ctrl+1", ESC "[49;5u"sv, {}},
    {"kitty Alt+A", ESC "[97;3u"sv, {sp(30)}},
    {"kitty Alt+Shift+A", ESC "[97;4u"sv, {sp(30)}},
    {"kitty Alt+1", ESC "[49;3u"sv, {sp(120)}},
    {"kitty Alt+=", ESC "[61;3u"sv, {sp(131)}},
    {"kitty Ctrl+Alt+A", ESC "[97;7u"sv, {}},
    {"kitty Esc", ESC "[27u"sv, {ch(27)}},
    {"kitty Alt+Esc", ESC "[27;3u"sv, {}},
    {"kitty Enter", ESC "[13u"sv, {ch(13)}},
    {"kitty Ctrl+Enter", ESC "[13;5u"sv, {ch(10)}},
    {"kitty Alt+Enter", ESC "[13;3u"sv, {}},
    {"kitty Tab", ESC "[9u"sv, {ch(9)}},
    {"kitty Shift+Tab", ESC "[9;2u"sv, {sp(15)}},
    {"kitty Ctrl+Tab", ESC "[9;5u"sv, {}},
    {"kitty Backspace", ESC "[127u"sv, {ch(8)}},
    {"kitty Ctrl+Backspace", ESC "[127;5u"sv, {ch(127)}},
    {"kitty Alt+Backspace", ESC "[127;3u"sv, {}},
    {"kitty Left Shift", ESC "[57441;2u"sv, {press}},
    {"kitty Left Ctrl", ESC "[57442;5u"sv, {press}},
    {"kitty Left Alt", ESC "[57443;3u"sv, {press}},
    {"kitty Right Shift", ESC "[57447;2u"sv, {press}},
    {"kitty Caps Lock", ESC "[57358u"sv, {press}},
    {"kitty Scroll Lock", ESC "[57359u"sv, {press}},
    {"kitty Num Lock", ESC "[57360u"sv, {press}},
    {"kitty Ctrl+NumLock", ESC "[57360;5u"sv, {pause}},
    {"kitty PrintScreen", ESC "[57361u"sv, {press}},
    {"kitty Ctrl+PrtSc", ESC "[57361;5u"sv, {sp(114)}},
    {"kitty Pause", ESC "[57362u"sv, {pause}},
    {"kitty Ctrl+Break", ESC "[57362;5u"sv, {brk}},
    {"kitty release", ESC "[97;1:3u"sv, {}},
    {"kitty Shift release", ESC "[57441;2:3u"sv, {}},
    {"kitty repeat", ESC "[97;1:2;97u"sv, {ch('a')}},
    {"kitty arrow release", ESC "[1;1:3A"sv, {}},
    {"kitty Ctrl+Left press", ESC "[1;5:1D"sv, {sp(115)}},
    {"kitty keypad 0", ESC "[57399u"sv, {ch('0')}},
    {"kitty keypad 1 with Num Lock", ESC "[57400;129;49u"sv, {ch('1')}},
    {"kitty keypad *", ESC "[57411u"sv, {ch('*')}},
    {"kitty keypad Enter", ESC "[57414u"sv, {ch(13)}},
    {"kitty keypad Left", ESC "[57417u"sv, {sp(75)}},
    {"kitty keypad Ctrl+Left", ESC "[57417;5u"sv, {sp(115)}},
    {"kitty keypad Ctrl+Home", ESC "[57423;5u"sv, {sp(119)}},
    {"kitty keypad Del", ESC "[57426u"sv, {sp(83)}},
    {"kitty keypad centre", ESC "[57427u"sv, {}},
    {"kitty F13", ESC "[57376u"sv, {}},

    // Bracketed paste.
    {"paste", ESC "[200~ab" ESC "[201~"sv, {ch('a'), ch('b')}},
    {"paste line ends",
     ESC "[200~a\r\nb\nc\rd" ESC "[201~"sv,
     {ch('a'), ch(13), ch('b'), ch(13), ch('c'), ch(13), ch('d')}},
    {"paste CR CR LF", ESC "[200~\r\r\n" ESC "[201~"sv, {ch(13), ch(13)}},
    {"paste controls and ESC are text, not keys",
     ESC "[200~" ESC "[A\x03\x7f\x00\t" ESC "[201~"sv,
     {ch('['), ch('A'), ch(9)}},
    {"paste UTF-8, then keys again", ESC "[200~\xc3\xa9" ESC "[201~" ESC "[A"sv,
     {ch(0x82), sp(72)}},
    {"paste almost an end marker", ESC "[200~" ESC "[201x" ESC "[201~"sv,
     {ch('['), ch('2'), ch('0'), ch('1'), ch('x')}},
    {"stray paste end", ESC "[201~x"sv, {ch('x')}},

    // Door programs: the byte 0 and a scan code.
    {"door F1", "\0\x3b"sv, {sp(59)}},
    {"door Up", "\0\x48"sv, {sp(72)}},
    {"door Ctrl+PgUp", "\0\x84"sv, {sp(132)}},
    {"door Ctrl+2", "\0\x03"sv, {sp(3)}},
    {"door Alt+Backspace is no known key", "\0\x0e"sv, {}},
    {"door two Ctrl+2", "\0\0"sv, {sp(3), sp(3)}},
    {"door Ctrl+2 then a sequence", "\0" ESC "[A"sv, {sp(3), sp(72)}},

    // UTF-8.
    {"UTF-8", "\xc3\xa9"sv, {ch(0x82)}},
    {"UTF-8", "\xe2\x96\x91"sv, {ch(0xB0)}},
    {"UTF-8 no-break space", "\xc2\xa0"sv, {ch(0xFF)}},
    {"UTF-8 smiling face", "\xe2\x98\xba"sv, {ch(1)}},
    {"UTF-8 unmappable rings the bell", "\xe2\x82\xac" "x"sv, {bell, ch('x')}},
    {"UTF-8 emoji rings the bell", "\xf0\x9f\x98\x80"sv, {bell}},
    {"UTF-8 C1 control", "\xc2\x9b" "x"sv, {ch('x')}},
    {"UTF-8 lead byte then ASCII", "\xc3x"sv, {ch('x')}},
    {"UTF-8 stray continuation", "\x80x"sv, {ch('x')}},
    {"UTF-8 overlong", "\xc0\xaf" "x"sv, {ch('x')}},
    {"UTF-8 overlong 3-byte", "\xe0\x80\xaf" "x"sv, {ch('x')}},
    {"UTF-8 surrogate", "\xed\xa0\x80" "x"sv, {ch('x')}},
    {"UTF-8 past U+10FFFF", "\xf4\x90\x80\x80" "x"sv, {ch('x')}},
    {"UTF-8 truncated at the end", "\xe2\x96"sv, {}},
    {"UTF-8 Alt+e-acute", ESC "\xc3\xa9" "x"sv, {ch('x')}},
};

TEST(KeyDecoder, TableOfTerminalSequences) {
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.family) + ": " + printable(row.bytes));
    EXPECT_EQ(describe(decode(row.bytes)), describe(row.expected)) << "fed whole";
    EXPECT_EQ(describe(decode(row.bytes, true)), describe(row.expected)) << "fed byte by byte";
  }
}

// Every key capability of the terminfo entries of xterm, rxvt-unicode, st, GNU screen, tmux, the
// Linux console and kitty reaches the line editor as the PC key it stands for.
TEST(KeyDecoder, EveryKeyOfTheTerminfoEntriesIsItsPcKey) {
  std::ifstream in(std::string(TALVIK_SOURCE_DIR) + "/tests/fixtures/terminal_keys.tsv");
  ASSERT_TRUE(in) << "tests/fixtures/terminal_keys.tsv is missing";
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (std::size_t at = 0;;) {
      const auto tab = line.find('\t', at);
      f.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    ASSERT_EQ(f.size(), 4u) << line;
    std::string bytes;
    for (std::size_t i = 0; i < f[2].size(); ++i) {
      if (f[2][i] == '\\' && f[2][i + 1] == 'e') {
        bytes += '\x1b';
        ++i;
      } else if (f[2][i] == '\\' && f[2][i + 1] == 'x') {
        bytes += static_cast<char>(std::stoi(f[2].substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        bytes += f[2][i];
      }
    }
    std::vector<KeyInput> expected;
    if (f[3].starts_with("special ")) expected.push_back(sp(std::stoi(f[3].substr(8))));
    if (f[3].starts_with("char ")) expected.push_back(ch(std::stoi(f[3].substr(5))));
    EXPECT_EQ(describe(decode(bytes)), describe(expected))
        << f[0] << " " << f[1] << " = " << printable(bytes);
    ++checked;
  }
  EXPECT_GT(checked, 600);
}

TEST(KeyDecoder, CsiPIsF1OnlyUnderTheKittyProtocol) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.feed(ESC "[P", 0ms, out);
  decoder.feed(ESC "[?0u" ESC "[?62c", 0ms, out);  // the kitty query answered: flags are pushed
  decoder.feed(ESC "[P" ESC "[1;2P", 0ms, out);
  EXPECT_EQ(describe(out), describe({sp(83), sp(59), sp(84)}));
}

TEST(KeyDecoder, RowsRunTogetherDecodeAsTheirConcatenation) {
  // Every row but those that end incomplete (resolved only by the time-out) can follow any
  // other without changing either.
  std::string stream;
  std::vector<KeyInput> expected;
  for (const Row& row : rows) {
    KeyDecoder probe;
    std::vector<KeyInput> ignored;
    probe.feed(row.bytes, 0ms, ignored);
    if (probe.pending_deadline()) continue;
    stream += row.bytes;
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
  }
  EXPECT_EQ(describe(decode(stream)), describe(expected));
}

TEST(KeyDecoder, EraseCharacterIsBackspace) {
  KeyDecoder decoder(KeyDecoder::Options{.erase_char = 0x17});
  std::vector<KeyInput> out;
  decoder.feed("\x17\x7f\x08\x16", 0ms, out);
  EXPECT_EQ(describe(out), describe({ch(8), ch(8), ch(8), ch(0x16)}));
}

// --- Time --------------------------------------------------------------------------------------

class KeyDecoderTime : public ::testing::Test {
 protected:
  std::string at(std::string_view bytes, Time now) {
    out_.clear();
    decoder_.feed(bytes, now, out_);
    return describe(out_);
  }
  std::string flush(Time now) {
    out_.clear();
    decoder_.flush_expired(now, out_);
    return describe(out_);
  }
  KeyDecoder decoder_;  // escape time 50 ms
  std::vector<KeyInput> out_;
};

TEST_F(KeyDecoderTime, LoneEscapeAfterTimeout) {
  EXPECT_EQ(decoder_.pending_deadline(), std::nullopt);
  EXPECT_EQ(at(ESC, 1000ms), "[]");
  EXPECT_EQ(decoder_.pending_deadline(), Time(1050ms));
  EXPECT_EQ(flush(1049ms), "[]");
  EXPECT_EQ(flush(1050ms), describe({ch(27)}));
  EXPECT_EQ(decoder_.pending_deadline(), std::nullopt);
  EXPECT_EQ(flush(5000ms), "[]");
}

TEST_F(KeyDecoderTime, SequenceCompletedJustInsideEscapeTime) {
  EXPECT_EQ(at(ESC, 0ms), "[]");
  EXPECT_EQ(at("[A", 49ms), describe({sp(72)}));
  EXPECT_EQ(decoder_.pending_deadline(), std::nullopt);
}

TEST_F(KeyDecoderTime, BytesAfterEscapeTimeAreKeysOfTheirOwn) {
  EXPECT_EQ(at(ESC, 0ms), "[]");
  EXPECT_EQ(at("[A", 50ms), describe({ch(27), ch('['), ch('A')}));
}

TEST_F(KeyDecoderTime, AltPrefixOnlyWithinEscapeTime) {
  EXPECT_EQ(at(ESC, 0ms), "[]");
  EXPECT_EQ(at("x", 49ms), describe({sp(45)}));
  EXPECT_EQ(at(ESC, 100ms), "[]");
  EXPECT_EQ(at("x", 150ms), describe({ch(27), ch('x')}));
}

TEST_F(KeyDecoderTime, EachByteRestartsTheEscapeTime) {
  EXPECT_EQ(at(ESC "[", 0ms), "[]");
  EXPECT_EQ(at("1", 40ms), "[]");
  EXPECT_EQ(at(";5", 80ms), "[]");
  EXPECT_EQ(decoder_.pending_deadline(), Time(130ms));
  EXPECT_EQ(at("D", 120ms), describe({sp(115)}));
}

TEST_F(KeyDecoderTime, IncompleteSequenceTimesOutWithoutLeakingBytes) {
  EXPECT_EQ(at(ESC "[1;5", 0ms), "[]");
  EXPECT_EQ(flush(50ms), "[]");
  EXPECT_EQ(decoder_.buffered(), 0u);
  EXPECT_EQ(at("D", 60ms), describe({ch('D')}));
}

TEST_F(KeyDecoderTime, CompleteSequencesNeverWait) {
  EXPECT_EQ(at(ESC "[A" ESC "OP" "a", 0ms), describe({sp(72), sp(59), ch('a')}));
  EXPECT_EQ(decoder_.pending_deadline(), std::nullopt);
}

TEST_F(KeyDecoderTime, DoorKeyOnlyWithinEscapeTime) {
  EXPECT_EQ(at(std::string_view("\0", 1), 0ms), "[]");
  EXPECT_EQ(at("\x3b", 49ms), describe({sp(59)}));
  EXPECT_EQ(at(std::string_view("\0", 1), 100ms), "[]");
  EXPECT_EQ(at("\x3b", 150ms), describe({sp(3), ch(';')}));
  EXPECT_EQ(at(std::string_view("\0", 1), 200ms), "[]");
  EXPECT_EQ(flush(249ms), "[]");
  EXPECT_EQ(flush(250ms), describe({sp(3)}));
}

TEST_F(KeyDecoderTime, HalfACharacterWaitsForItsRest) {
  EXPECT_EQ(at("\xc3", 0ms), "[]");
  EXPECT_EQ(at("\xa9", 49ms), describe({ch(0x82)}));
  EXPECT_EQ(at("\xc3", 100ms), "[]");
  EXPECT_EQ(at("\xa9" "a", 150ms), describe({ch('a')}));
}

TEST_F(KeyDecoderTime, SilentPasteEndsAfterPasteTime) {
  EXPECT_EQ(at(ESC "[200~ab", 0ms), describe({ch('a'), ch('b')}));
  EXPECT_TRUE(decoder_.in_paste());
  EXPECT_EQ(decoder_.pending_deadline(), Time(1s));
  EXPECT_EQ(flush(999ms), "[]");
  EXPECT_TRUE(decoder_.in_paste());
  EXPECT_EQ(at("c", 999ms), describe({ch('c')}));
  EXPECT_EQ(flush(1998ms), "[]");
  EXPECT_TRUE(decoder_.in_paste());
  EXPECT_EQ(flush(1999ms), "[]");
  EXPECT_FALSE(decoder_.in_paste());
  EXPECT_EQ(decoder_.pending_deadline(), std::nullopt);
  EXPECT_EQ(at(ESC "[A", 2000ms), describe({sp(72)}));
}

TEST_F(KeyDecoderTime, PasteEndMarkerMayStraddleFeeds) {
  EXPECT_EQ(at(ESC "[200~a" ESC "[20", 0ms), describe({ch('a')}));
  EXPECT_EQ(at("1~" ESC "[B", 10ms), describe({sp(80)}));
  EXPECT_FALSE(decoder_.in_paste());
}

// --- Replies to the start-up queries -----------------------------------------------------------

TEST(KeyDecoderReplies, TakenOutOfTheKeyStream) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.expect_cursor_report();
  decoder.feed("a" ESC "[?25u" ESC "[?2026;2$y" ESC "[12;40R" ESC "[?62;22c" "b", 0ms, out);
  EXPECT_EQ(describe(out), describe({ch('a'), ch('b')}));
  const auto& r = decoder.replies();
  EXPECT_TRUE(r.primary_attributes_seen);
  EXPECT_EQ(r.kitty_flags, 25);
  EXPECT_EQ(r.synchronized_output_mode, 2);
  EXPECT_EQ(r.cursor_position, (std::pair{12, 40}));
}

TEST(KeyDecoderReplies, ModesAndTheCursorShapeAsTheTerminalReportsThem) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.expect_status_report();
  // Split anywhere, with a key typed before and after.
  const std::string replies = "a" ESC "[?1036;1$y" ESC "[?2004;2$y" ESC "[?25;1$y" ESC
                              "P1$r4 q" ESC "\\" ESC "[?64;1c" "b";
  for (char c : replies) decoder.feed(std::string_view(&c, 1), 0ms, out);
  EXPECT_EQ(describe(out), describe({ch('a'), ch('b')}));
  const auto& r = decoder.replies();
  EXPECT_EQ(r.private_modes, (std::map<int, int>{{25, 1}, {1036, 1}, {2004, 2}}));
  EXPECT_EQ(r.cursor_style, 4);
  // Once the primary attributes have come no status string is expected: ESC P is Alt+P.
  out.clear();
  decoder.feed(ESC "P", 0ms, out);
  decoder.flush_expired(1s, out);
  EXPECT_EQ(describe(out), describe({sp(25)}));
  // A status string that says the request was not understood gives no shape.
  KeyDecoder other;
  other.expect_status_report();
  out.clear();
  other.feed(ESC "P0$r" ESC "\\" ESC "[?1;2c", 0ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(other.replies().cursor_style, std::nullopt);
}

// The palette's colours as OSC 4 reports them, ended by ST or BEL, split anywhere, keys typed
// around them; a report whose colour is not a colour's name is dropped, not kept to be sent
// back. Once the primary attributes have come, ESC ] is Alt+] (no key of the PC) again.
TEST(KeyDecoderReplies, PaletteAsTheTerminalReportsIt) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.expect_palette_reports();
  const std::string replies = "a" ESC "]4;0;rgb:0000/0000/0000" ESC "\\" ESC
                              "]4;15;rgb:ffff/ffff/ffff\a" ESC "]4;3;#cdcd00" ESC "\\" ESC
                              "]4;4;rgb:00/00/ee" ESC "[31m" ESC "\\" ESC "]4;16;rgb:1/2/3" ESC
                              "\\" ESC "]4;5;?" ESC "\\" ESC "[>83;40900;0c" ESC "[?1;2c" "b";
  for (char c : replies) decoder.feed(std::string_view(&c, 1), 0ms, out);
  EXPECT_EQ(describe(out), describe({ch('a'), ch('b')}));
  const auto& r = decoder.replies();
  EXPECT_EQ(r.palette[0], "rgb:0000/0000/0000");
  EXPECT_EQ(r.palette[15], "rgb:ffff/ffff/ffff");
  EXPECT_EQ(r.palette[3], "#cdcd00");
  EXPECT_EQ(r.palette[4], "") << "an escape inside the colour";
  EXPECT_EQ(r.palette[5], "") << "a question is no colour";
  EXPECT_EQ(r.terminal_kind, 83);
  out.clear();
  decoder.feed(ESC "]4;1;rgb:1/2/3" ESC "\\", 0ms, out);
  EXPECT_EQ(r.palette[1], "") << "after the primary attributes nothing more is a report";

  KeyDecoder unasked;
  out.clear();
  unasked.feed(ESC "]4;1;rgb:1/2/3" ESC "\\", 0ms, out);
  EXPECT_EQ(unasked.replies().palette[1], "");
}

TEST(KeyDecoderReplies, NothingBeforeTheyArrive) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.feed(ESC "[?1049;1$y" ESC "[>1;4000;29c", 0ms, out);
  EXPECT_TRUE(out.empty());
  const auto& r = decoder.replies();
  EXPECT_FALSE(r.primary_attributes_seen);
  EXPECT_EQ(r.kitty_flags, std::nullopt);
  EXPECT_EQ(r.synchronized_output_mode, std::nullopt);
  EXPECT_EQ(r.cursor_position, std::nullopt);
}

TEST(KeyDecoderReplies, SplitAcrossFeeds) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.feed(ESC "[?0", 0ms, out);
  decoder.feed("u" ESC "[?20", 1ms, out);
  decoder.feed("26;0$", 2ms, out);
  decoder.feed("y" ESC "[?6", 3ms, out);
  decoder.feed("4;1c", 4ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.replies().kitty_flags, 0);
  EXPECT_EQ(decoder.replies().synchronized_output_mode, 0);
  EXPECT_TRUE(decoder.replies().primary_attributes_seen);
}

TEST(KeyDecoderReplies, CursorReportOnlyWhileOneIsExpected) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.feed(ESC "[1;2R", 0ms, out);
  EXPECT_EQ(describe(out), describe({sp(86)}));  // Shift+F3
  EXPECT_EQ(decoder.replies().cursor_position, std::nullopt);

  out.clear();
  decoder.expect_cursor_report();
  decoder.feed(ESC "[1;2R" ESC "[1;2R" ESC "[7;9R", 0ms, out);
  EXPECT_EQ(describe(out), describe({sp(86)}));
  EXPECT_EQ(decoder.replies().cursor_position, (std::pair{1, 2}));

  out.clear();
  decoder.expect_cursor_report();
  decoder.feed(ESC "[?5;6R", 0ms, out);  // the private form
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.replies().cursor_position, (std::pair{5, 6}));
}

TEST(KeyDecoderReplies, StatusRequestsAreCountedNeverKeys) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  // Whole, split, between keys; the private form, another number and a modifier are not it.
  decoder.feed("a" ESC "[5n" ESC "[", 0ms, out);
  decoder.feed("5n" "b", 1ms, out);
  EXPECT_EQ(describe(out), describe({ch('a'), ch('b')}));
  EXPECT_EQ(decoder.take_status_requests(), 2);
  EXPECT_EQ(decoder.take_status_requests(), 0);
  out.clear();
  decoder.feed(ESC "[?5n" ESC "[6n" ESC "[5;1n" ESC "[0n", 0ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.take_status_requests(), 0);
}

// --- Bounds and random input -------------------------------------------------------------------

TEST(KeyDecoder, OverlongSequenceIsDroppedToItsFinalByte) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  std::string seq = ESC "[";
  for (int i = 0; i < 200; ++i) seq += "1;";
  seq += "2u";
  for (char b : seq) {
    decoder.feed(std::string_view(&b, 1), 0ms, out);
    ASSERT_LE(decoder.buffered(), KeyDecoder::max_sequence);
  }
  decoder.feed("x" ESC "[A", 0ms, out);
  EXPECT_EQ(describe(out), describe({ch('x'), sp(72)}));
}

TEST(KeyDecoder, OverlongSequenceWithoutEndIsDroppedAtTimeout) {
  KeyDecoder decoder;
  std::vector<KeyInput> out;
  decoder.feed(ESC "[" + std::string(500, '5'), 0ms, out);
  EXPECT_LE(decoder.buffered(), KeyDecoder::max_sequence);
  ASSERT_TRUE(decoder.pending_deadline());
  decoder.flush_expired(50ms, out);
  EXPECT_EQ(decoder.pending_deadline(), std::nullopt);
  decoder.feed("55", 60ms, out);
  EXPECT_EQ(describe(out), describe({ch('5'), ch('5')}));
}

bool allowed(const KeyInput& in) {
  switch (in.kind) {
    case KeyInput::Kind::key:
      return in.key.is_special() ? is_known_special_key(in.key.scan) : in.key.scan == 0;
    case KeyInput::Kind::press_only:
    case KeyInput::Kind::break_request:
    case KeyInput::Kind::pause_request:
    case KeyInput::Kind::unusable_char:
      return in.key == KeyEvent{};
    case KeyInput::Kind::end_of_input:
      return false;
  }
  return false;
}

TEST(KeyDecoder, RandomStreamsDecodeToAllowedInputsOnly) {
  // Bytes weighted towards the ones that build sequences, so that most streams hold some.
  static constexpr std::string_view alphabet =
      "\x1b\x1b\x1b\x1b[[[[OO;;;::~~$^@uuRc?>0123456789"
      "ABCDEFHPQSZabcdy\r\n\t\x7f\x08\x03\x01 xq\xc3\xa9\xe2\x96\x91\x80\xff";
  std::mt19937 rng(20261223);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() + 7);
  std::uniform_int_distribution<int> length(0, 48), chunk(1, 8), gap_ms(0, 80), any_byte(0, 255);
  std::vector<KeyInput> out;
  std::array<long, 2> seen{};  // special keys, everything else
  for (int stream = 0; stream < 300'000; ++stream) {
    std::string bytes;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
      std::size_t k = pick(rng);
      if (k < alphabet.size()) {
        bytes += alphabet[k];
      } else if (k == alphabet.size()) {
        bytes += '\0';
      } else {
        bytes += static_cast<char>(any_byte(rng));
      }
    }
    if (stream % 97 == 0) bytes = ESC "[200~" + bytes;
    KeyDecoder decoder;
    if (stream % 3 == 0) decoder.expect_cursor_report();
    Time now{};
    out.clear();
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t take = std::min<std::size_t>(chunk(rng), bytes.size() - at);
      now += std::chrono::milliseconds(gap_ms(rng));
      if (gap_ms(rng) < 10) decoder.flush_expired(now, out);
      decoder.feed(std::string_view(bytes).substr(at, take), now, out);
      at += take;
      ASSERT_LE(decoder.buffered(), KeyDecoder::max_sequence) << printable(bytes);
    }
    decoder.flush_expired(now + 10s, out);
    ASSERT_EQ(decoder.pending_deadline(), std::nullopt) << printable(bytes);
    ASSERT_EQ(decoder.buffered(), 0u) << printable(bytes);
    for (const KeyInput& in : out) {
      ASSERT_TRUE(allowed(in)) << describe({in}) << " from " << printable(bytes);
      ++seen[in.key.is_special() ? 0 : 1];
    }
  }
  // The streams reach the sequences, not only the plain bytes.
  EXPECT_GT(seen[0], 100'000);
  EXPECT_GT(seen[1], 100'000);
}

}  // namespace
}  // namespace talvik
