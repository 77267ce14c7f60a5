// The key decoder: a few tables of {terminal key, PC key} rows and a small engine that, given
// the bytes held so far, answers one of three things: a complete key (or reply), the start of a
// longer sequence (wait for more, at most the escape time), or no match (drop the bytes).
#include "console/posix/key_decoder.hpp"

#include <algorithm>
#include <array>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "console/key_event.hpp"

namespace talvik {

namespace {

constexpr unsigned char esc = 0x1B;

// Modifier bits as xterm and the kitty protocol count them (the parameter is 1 + their sum).
// Super, hyper and meta have no PC counterpart and are ignored.
constexpr unsigned shift_bit = 1, alt_bit = 2, ctrl_bit = 4, caps_lock_bit = 64;

void emit_char(std::uint8_t c, std::vector<KeyInput>& out) {
  out.push_back(KeyInput::of(KeyEvent::character(c)));
}
void emit_special(std::uint8_t scan, std::vector<KeyInput>& out) {
  out.push_back(KeyInput::of(KeyEvent::special(scan)));
}
void emit(KeyInput::Kind kind, std::vector<KeyInput>& out) { out.push_back(KeyInput::of(kind)); }

// ---------------------------------------------------------------------------------------------
// The PC keys that terminals send as sequences, and their scan codes with each modifier. The
// keyboard services rank the modifiers Alt over Ctrl over Shift; 0 means the combination gives
// no key of the known list (Alt+Left, Ctrl+Up, Ctrl+Del), which is then not reported at all.

enum class PcKey : std::uint8_t {
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  home, up, page_up, left, right, end, down, page_down, insert, del,
  keypad_5,
};

struct KeyScans {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr std::array<KeyScans, 23> key_scans = {{
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {71, 71, 119, 0},      // Home
    {72, 72, 0, 0},        // Up
    {73, 73, 132, 0},      // PgUp
    {75, 75, 115, 0},      // Left
    {77, 77, 116, 0},      // Right
    {79, 79, 117, 0},      // End
    {80, 80, 0, 0},        // Down
    {81, 81, 118, 0},      // PgDn
    {82, 82, 0, 0},        // Ins
    {83, 83, 0, 0},        // Del
    {0, 0, 0, 0},          // the keypad's centre key
}};

void emit_pc_key(PcKey key, unsigned mods, std::vector<KeyInput>& out) {
  const KeyScans& k = key_scans[static_cast<std::size_t>(key)];
  std::uint8_t scan = (mods & alt_bit)    ? k.alt
                      : (mods & ctrl_bit)  ? k.ctrl
                      : (mods & shift_bit) ? k.shift
                                           : k.plain;
  if (scan != 0) emit_special(scan, out);
}

// CSI n ~ (xterm, VT220, rxvt, Linux console). rxvt and the Linux console send Shift+F1 and
// Shift+F2 as F11 and F12 (CSI 23~, 24~), and Shift+F3 to Shift+F10 as CSI 25~ to 34~.
struct TildeKey {
  int number;
  PcKey key;
  unsigned mods;
};
constexpr TildeKey tilde_keys[] = {
    {1, PcKey::home, 0},    {2, PcKey::insert, 0},  {3, PcKey::del, 0},
    {4, PcKey::end, 0},     {5, PcKey::page_up, 0}, {6, PcKey::page_down, 0},
    {7, PcKey::home, 0},    {8, PcKey::end, 0},  // rxvt
    {11, PcKey::f1, 0},     {12, PcKey::f2, 0},     {13, PcKey::f3, 0},
    {14, PcKey::f4, 0},     {15, PcKey::f5, 0},     {17, PcKey::f6, 0},
    {18, PcKey::f7, 0},     {19, PcKey::f8, 0},     {20, PcKey::f9, 0},
    {21, PcKey::f10, 0},    {23, PcKey::f11, 0},    {24, PcKey::f12, 0},
    {25, PcKey::f3, shift_bit}, {26, PcKey::f4, shift_bit}, {28, PcKey::f5, shift_bit},
    {29, PcKey::f6, shift_bit}, {31, PcKey::f7, shift_bit}, {32, PcKey::f8, shift_bit},
    {33, PcKey::f9, shift_bit}, {34, PcKey::f10, shift_bit},
};

// CSI [1;m] X and SS3 X with a letter as the final byte.
struct LetterKey {
  char final;
  PcKey key;
  unsigned mods;
};
constexpr LetterKey csi_letter_keys[] = {
    {'A', PcKey::up, 0},    {'B', PcKey::down, 0},     {'C', PcKey::right, 0},
    {'D', PcKey::left, 0},  {'H', PcKey::home, 0},     {'F', PcKey::end, 0},
    {'E', PcKey::keypad_5, 0}, {'G', PcKey::keypad_5, 0},  // G: the Linux console
    {'P', PcKey::f1, 0},    {'Q', PcKey::f2, 0},       {'R', PcKey::f3, 0},
    {'S', PcKey::f4, 0},
    // rxvt's Shift+arrows: CSI a to d
    {'a', PcKey::up, shift_bit},   {'b', PcKey::down, shift_bit},
    {'c', PcKey::right, shift_bit}, {'d', PcKey::left, shift_bit},
};
constexpr LetterKey ss3_letter_keys[] = {
    {'A', PcKey::up, 0},   {'B', PcKey::down, 0}, {'C', PcKey::right, 0},
    {'D', PcKey::left, 0}, {'H', PcKey::home, 0}, {'F', PcKey::end, 0},
    {'E', PcKey::keypad_5, 0},
    {'P', PcKey::f1, 0},   {'Q', PcKey::f2, 0},   {'R', PcKey::f3, 0},  {'S', PcKey::f4, 0},
    // rxvt's Ctrl+arrows: SS3 a to d
    {'a', PcKey::up, ctrl_bit},    {'b', PcKey::down, ctrl_bit},
    {'c', PcKey::right, ctrl_bit}, {'d', PcKey::left, ctrl_bit},
};

// The numeric keypad in application mode (SS3 j to y, SS3 M).
struct KeypadChar {
  char final;
  char character;
};
constexpr KeypadChar ss3_keypad_chars[] = {
    {'M', '\r'}, {'I', '\t'}, {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'},  {'o', '/'},  {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'},  {'v', '6'},  {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// The kitty protocol's numbers for keys beyond the text keys.
namespace kitty {
constexpr int caps_lock = 57358, scroll_lock = 57359, num_lock = 57360, print_screen = 57361,
              pause = 57362, menu = 57363, kp_0 = 57399, kp_9 = 57408, kp_enter = 57414,
              kp_left = 57417, kp_begin = 57427, first_modifier = 57441, last_modifier = 57454,
              first_private = 57344, last_private = 63743;
// KP_DECIMAL to KP_SEPARATOR, 57409 to 57416 (KP_ENTER in between is handled apart).
constexpr std::string_view kp_chars = "./*-+\r=,";
constexpr PcKey kp_navigation[] = {PcKey::left,    PcKey::right,     PcKey::up,
                                   PcKey::down,    PcKey::page_up,   PcKey::page_down,
                                   PcKey::home,    PcKey::end,       PcKey::insert,
                                   PcKey::del};
}  // namespace kitty

// ---------------------------------------------------------------------------------------------
// Character keys.

// A typed Unicode character as a code page 437 byte; control characters are not text.
std::optional<std::uint8_t> text_char(char32_t cp) {
  if (cp < 0x20) return std::nullopt;
  return cp437::from_unicode(cp);
}

// A typed character of text: its code page 437 byte as a key, or, for one that code page 437
// has no glyph for, the report that makes the bell ring.
void emit_text(char32_t cp, std::vector<KeyInput>& out) {
  if (auto c = text_char(cp)) {
    emit_char(*c, out);
  } else if (cp >= 0x20 && (cp < 0x80 || cp >= 0xA0)) {  // C0 and C1 controls are no text
    emit(KeyInput::Kind::unusable_char, out);
  }
}

// The shifted symbols of the US layout, for keys reported without their text.
constexpr std::string_view us_plain = "`1234567890-=[]\\;',./";
constexpr std::string_view us_shifted = "~!@#$%^&*()_+{}|:\"<>?";

char32_t shifted_us(char32_t c) {
  auto at = c < 0x80 ? us_plain.find(static_cast<char>(c)) : std::string_view::npos;
  return at == std::string_view::npos ? c : static_cast<char32_t>(us_shifted[at]);
}
char32_t unshifted_us(char32_t c) {
  auto at = c < 0x80 ? us_shifted.find(static_cast<char>(c)) : std::string_view::npos;
  return at == std::string_view::npos ? c : static_cast<char32_t>(us_plain[at]);
}

// Alt with a letter, a digit, minus or =: the scan codes by the rows of the PC keyboard. A
// capital (Alt+Shift) gives the same key, and so does the shifted symbol of a digit.
std::optional<std::uint8_t> alt_scan(char32_t c) {
  static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t row_start[] = {16, 30, 44};
  static constexpr std::string_view digits = "1234567890-=";
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  c = unshifted_us(c);
  if (c >= 0x80) return std::nullopt;
  for (std::size_t r = 0; r < 3; ++r) {
    auto at = rows[r].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(row_start[r] + at);
  }
  auto at = digits.find(static_cast<char>(c));
  if (at != std::string_view::npos) return static_cast<std::uint8_t>(120 + at);
  return std::nullopt;
}

// Ctrl with a text key, as the PC gives it (Ctrl+C is the break, Ctrl+2 the special key 3).
void emit_ctrl_key(char32_t c, std::vector<KeyInput>& out) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c == 'c') {
    emit(KeyInput::Kind::break_request, out);
  } else if (c >= 'a' && c <= 'z') {
    emit_char(static_cast<std::uint8_t>(c - 'a' + 1), out);
  } else if (c == '[') {
    emit_char(27, out);
  } else if (c == '\\') {
    emit_char(28, out);
  } else if (c == ']') {
    emit_char(29, out);
  } else if (c == '6' || c == '^') {
    emit_char(30, out);
  } else if (c == '-' || c == '_' || c == '/' || c == '7') {
    emit_char(31, out);
  } else if (c == '2' || c == '@') {
    emit_special(scan::ctrl_2, out);
  } else if (c == ' ') {
    emit_char(' ', out);
  }
}

// A key reported by its code: the kitty protocol's CSI code ; mods ; text u, and xterm's
// modifyOtherKeys CSI 27 ; mods ; code ~. `text` holds the code points the key typed, if given.
void emit_code_key(int code, int shifted, unsigned mods, const int* text, std::size_t text_size,
                   std::vector<KeyInput>& out) {
  const bool shift = mods & shift_bit, alt = mods & alt_bit, ctrl = mods & ctrl_bit;
  // An empty text field (CSI 97 ; 1 ; u) counts as none.
  const bool has_text = std::any_of(text, text + text_size, [](int t) { return t >= 0; });
  switch (code) {
    case 27:
      if (!alt) emit_char(27, out);
      return;
    case 13:
    case kitty::kp_enter:
      if (!alt) emit_char(ctrl ? 10 : 13, out);  // Ctrl+Enter is 10 on the PC
      return;
    case 9:
      if (ctrl || alt) return;
      if (shift) {
        emit_special(scan::shift_tab, out);
      } else {
        emit_char(9, out);
      }
      return;
    case 8:  // xterm reports the Backspace key by the byte it sends, 8 or 127
    case 127:
      if (!alt) emit_char(ctrl ? 127 : 8, out);
      return;
    case kitty::caps_lock:
    case kitty::scroll_lock:
    case kitty::menu:
      emit(KeyInput::Kind::press_only, out);
      return;
    case kitty::num_lock:
      emit(ctrl ? KeyInput::Kind::pause_request : KeyInput::Kind::press_only, out);
      return;
    case kitty::print_screen:
      if (ctrl) {
        emit_special(scan::ctrl_prtsc, out);
      } else {
        emit(KeyInput::Kind::press_only, out);
      }
      return;
    case kitty::pause:
      emit(ctrl ? KeyInput::Kind::break_request : KeyInput::Kind::pause_request, out);
      return;
    default:
      break;
  }
  if (code >= kitty::first_modifier && code <= kitty::last_modifier) {
    emit(KeyInput::Kind::press_only, out);
    return;
  }
  if (code >= kitty::kp_left && code < kitty::kp_begin) {
    emit_pc_key(kitty::kp_navigation[code - kitty::kp_left], mods, out);
    return;
  }
  if (code >= kitty::kp_0 && code < kitty::kp_left) {
    // The keypad's digits and signs type what they show; with Ctrl or Alt they give nothing
    // (Alt with keypad digits is the PC's code entry, which a terminal cannot report).
    if (ctrl || alt) return;
    if (!has_text) {
      char c = code <= kitty::kp_9 ? static_cast<char>('0' + code - kitty::kp_0)
                                   : kitty::kp_chars[code - kitty::kp_9 - 1];
      emit_char(static_cast<std::uint8_t>(c), out);
      return;
    }
  } else if (code >= kitty::first_private && code <= kitty::last_private) {
    return;  // F13 and up, media keys: no such keys on the PC
  } else if (code < 0 || code > 0x10FFFF) {
    return;
  }
  if (ctrl && alt) return;
  if (alt) {
    if (auto s = alt_scan(static_cast<char32_t>(code))) emit_special(*s, out);
    return;
  }
  if (ctrl) {
    emit_ctrl_key(static_cast<char32_t>(code), out);
    return;
  }
  if (has_text) {
    for (std::size_t i = 0; i < text_size; ++i) {
      if (text[i] < 0 || text[i] > 0x10FFFF) continue;
      emit_text(static_cast<char32_t>(text[i]), out);
    }
    return;
  }
  auto c = static_cast<char32_t>(code);
  if (c >= 'a' && c <= 'z') {
    if (shift != static_cast<bool>(mods & caps_lock_bit)) c -= 'a' - 'A';
  } else if (c < 0x20) {
    // modifyOtherKeys may report a control character by itself
    if (c != 0) emit_char(static_cast<std::uint8_t>(c), out);
    return;
  } else if (shift) {
    c = shifted > 0 && shifted <= 0x10FFFF ? static_cast<char32_t>(shifted) : shifted_us(c);
  }
  if (auto b = text_char(c)) emit_char(*b, out);
}

// ---------------------------------------------------------------------------------------------
// Sequence parameters: fields separated by ';', each of parts separated by ':'. An omitted
// number is -1.

struct Params {
  static constexpr std::size_t max_fields = 16, max_parts = 16;
  std::size_t count = 0;
  std::array<std::size_t, max_fields> parts{};
  std::array<std::array<int, max_parts>, max_fields> value{};

  int get(std::size_t field, std::size_t part = 0) const {
    return field < count && part < parts[field] ? value[field][part] : -1;
  }
};

bool parse_params(std::string_view s, Params& p) {
  p.count = 0;
  if (s.empty()) return true;
  p.count = 1;
  p.parts[0] = 1;
  p.value[0][0] = -1;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      int& v = p.value[p.count - 1][p.parts[p.count - 1] - 1];
      v = std::min((v < 0 ? 0 : v) * 10 + (ch - '0'), 9'999'999);
    } else if (ch == ';') {
      if (p.count == Params::max_fields) return false;
      ++p.count;
      p.parts[p.count - 1] = 1;
      p.value[p.count - 1][0] = -1;
    } else if (ch == ':') {
      std::size_t& n = p.parts[p.count - 1];
      if (n == Params::max_parts) return false;
      p.value[p.count - 1][n++] = -1;
    } else {
      return false;  // a private marker anywhere but first
    }
  }
  return true;
}

// The modifier bits of a parameter 1 + bits (omitted: none).
unsigned modifier_bits(int parameter) {
  return parameter > 1 ? static_cast<unsigned>(parameter - 1) : 0;
}

constexpr int key_release = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------

KeyDecoder::KeyDecoder(Options options) : options_(options) { pending_.reserve(max_sequence + 1); }

void KeyDecoder::feed(std::string_view bytes, Time now, std::vector<KeyInput>& out) {
  flush_expired(now, out);
  if (bytes.empty()) return;
  last_arrival_ = now;
  for (char b : bytes) take(static_cast<unsigned char>(b), out);
}

void KeyDecoder::flush_expired(Time now, std::vector<KeyInput>& out) {
  if (!pending_.empty() || skipping_) {
    if (now < last_arrival_ + options_.escape_time) return;
    skipping_ = false;
    drain(true, out);
  }
  if (in_paste_ && now >= last_arrival_ + options_.paste_time) {
    in_paste_ = false;
    paste_after_cr_ = false;
  }
}

std::optional<Time> KeyDecoder::pending_deadline() const {
  if (!pending_.empty() || skipping_) return last_arrival_ + options_.escape_time;
  if (in_paste_) return last_arrival_ + options_.paste_time;
  return std::nullopt;
}

void KeyDecoder::take(unsigned char byte, std::vector<KeyInput>& out) {
  if (skipping_) {
    if (byte >= 0x20 && byte <= 0x3F) return;  // parameters and intermediates
    skipping_ = false;
    if (byte >= 0x40 && byte <= 0x7E) return;  // its final byte
    // anything else was never part of the sequence
  }
  pending_ += static_cast<char>(byte);
  drain(false, out);
  if (pending_.size() > max_sequence) {
    // Only a sequence's parameters can grow this long: drop them and the rest of it.
    pending_.clear();
    skipping_ = true;
  }
}

void KeyDecoder::drain(bool expired, std::vector<KeyInput>& out) {
  while (!pending_.empty()) {
    Answer a = in_paste_ ? step_paste(expired, out) : step_key(expired, out);
    if (a == Answer::incomplete) return;
  }
}

void KeyDecoder::control_byte(unsigned char b, std::vector<KeyInput>& out) const {
  if (b >= 0x20 && b < 0x7F) {
    emit_char(b, out);
  } else if (b == 0x03) {
    // The terminal's interrupt character: with the line discipline's signals off it arrives
    // as a byte, and it is what a terminal has for Ctrl+Break.
    emit(KeyInput::Kind::break_request, out);
  } else if (b == 0x7F && options_.charset == Charset::cp437) {
    emit_pc_key(PcKey::del, 0, out);  // an ANSI-BBS terminal's Delete; its Backspace is 0x08
  } else if (b == 0x7F || b == 0x08 || b == options_.erase_char) {
    emit_char(8, out);
  } else {
    emit_char(b, out);  // Ctrl+A to Ctrl+Z, Ctrl+\ ] ^ _ as the PC has them
  }
}

KeyDecoder::Answer KeyDecoder::step_key(bool expired, std::vector<KeyInput>& out) {
  const auto b = static_cast<unsigned char>(pending_[0]);
  if (b == esc) return step_escape(expired, out);
  if (b == 0x00) {
    // A door program sends a special key as the byte 0 and its scan code, in one go. The byte 0
    // alone is Ctrl+2 (Ctrl+Space, Ctrl+@ on a terminal).
    if (pending_.size() == 1) {
      if (!expired) return Answer::incomplete;
      emit_special(scan::ctrl_2, out);
      consume(1);
      return Answer::done;
    }
    const auto scan = static_cast<unsigned char>(pending_[1]);
    if (scan == 0x00 || scan == esc) {
      emit_special(scan::ctrl_2, out);
      consume(1);
      return Answer::done;
    }
    if (is_known_special_key(scan)) emit_special(scan, out);
    consume(2);
    return Answer::done;
  }
  if (b < 0x80) {
    control_byte(b, out);
    consume(1);
    return Answer::done;
  }
  if (options_.charset == Charset::cp437) {
    emit_char(b, out);  // a character of code page 437, as the terminal shows it
    consume(1);
    return Answer::done;
  }
  return step_utf8(0, expired, true, out);
}

KeyDecoder::Answer KeyDecoder::step_utf8(std::size_t at, bool expired, bool deliver,
                                         std::vector<KeyInput>& out) {
  const utf8::Decoded u = utf8::decode(std::string_view(pending_).substr(at));
  if (u.status == utf8::Decoded::incomplete) {
    if (!expired) return Answer::incomplete;
    consume(pending_.size());
    return Answer::done;
  }
  if (u.status == utf8::Decoded::ok && deliver) emit_text(u.code_point, out);
  consume(at + u.length);
  return Answer::done;
}

KeyDecoder::Answer KeyDecoder::step_escape(bool expired, std::vector<KeyInput>& out) {
  const std::size_t n = pending_.size();
  if (n == 1) {
    if (!expired) return Answer::incomplete;
    emit_char(27, out);
    consume(1);
    return Answer::done;
  }
  const auto c = static_cast<unsigned char>(pending_[1]);
  if (c == '[') return step_sequence(2, false, false, expired, out);
  if (c == 'O') return step_sequence(2, true, false, expired, out);
  if (c == 'P' && expected_status_reports_ > 0) return step_status_string(expired);
  if (c == ']' && palette_reports_expected_) return step_colour_report(expired);
  if (c == esc) {
    // ESC ESC is Alt+Esc, no key of the PC; rxvt sends Alt with a function key as ESC and
    // the key's sequence (ESC ESC [ 11 ~ for Alt+F1).
    if (n == 2) {
      if (!expired) return Answer::incomplete;
      consume(2);
      return Answer::done;
    }
    const auto d = static_cast<unsigned char>(pending_[2]);
    if (d == '[') return step_sequence(3, false, true, expired, out);
    if (d == 'O') return step_sequence(3, true, true, expired, out);
    consume(2);
    return Answer::done;
  }
  if (c >= 0x20 && c < 0x7F) {
    if (auto s = alt_scan(c)) emit_special(*s, out);
    consume(2);
    return Answer::done;
  }
  if (c == 0x03) {
    emit(KeyInput::Kind::break_request, out);  // Ctrl+Alt+C is still the interrupt
    consume(2);
    return Answer::done;
  }
  if (c == '\t') {
    emit_special(scan::shift_tab, out);  // the Linux console's Shift+Tab (terminfo kcbt)
    consume(2);
    return Answer::done;
  }
  if (c < 0x80) {
    consume(2);  // Alt+Enter, Alt+Backspace: no keys of the PC
    return Answer::done;
  }
  return step_utf8(1, expired, false, out);  // Alt with a non-ASCII character
}

KeyDecoder::Answer KeyDecoder::step_status_string(bool expired) {
  // DCS ... ST (ESC \); the ones asked for are DECRQSS of DECSCUSR (DCS 1 $ r Ps SP q ST) and
  // of SyncTERM's DECSSDT (DCS 1 $ r Ps $ ~ ST).
  const std::string_view p = pending_;
  const auto end = p.find("\x1b\\", 2);
  if (end == std::string_view::npos) {
    if (!expired) return Answer::incomplete;
    consume(p.size());
    return Answer::done;
  }
  const std::string_view text = p.substr(2, end - 2);
  if (text.starts_with("1$r") && text.ends_with(" q")) {
    Params params;
    if (parse_params(text.substr(3, text.size() - 5), params) && params.count <= 1) {
      replies_.cursor_style = std::max(0, params.get(0));
    }
  } else if (text.starts_with("1$r") && text.ends_with("$~")) {
    Params params;
    if (parse_params(text.substr(3, text.size() - 5), params) && params.count <= 1) {
      replies_.status_display_type = params.get(0) < 0 ? 1 : params.get(0);
    }
  } else if (text == "0$r" && status_display_asked_) {
    replies_.status_display_type = -1;
  }
  --expected_status_reports_;
  consume(end + 2);
  return Answer::done;
}

KeyDecoder::Answer KeyDecoder::step_colour_report(bool expired) {
  // OSC 4 ; n ; colour, ended by ST (ESC \) or BEL. The colour is kept only when it is made of
  // the characters a colour's name has, so that what is sent back at the end is a colour
  // setting and nothing else.
  const std::string_view p = pending_;
  std::size_t end = 2;
  while (end < p.size() && p[end] != '\a' && p[end] != '\x1b') ++end;
  const bool st = end < p.size() && p[end] == '\x1b';
  if (end == p.size() || (st && end + 1 == p.size())) {
    if (!expired) return Answer::incomplete;
    consume(p.size());
    return Answer::done;
  }
  // An ESC that does not end the string cuts it off: what came is not kept.
  const bool cut = st && p[end + 1] != '\\';
  const std::size_t length = cut ? end : st ? end + 2 : end + 1;
  std::string_view text = p.substr(2, end - 2);
  if (!cut && text.starts_with("4;")) {
    text.remove_prefix(2);
    const auto semicolon = text.find(';');
    const std::string_view number = text.substr(0, semicolon);
    const std::string_view colour =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    int n = -1;
    if (!number.empty() && number.size() <= 2 &&
        std::all_of(number.begin(), number.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      n = std::stoi(std::string(number));
    }
    const bool plain = !colour.empty() && colour.size() <= 40 &&
                       std::all_of(colour.begin(), colour.end(), [](char ch) {
                         return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                                (ch >= 'A' && ch <= 'Z') || ch == ':' || ch == '/' ||
                                ch == '#' || ch == '.';
                       });
    if (n >= 0 && n < 16 && plain) replies_.palette[static_cast<std::size_t>(n)] = colour;
  }
  consume(length);
  return Answer::done;
}

KeyDecoder::Answer KeyDecoder::step_sequence(std::size_t start, bool ss3, bool alt, bool expired,
                                             std::vector<KeyInput>& out) {
  const std::string_view p = pending_;
  std::size_t j = start;
  if (!ss3 && j < p.size() && p[j] == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    if (j + 1 == p.size()) {
      if (!expired) return Answer::incomplete;
      consume(p.size());
      return Answer::done;
    }
    const auto c = static_cast<unsigned char>(p[j + 1]);
    if (c >= 'A' && c <= 'E') {
      emit_pc_key(static_cast<PcKey>(c - 'A'), alt ? alt_bit : 0, out);
      consume(j + 2);
    } else {
      consume(c >= 0x20 && c < 0x7F ? j + 2 : j + 1);
    }
    return Answer::done;
  }

  Sequence s;
  s.ss3 = ss3;
  s.alt = alt;
  if (j < p.size() && p[j] >= '<' && p[j] <= '?') s.marker = p[j++];
  const std::size_t params_begin = j;
  std::size_t intermediates_begin = std::string_view::npos;
  for (;; ++j) {
    if (j == p.size()) {
      if (!expired) return Answer::incomplete;
      if (ss3 && j == start && !alt) emit_special(24, out);  // ESC O alone: Alt+O
      consume(j);
      return Answer::done;
    }
    const auto c = static_cast<unsigned char>(p[j]);
    if (c >= 0x30 && c <= 0x3F) {
      if (intermediates_begin != std::string_view::npos) s.malformed = true;
      continue;
    }
    if (c >= 0x20 && c <= 0x2F) {
      // rxvt's Shift with a tilde key ends in the intermediate: CSI 23 $ is Shift+F11.
      if (c == '$' && !ss3 && s.marker == 0 && intermediates_begin == std::string_view::npos) {
        s.final = '$';
        break;
      }
      if (intermediates_begin == std::string_view::npos) intermediates_begin = j;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) {
      s.final = static_cast<char>(c);
      break;
    }
    // A control byte or a byte from 0x7F up cuts the sequence short; it is decoded on its own.
    if (ss3 && j == start && !alt) emit_special(24, out);
    consume(j);
    return Answer::done;
  }
  const std::size_t params_end =
      intermediates_begin == std::string_view::npos ? j : intermediates_begin;
  s.params = p.substr(params_begin, params_end - params_begin);
  s.intermediates = p.substr(params_end, j - params_end);
  interpret(s, out);
  consume(j + 1);
  return Answer::done;
}

void KeyDecoder::interpret(const Sequence& s, std::vector<KeyInput>& out) {
  if (s.malformed) return;
  Params p;
  if (s.marker != 0) {
    take_reply(s);
    return;
  }
  if (!s.intermediates.empty() || !parse_params(s.params, p)) return;
  if (!s.ss3 && !s.alt && s.final == 'n' && p.count == 1 && p.get(0) == 5) {
    ++status_requests_;
    return;
  }
  // With the kitty protocol's event types a key's release is reported too (mods:3).
  if (p.get(1, 1) == key_release) return;
  unsigned mods = (s.alt ? alt_bit : 0);

  if (s.ss3) {
    // SS3 takes no parameters, but some terminals have put the modifier there (ESC O 5 P).
    if (p.count > 0) mods |= modifier_bits(p.get(p.count - 1));
    for (const LetterKey& k : ss3_letter_keys) {
      if (k.final == s.final) {
        emit_pc_key(k.key, mods | k.mods, out);
        return;
      }
    }
    for (const KeypadChar& k : ss3_keypad_chars) {
      if (k.final == s.final) {
        if (!(mods & (alt_bit | ctrl_bit))) {
          control_byte(static_cast<unsigned char>(k.character), out);
        }
        return;
      }
    }
    return;
  }

  mods |= modifier_bits(p.get(1));
  const int number = p.get(0);
  if (options_.charset == Charset::cp437 && p.count == 0 && s.marker == 0 && s.intermediates.empty()) {
    // SyncTERM's own editing keys (the ANSI-BBS terminals' convention); its End, CSI K, is
    // known to every profile.
    switch (s.final) {
      case '@': return emit_pc_key(PcKey::insert, mods, out);
      case 'V': return emit_pc_key(PcKey::page_up, mods, out);
      case 'U': return emit_pc_key(PcKey::page_down, mods, out);
      default: break;
    }
  }
  switch (s.final) {
    case '~':
      if (number == 200) {
        in_paste_ = true;
        paste_after_cr_ = false;
        return;
      }
      if (number == 27) {  // modifyOtherKeys: CSI 27 ; mods ; code ~
        if (p.count == 3) emit_code_key(p.get(2), -1, mods, nullptr, 0, out);
        return;
      }
      [[fallthrough]];
    case '$':
    case '^':
    case '@': {
      // rxvt marks Shift by $, Ctrl by ^ and both by @ in place of the ~.
      if (s.final != '~' && p.count != 1) return;
      if (s.final == '$' || s.final == '@') mods |= shift_bit;
      if (s.final == '^' || s.final == '@') mods |= ctrl_bit;
      for (const TildeKey& k : tilde_keys) {
        if (k.number == number) {
          emit_pc_key(k.key, mods | k.mods, out);
          return;
        }
      }
      return;
    }
    case 'u': {
      if (p.count > 3) return;
      const std::size_t text_size = p.count == 3 ? p.parts[2] : 0;
      emit_code_key(number, p.get(0, 1), mods, text_size > 0 ? p.value[2].data() : nullptr,
                    text_size, out);
      return;
    }
    case 'R':
      // A cursor position report looks like F3 with a modifier (CSI 1 ; 2 R); it is one only
      // while a report is outstanding.
      if (expected_cursor_reports_ > 0 && p.count == 2) {
        replies_.cursor_position = std::pair{std::max(1, p.get(0)), std::max(1, p.get(1))};
        --expected_cursor_reports_;
        return;
      }
      break;
    case 'Z':
      if (!(mods & (alt_bit | ctrl_bit))) emit_special(scan::shift_tab, out);
      return;
    // st outside keypad-application mode sends the editing keys as the editing commands of a
    // terminal: Insert CSI 4 h (Shift+Insert CSI 4 l), Delete CSI P (Shift+Delete CSI 2 K),
    // Shift+Home CSI 2 J, Ctrl+End CSI J, Shift+End CSI K; ANSI-BBS terminals send End as
    // CSI K too. Ctrl+Insert (CSI L) and Ctrl+Delete (CSI M) are no keys of the PC.
    case 'h':
    case 'l':
      if (p.count == 1 && number == 4) emit_pc_key(PcKey::insert, mods, out);
      return;
    case 'P':
      // Under the kitty protocol (the terminal answered its query) CSI P is F1.
      if (p.count == 0 && !replies_.kitty_flags) {
        emit_pc_key(PcKey::del, mods, out);
        return;
      }
      break;
    case 'K':
      if (p.count == 0 || number == 0) emit_pc_key(PcKey::end, mods, out);
      if (number == 2) emit_pc_key(PcKey::del, mods | shift_bit, out);
      return;
    case 'J':
      if (p.count == 0 || number == 0) emit_pc_key(PcKey::end, mods | ctrl_bit, out);
      if (number == 2) emit_pc_key(PcKey::home, mods | shift_bit, out);
      return;
    default:
      break;
  }
  // xterm puts the modifier second behind a 1 (CSI 1 ; 5 D); another first number is not a key.
  if (number > 1) return;
  for (const LetterKey& k : csi_letter_keys) {
    if (k.final == s.final) {
      emit_pc_key(k.key, mods | k.mods, out);
      return;
    }
  }
}

void KeyDecoder::take_reply(const Sequence& s) {
  if (s.marker == '>' && s.final == 'c' && s.intermediates.empty()) {
    Params p;
    if (parse_params(s.params, p) && p.get(0) >= 0) replies_.terminal_kind = p.get(0);
    return;
  }
  if (s.marker != '?') return;
  if (s.final == 'c' && s.intermediates.empty()) {
    // Terminals answer in order: what has not come before this reply is not coming.
    replies_.primary_attributes_seen = true;
    expected_status_reports_ = 0;
    palette_reports_expected_ = false;
    return;
  }
  Params p;
  if (!parse_params(s.params, p)) return;
  if (s.final == 'u' && s.intermediates.empty()) {
    replies_.kitty_flags = std::max(0, p.get(0));
  } else if (s.final == 'y' && s.intermediates == "$" && p.get(0) == 2026) {
    replies_.synchronized_output_mode = std::max(0, p.get(1));
  } else if (s.final == 'y' && s.intermediates == "$" && p.get(0) >= 0) {
    replies_.private_modes[p.get(0)] = std::max(0, p.get(1));
  } else if (s.final == 'R' && s.intermediates.empty() && expected_cursor_reports_ > 0 &&
             p.count >= 2) {
    replies_.cursor_position = std::pair{std::max(1, p.get(0)), std::max(1, p.get(1))};
    --expected_cursor_reports_;
  }
}

KeyDecoder::Answer KeyDecoder::step_paste(bool expired, std::vector<KeyInput>& out) {
  // A paste is text: its line ends are Enter (CR LF and a lone LF as one), Tab stays Tab, and
  // every other control byte, ESC included, is dropped rather than acted on as a key.
  static constexpr std::string_view end_marker = "\x1b[201~";
  const auto b = static_cast<unsigned char>(pending_[0]);
  if (b == esc) {
    const std::size_t n = std::min(pending_.size(), end_marker.size());
    if (std::string_view(pending_).substr(0, n) == end_marker.substr(0, n)) {
      if (n == end_marker.size()) {
        in_paste_ = false;
        paste_after_cr_ = false;
        consume(n);
        return Answer::done;
      }
      if (!expired) return Answer::incomplete;
    }
    paste_after_cr_ = false;
    consume(1);
    return Answer::done;
  }
  const bool after_cr = paste_after_cr_;
  paste_after_cr_ = false;
  if (b >= 0x80 && options_.charset == Charset::cp437) {
    emit_char(b, out);
    consume(1);
    return Answer::done;
  }
  if (b >= 0x80) return step_utf8(0, expired, true, out);
  if (b == '\r') {
    emit_char(13, out);
    paste_after_cr_ = true;
  } else if (b == '\n') {
    if (!after_cr) emit_char(13, out);
  } else if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
    emit_char(b, out);
  }
  consume(1);
  return Answer::done;
}

}  // namespace talvik
