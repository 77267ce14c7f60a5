// What a child program writes passes through this before it reaches the terminal emulator
// (libvterm 0.1.4, as the system ships it), which has these faults: a control sequence with
// more than 16 parameters writes past the end of the parser's parameter array; the repeat
// sequence REP (CSI n b) repeats the emulator's last glyph without looking at where it lands
// (a wide character repeated from an odd column writes past the end of the row, a crash) and
// loops for ever before anything has been printed; a C1 control written as UTF-8 is printed
// with a width of minus one (the cursor leaves the row, and an erase there writes outside the
// screen); a string terminator split across writes is read with a length of minus one.
//
// The guard follows the emulator's own parser state for state, byte for byte (what the parser
// takes for a sequence is not always what looks like one: ESC, a stray byte and '[' start a
// control sequence too, and an ESC inside a string ends the string and starts a sequence), and
// holds every escape and control sequence until it is complete. A complete sequence is passed
// on in a clean form (ESC, intermediates, final byte; bytes the parser ignores left out); one
// with too many parameters, or with numbers longer than any real one, is dropped; a repeat is
// carried out here, by printing the last character printed again. Controls inside a sequence
// act at once, as they do in the emulator; strings (titles) pass unchanged, their terminator in
// one piece, and text as whole, well-formed UTF-8 of printable characters (anything else as
// U+FFFD), in order. A device control string goes nowhere: the emulator's answer to a status
// request it does not know (DECRQSS of SyncTERM's status display, CSI $ ~) reads past its
// buffer, and no device control string changes what the screen shows. So the emulator's parser is in the same state as the guard's after every
// byte, and never sees any of the above, however the bytes are split across reads.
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
  // Digits a parameter may have (leading zeros aside) before the sequence is dropped: more
  // overflow the emulator's numbers, and no real sequence has them.
  static constexpr int max_digits = 12;

  // for_comparison passes repeats on as sequences and text as it comes (only for comparing the
  // guard's parser with the emulator's, which neither can hurt when nothing draws).
  explicit EmulatorInputGuard(bool for_comparison = false)
      : for_comparison_(for_comparison) {}

  // The bytes to hand to the emulator for `input`; valid until the next call.
  std::string_view filter(std::string_view input);

 private:
  // The emulator's parser states.
  // escape_in_string holds the ESC; escape_in_string_sent has passed it on (a control came
  // after it).
  // dropped_string is a device control string the emulator never sees (it stays in ground);
  // escape_in_dropped_string holds an ESC inside one.
  enum class State { ground, escape, csi_leader, csi_parameters, csi_intermediates, string,
                     escape_in_string, escape_in_string_sent, dropped_string,
                     escape_in_dropped_string };

  void byte(unsigned char b);
  void escape(unsigned char b);
  void control_sequence(unsigned char b);
  void end_control_sequence(unsigned char final_byte);
  void start_escape();
  void print(unsigned char b);
  void put_character(std::string_view utf8);
  void repeat();

  bool for_comparison_;
  State state_ = State::ground;
  std::string held_;           // the sequence so far in its clean form, not yet passed on
  int intermediates_ = 0;      // kept by the emulator in the sequence being held
  int leaders_ = 0;            // private markers ('?', '>') of the control sequence
  int separators_ = 0;         // ';' and ':' of the control sequence
  int digits_ = 0;             // of the parameter being read, leading zeros aside
  bool zero_ = false;          // a leading zero of it is kept
  bool dropping_ = false;      // the held sequence goes nowhere
  std::string last_char_;      // the UTF-8 bytes of the last character printed
  std::string partial_char_;   // a UTF-8 character being printed, held until it is complete
  int continuation_ = 0;       // bytes still to come of it
  std::string out_;
};

}  // namespace talvik
