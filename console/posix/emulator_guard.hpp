// What a child program writes passes through this before it reaches the terminal emulator
// (libvterm), which has two faults in the version the system ships: a control sequence with
// more than 16 parameters (ESC [ 1;1;...;1 H with 17 numbers) writes past the end of its
// parameter array, and the repeat sequence REP (ESC [ n b) can loop for ever. The guard drops
// the first kind whole (and, where the emulator would see a sequence that does not look like
// one, such as ESC, a stray byte and '[', leaves out separators past the limit) and carries out
// the second itself, by repeating the last character
// printed, so that no child can crash or hang the program through its output. Everything else
// passes unchanged, in order; a sequence split across reads is held until it is complete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvik {

class EmulatorInputGuard {
 public:
  // Parameters (separated by ';' or ':') a sequence may have before it is dropped.
  static constexpr int max_parameters = 16;
  // The most characters one repeat writes: a whole screen.
  static constexpr long max_repeat = 80 * 25;

  // The bytes to hand to the emulator for `input`; valid until the next call.
  std::string_view filter(std::string_view input);

 private:
  enum class State { ground, escape, control_sequence, dropping };

  void ground(unsigned char b);
  void control_sequence(unsigned char b);
  void repeat();

  State state_ = State::ground;
  std::string held_;        // the sequence so far, not yet passed on
  int separators_ = 0;        // in the sequence being held
  int loose_separators_ = 0;  // since the last byte that ends or starts a sequence
  std::string last_char_;   // the UTF-8 bytes of the last character printed
  std::string out_;
};

}  // namespace talvik
