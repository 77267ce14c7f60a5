#include "console/posix/emulator_guard.hpp"

#include <algorithm>

namespace talvik {

namespace {

constexpr unsigned char esc = 0x1B, can = 0x18, sub = 0x1A;

bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

std::string_view EmulatorInputGuard::filter(std::string_view input) {
  out_.clear();
  for (unsigned char b : input) {
    // The emulator also takes for a control sequence what does not look like one here (ESC and
    // a stray byte before the '['), so outside a sequence recognised here no run of more than
    // max_parameters - 1 separators reaches it: the rest of the run is left out.
    if (b == ';' || b == ':') {
      if (state_ != State::control_sequence && state_ != State::dropping &&
          loose_separators_ >= max_parameters - 1) {
        continue;
      }
      ++loose_separators_;
    } else if (b == esc || b == can || b == sub || b == 0x9B || is_final(b)) {
      loose_separators_ = 0;
    }
    switch (state_) {
      case State::ground:
        ground(b);
        break;
      case State::escape:
        if (b == '[') {
          held_ += static_cast<char>(b);
          separators_ = 0;
          state_ = State::control_sequence;
        } else if (b == esc) {
          out_ += held_;
          held_.assign(1, static_cast<char>(b));
        } else if (b >= 0x20 && b <= 0x2F) {
          held_ += static_cast<char>(b);  // an intermediate: the sequence goes on
        } else if (b < 0x20 && b != can && b != sub) {
          out_ += static_cast<char>(b);  // a control inside a sequence acts at once
        } else {
          // The end of a two-byte sequence (ESC 7), a cancel, or no sequence at all.
          out_ += held_;
          held_.clear();
          state_ = State::ground;
          if (b < 0x80) {
            out_ += static_cast<char>(b);
          } else {
            ground(b);
          }
        }
        break;
      case State::control_sequence:
        control_sequence(b);
        break;
      case State::dropping:
        if (b == esc) {
          held_.assign(1, static_cast<char>(b));
          state_ = State::escape;
        } else if (is_final(b) || b == can || b == sub) {
          state_ = State::ground;
        }
        break;
    }
  }
  return out_;
}

void EmulatorInputGuard::ground(unsigned char b) {
  if (b == esc) {
    held_.assign(1, static_cast<char>(b));
    state_ = State::escape;
    return;
  }
  out_ += static_cast<char>(b);
  if (b >= 0x20 && b < 0x7F) {
    last_char_.assign(1, static_cast<char>(b));
  } else if (b >= 0xC0) {
    last_char_.assign(1, static_cast<char>(b));  // the first byte of a UTF-8 character
  } else if (b >= 0x80 && !last_char_.empty() && last_char_.size() < 4 &&
             static_cast<unsigned char>(last_char_[0]) >= 0xC0) {
    last_char_ += static_cast<char>(b);
  }
}

void EmulatorInputGuard::control_sequence(unsigned char b) {
  if (b == ';' || b == ':') {
    if (++separators_ >= max_parameters) {
      held_.clear();
      state_ = State::dropping;
      return;
    }
    held_ += static_cast<char>(b);
  } else if (b >= 0x20 && b <= 0x3F) {
    held_ += static_cast<char>(b);
  } else if (is_final(b)) {
    held_ += static_cast<char>(b);
    if (b == 'b') {
      repeat();
    } else {
      out_ += held_;
    }
    held_.clear();
    state_ = State::ground;
  } else if (b == esc) {
    held_.assign(1, static_cast<char>(b));  // a new sequence cuts this one short
    state_ = State::escape;
  } else if (b == can || b == sub) {
    held_.clear();
    out_ += static_cast<char>(b);
    state_ = State::ground;
  } else if (b < 0x20) {
    out_ += static_cast<char>(b);  // a control inside a sequence acts at once
  } else {
    out_ += held_;  // not a sequence after all
    held_.clear();
    state_ = State::ground;
    ground(b);
  }
}

// ESC [ n b: the last character printed, n more times (once for 0 or no number). A sequence
// with a private marker or an intermediate is not a repeat and is dropped.
void EmulatorInputGuard::repeat() {
  std::string_view body(held_);
  body.remove_prefix(body.find('[') + 1);
  body.remove_suffix(1);
  long count = 0;
  for (char c : body) {
    if (c < '0' || c > '9') return;
    count = std::min(count * 10 + (c - '0'), max_repeat);
  }
  if (last_char_.empty()) return;
  for (long i = 0; i < std::max(count, 1L); ++i) out_ += last_char_;
}

}  // namespace talvik
