// The key decoder of the terminal: turns the bytes a terminal sends for its keys into the key
// events of the PC keyboard (a character byte in code page 437, or the byte 0 and a scan code),
// the presses that make no key event, and the Ctrl+Break and Ctrl+NumLock requests.
//
// It understands the xterm family (CSI and SS3 forms with a modifier parameter), the VT220 and
// rxvt spellings, the Linux console, Alt as an ESC prefix, bracketed paste, the kitty keyboard
// protocol, xterm's modifyOtherKeys, UTF-8 text, and the two-byte "byte 0 and scan code" form
// that door programs send. It also takes the terminal's replies to the start-up queries out of
// the key stream.
//
// It is plain C++: it never reads a descriptor and never looks at a clock. It is given bytes
// together with the time they arrived, and told the time again when nothing has arrived, so
// that a lone ESC can be told from the start of a sequence. Anything it does not recognise is
// dropped whole; its buffer never holds more than max_sequence bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/devices.hpp"
#include "console/posix/charset.hpp"

namespace talvik {

class KeyDecoder {
 public:
  // The longest sequence kept while waiting for its end; a longer one is skipped to its final
  // byte and dropped.
  static constexpr std::size_t max_sequence = 64;

  struct Options {
    // The byte the terminal's line discipline uses as erase (VERASE); it means Backspace.
    std::uint8_t erase_char = 0x7F;
    // How long an incomplete sequence (a lone ESC, ESC [ 1 ;, the byte 0 of a door key, half a
    // UTF-8 character) waits for its next byte. A terminal writes a whole sequence at once, so
    // locally its bytes arrive within a millisecond; 50 ms also covers most remote links and is
    // still too short for a person to type a second key after Esc on purpose.
    Time escape_time = std::chrono::milliseconds(50);
    // A bracketed paste whose end marker has not come after this long a silence is taken as
    // ended, so that a lost marker cannot turn every later key into pasted text.
    Time paste_time = std::chrono::seconds(1);
    // The terminal's character set. Code page 437: the keys of an ANSI-BBS terminal
    // (SyncTERM's profile): 0x7F is Delete, not Backspace, and End, Insert, Page Up and Page
    // Down come as CSI K, CSI @, CSI V and CSI U.
    Charset charset = Charset::utf8;
  };

  // The replies to the start-up queries seen so far. They never become keys.
  struct Replies {
    bool primary_attributes_seen = false;            // CSI ? ... c
    std::optional<int> kitty_flags;                  // CSI ? flags u
    std::optional<int> synchronized_output_mode;     // CSI ? 2026 ; Ps $ y
    std::optional<std::pair<int, int>> cursor_position;  // CSI row ; column R (row, column)
    // DECRQM of the other private modes: CSI ? mode ; Ps $ y, Ps 0 unknown mode, 1 set,
    // 2 reset, 3 always set, 4 always reset.
    std::map<int, int> private_modes;
    // DECRQSS of the cursor's shape: DCS 1 $ r Ps SP q ST, the Ps of DECSCUSR.
    std::optional<int> cursor_style;
    // DECRQSS of SyncTERM's status display type: DCS 1 $ r Ps $ ~ ST, the Ps of DECSSDT (0 none,
    // 1 its indicator, 2 the host's); -1 when the terminal answered that it has none
    // (DCS 0 $ r ST).
    std::optional<int> status_display_type;
    // The secondary attributes (CSI > Pp ; Pv ; Pc c): the first number names the terminal's
    // kind (83, 'S', is GNU screen; 84, 'T', tmux).
    std::optional<int> terminal_kind;
    // The sixteen colours of the palette as OSC 4 ; n ; colour ST reported them, each as
    // the terminal wrote it (rgb:RRRR/GGGG/BBBB and the like), so that it can be set back
    // exactly; empty where no report came.
    std::array<std::string, 16> palette;
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options);

  // Feeds bytes that arrived at `now`; appends the decoded input to `out`. A sequence whose
  // escape time ran out before `now` is resolved first, as flush_expired would.
  void feed(std::string_view bytes, Time now, std::vector<KeyInput>& out);
  // Resolves an incomplete sequence whose escape time has passed by `now` (a lone ESC becomes
  // Esc 27, a lone byte 0 Ctrl+2) and ends a paste that has gone silent.
  void flush_expired(Time now, std::vector<KeyInput>& out);
  // When flush_expired should next be called, if something is pending.
  std::optional<Time> pending_deadline() const;

  const Replies& replies() const { return replies_; }
  // The terminal's character set (Options::charset), once it is known.
  void set_charset(Charset charset) { options_.charset = charset; }
  // A cursor position report has been asked for: the next CSI row ; column R is taken as that
  // report. Without one outstanding, CSI 1 ; m R is F3 with modifiers. Each call expects one.
  void expect_cursor_report() { ++expected_cursor_reports_; }
  // The cursor's shape has been asked for (DECRQSS): until the primary attributes reply comes,
  // ESC P starts the terminal's status string, not Alt+P.
  void expect_status_report() { ++expected_status_reports_; }
  // The status display type has been asked for (DECRQSS of DECSSDT), and nothing else.
  void expect_status_display_report() {
    ++expected_status_reports_;
    status_display_asked_ = true;
  }
  // The palette has been asked for (OSC 4 ; n ; ?): until the primary attributes reply comes,
  // ESC ] starts the terminal's colour report, not Alt+].
  void expect_palette_reports() { palette_reports_expected_ = true; }

  // The terminal's requests for the program's status (DSR, CSI 5 n) seen since the last call.
  // They are never keys; a web page sends them to learn whether its connection still carries.
  int take_status_requests() { return std::exchange(status_requests_, 0); }

  // Bytes held while waiting for the rest of a sequence (never more than max_sequence).
  std::size_t buffered() const { return pending_.size(); }
  bool in_paste() const { return in_paste_; }

 private:
  enum class Answer : std::uint8_t { done, incomplete };
  // A complete CSI or SS3 sequence, its parts viewing pending_.
  struct Sequence {
    bool ss3 = false;
    bool alt = false;  // behind an ESC prefix (rxvt's Alt with a function key)
    bool malformed = false;
    char marker = 0;   // a private marker: ? < = >
    char final = 0;
    std::string_view params;
    std::string_view intermediates;
  };

  void take(unsigned char byte, std::vector<KeyInput>& out);
  void drain(bool expired, std::vector<KeyInput>& out);
  // Each step decodes the front of pending_ and removes what it used, or answers incomplete
  // (only when not `expired`: then an incomplete front is resolved or dropped).
  Answer step_key(bool expired, std::vector<KeyInput>& out);
  Answer step_paste(bool expired, std::vector<KeyInput>& out);
  Answer step_escape(bool expired, std::vector<KeyInput>& out);
  Answer step_status_string(bool expired);
  Answer step_colour_report(bool expired);
  Answer step_sequence(std::size_t start, bool ss3, bool alt, bool expired,
                       std::vector<KeyInput>& out);
  Answer step_utf8(std::size_t at, bool expired, bool deliver, std::vector<KeyInput>& out);
  void interpret(const Sequence& s, std::vector<KeyInput>& out);
  void take_reply(const Sequence& s);
  void control_byte(unsigned char byte, std::vector<KeyInput>& out) const;
  void consume(std::size_t n) { pending_.erase(0, n); }

  Options options_;
  std::string pending_;
  Time last_arrival_{};
  bool skipping_ = false;  // inside an over-long sequence, dropping bytes up to its final byte
  bool in_paste_ = false;
  bool paste_after_cr_ = false;  // a paste's CR LF is one Enter
  int expected_cursor_reports_ = 0;
  int expected_status_reports_ = 0;
  bool status_display_asked_ = false;
  bool palette_reports_expected_ = false;
  int status_requests_ = 0;
  Replies replies_;
};

}  // namespace talvik
