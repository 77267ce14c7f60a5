#include "console/posix/emulator_guard.hpp"

#include <algorithm>

#include "charset/utf8.hpp"

namespace talvik {

namespace {

constexpr unsigned char nul = 0x00, bel = 0x07, can = 0x18, sub = 0x1A, esc = 0x1B,
                        del = 0x7F;
// The emulator keeps this many intermediates and private markers of a sequence; more are
// ignored.
constexpr int kept_intermediates = 15;
constexpr int kept_leaders = 15;
// Printed in place of a byte that is no UTF-8 character.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }

}  // namespace

std::string_view EmulatorInputGuard::filter(std::string_view input) {
  out_.clear();
  for (unsigned char b : input) byte(b);
  return out_;
}

void EmulatorInputGuard::start_escape() {
  held_.assign(1, static_cast<char>(esc));
  intermediates_ = 0;
  dropping_ = false;
  state_ = State::escape;
}

void EmulatorInputGuard::byte(unsigned char b) {
  const bool holding = state_ == State::escape || state_ == State::csi_leader ||
                       state_ == State::csi_parameters || state_ == State::csi_intermediates;
  const bool dropped = state_ == State::dropped_string || state_ == State::escape_in_dropped_string;

  // What the emulator does with these bytes in any state comes first, as in its parser.
  if (b == nul || b == del) {
    if (!holding && !dropped) out_ += static_cast<char>(b);  // ignored by the emulator, even in strings
    return;
  }
  if (b == can || b == sub) {
    held_.clear();
    state_ = State::ground;
    out_ += static_cast<char>(b);
    return;
  }
  if (b == esc) {
    if (state_ == State::dropped_string) {
      state_ = State::escape_in_dropped_string;
      return;
    }
    if (state_ == State::string) {
      state_ = State::escape_in_string;  // held: the string terminator is ESC and a backslash
    } else {
      // A new sequence; one being held, or a string, is cut short. CAN takes the emulator
      // out of the string.
      if (state_ == State::escape_in_string || state_ == State::escape_in_string_sent) {
        out_ += static_cast<char>(can);
      }
      start_escape();
    }
    return;
  }
  if (b == bel && state_ == State::dropped_string) {
    state_ = State::ground;
    return;
  }
  if (b == bel && state_ == State::string) {
    out_ += static_cast<char>(b);  // ends the string
    state_ = State::ground;
    return;
  }
  if (b < 0x20) {
    // A control acts at once, inside a sequence or a string too. After an ESC in a string the
    // emulator must have seen that ESC for the control to act as it does there.
    if (state_ == State::escape_in_string) {
      out_ += static_cast<char>(esc);
      state_ = State::escape_in_string_sent;
    }
    out_ += static_cast<char>(b);
    return;
  }

  switch (state_) {
    case State::ground:
      print(b);
      break;
    case State::string:
      out_ += static_cast<char>(b);
      break;
    case State::dropped_string:
      break;
    case State::escape_in_dropped_string:
      // ESC \ ends it; any other byte ends it unfinished and follows an ESC, as in a string.
      if (b == '\\') {
        state_ = State::ground;
        break;
      }
      start_escape();
      escape(b);
      break;
    case State::escape_in_string:
    case State::escape_in_string_sent:
      // The emulator finds the end of the string only where ESC and the backslash come
      // together in one write (it reads the string's length wrong otherwise, past the bytes
      // it was given): an ESC held here is passed on with it, and a string whose ESC had to
      // go on before is left unfinished instead.
      if (b == '\\' && state_ == State::escape_in_string) {
        out_ += static_cast<char>(esc);
        out_ += static_cast<char>(b);
        state_ = State::ground;
        break;
      }
      out_ += static_cast<char>(can);
      if (b == '\\') {
        state_ = State::ground;
        break;
      }
      // Any other byte ends the string unfinished and is taken as following an ESC.
      start_escape();
      escape(b);
      break;
    case State::escape:
      escape(b);
      break;
    case State::csi_leader:
    case State::csi_parameters:
    case State::csi_intermediates:
      control_sequence(b);
      break;
  }
}

void EmulatorInputGuard::escape(unsigned char b) {
  if (b == '[') {
    held_.assign("\x1b[");
    leaders_ = separators_ = intermediates_ = digits_ = 0;
    zero_ = dropping_ = false;
    state_ = State::csi_leader;
  } else if (b == 'P' && !for_comparison_) {
    held_.clear();
    state_ = State::dropped_string;
  } else if (b == 'P' || b == ']') {
    out_ += static_cast<char>(esc);  // a device control string or an operating system command
    out_ += static_cast<char>(b);
    held_.clear();
    state_ = State::string;
  } else if (is_intermediate(b)) {
    if (intermediates_ < kept_intermediates) {
      held_ += static_cast<char>(b);
      ++intermediates_;
    }
  } else if (b >= 0x30 && b <= 0x7E) {
    // A two-byte sequence (ESC 7), a C1 control (ESC D) or one with intermediates (ESC ( B).
    out_ += held_;
    out_ += static_cast<char>(b);
    held_.clear();
    state_ = State::ground;
  }
  // A byte from 0x80 up is ignored: the emulator stays after the ESC.
}

void EmulatorInputGuard::control_sequence(unsigned char b) {
  auto keep = [&](unsigned char c) {
    if (!dropping_) held_ += static_cast<char>(c);
  };
  if (state_ == State::csi_leader) {
    if (b >= 0x3C && b <= 0x3F) {
      if (leaders_ < kept_leaders) {
        keep(b);
        ++leaders_;
      }
      return;
    }
    state_ = State::csi_parameters;
  }
  if (state_ == State::csi_parameters) {
    if (b >= '0' && b <= '9') {
      // Leading zeros change no number: one is kept (0 is not the same as no number).
      if (digits_ == 0 && b == '0') {
        if (!zero_) keep(b);
        zero_ = true;
      } else if (++digits_ > max_digits) {
        dropping_ = true;
        held_.clear();
      } else {
        keep(b);
      }
      return;
    }
    if (b == ';' || b == ':') {
      // The emulator's array holds max_parameters numbers: one more separator and it writes
      // past its end.
      if (++separators_ >= max_parameters) {
        dropping_ = true;
        held_.clear();
      }
      keep(b);
      digits_ = 0;
      zero_ = false;
      return;
    }
    intermediates_ = 0;
    state_ = State::csi_intermediates;
  }
  if (is_intermediate(b)) {
    if (intermediates_ < kept_intermediates) {
      keep(b);
      ++intermediates_;
    }
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    end_control_sequence(b);
    return;
  }
  // Any other byte ends the sequence unfinished, and is used up by it.
  held_.clear();
  state_ = State::ground;
}

void EmulatorInputGuard::end_control_sequence(unsigned char final_byte) {
  state_ = State::ground;
  if (dropping_) {
    held_.clear();
    return;
  }
  if (final_byte == 'b') {
    if (!for_comparison_) {
      // Only a plain CSI n b is a repeat; with a private marker or intermediates it means
      // nothing to the emulator, and it goes nowhere either.
      if (leaders_ == 0 && intermediates_ == 0) repeat();
      held_.clear();
      return;
    }
  }
  out_ += held_;
  out_ += static_cast<char>(final_byte);
  held_.clear();
}

// Text in the ground state. The emulator's UTF-8 decoder keeps a character it has begun across
// controls and sequences, and prints what it completes wherever the cursor then is; a code
// point it has no width for (a C1 control as UTF-8, U+0080 to U+009F) it prints with a width of
// minus one, which moves its cursor off the row (and an erase there writes outside the screen).
// So the guard holds a character until it is complete and passes on only well-formed UTF-8 of
// characters from U+00A0 up (and ASCII): anything else shows as U+FFFD, as the emulator shows a
// byte out of place. What it passes on is kept as the last character, for a repeat.
void EmulatorInputGuard::print(unsigned char b) {
  if (for_comparison_) {
    out_ += static_cast<char>(b);
    return;
  }
  if (b >= 0x80 && b <= 0xBF && continuation_ > 0) {
    partial_char_ += static_cast<char>(b);
    if (--continuation_ > 0) return;
    // All its bytes are there; an overlong form, a surrogate or a code point past U+10FFFF is
    // as much out of place as a C1 control.
    const utf8::Decoded c = utf8::decode(partial_char_);
    if (c.status != utf8::Decoded::ok || c.code_point < 0xA0) {
      put_character(replacement);
    } else {
      put_character(partial_char_);
    }
    return;
  }
  if (continuation_ > 0) {
    continuation_ = 0;
    put_character(replacement);  // a character cut short by this byte
  }
  if (b < 0x80) {
    put_character(std::string_view(reinterpret_cast<const char*>(&b), 1));
  } else if (const std::size_t length = utf8::length_from_lead(b); length > 1) {
    partial_char_.assign(1, static_cast<char>(b));
    continuation_ = static_cast<int>(length - 1);
  } else {
    put_character(replacement);  // no character starts with this byte
  }
}

void EmulatorInputGuard::put_character(std::string_view utf8) {
  out_ += utf8;
  last_char_ = utf8;
}

// CSI n b: the last character printed, n more times (once for 0 or no number).
void EmulatorInputGuard::repeat() {
  long count = 0;
  for (char c : std::string_view(held_).substr(2)) {
    if (c < '0' || c > '9') break;  // only the first parameter counts
    count = std::min(count * 10 + (c - '0'), max_repeat);
  }
  if (last_char_.empty()) return;  // nothing printed yet: nothing to repeat
  for (long i = 0; i < std::max(count, 1L); ++i) out_ += last_char_;
}

}  // namespace talvik
