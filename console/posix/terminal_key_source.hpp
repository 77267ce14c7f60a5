// The keyboard of the console on a POSIX system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.hpp"
#include "console/posix/key_decoder.hpp"
#include "console/posix/session_limits.hpp"
#include "console/posix/terminal.hpp"
#include "console/posix/terminal_display.hpp"

namespace talvik {

// The keyboard: the terminal's bytes through the key decoder, or, with standard input
// redirected, that input's bytes as character keys (then the terminal's key presses only end
// sleep_or_key). A SIGINT from outside is a Break request. Waits with poll() on the terminal,
// standard input and the session's signal pipe; never busy-waits.
class TerminalKeySource : public KeySource {
 public:
  TerminalKeySource(TerminalSession& session, TerminalDisplay& display, KeyDecoder& decoder,
                    Clock& clock);

  void wait_for_input(std::optional<Time> deadline, std::vector<KeyInput>& out) override;
  void pace(Time deadline, std::vector<KeyInput>& out) override;
  Time frame() const override { return display_.frame(); }
  bool input_redirected() const override { return session_.input_redirected(); }
  bool has_keyboard() const override { return terminal_open_; }

  // Input that arrived before the first wait (typed during the start-up probe).
  void add_early_input(const std::vector<KeyInput>& input);
  // Terminal bytes typed while an outside program ran that it never read: they are keys for
  // whatever reads the keyboard next.
  void give_back(std::string_view terminal_bytes);
  // Drops everything typed and not yet taken, the terminal's unread bytes included.
  void discard_pending();
  // The session's time limits. Shortly before one a key would put off, the display's bottom
  // line warns of it while the program waits, counting the seconds down; the key pressed to
  // stay takes the warning away and is not passed on (the field waiting for input does not
  // get it). When a limit runs out, `ended` gets the notice for the caller and the wait throws
  // SessionEnded; so it does when the caller of a connection has hung up.
  void set_limits(SessionLimits limits, std::function<void(const std::string&)> ended);
  bool has_limits() const { return limits_.any(); }
  // A key went straight to an outside program: it counts for the idle time.
  void key_passed_on() { limits_.key_arrived(clock_.now()); }
  bool limit_passed() { return limits_.expired(clock_.now()).has_value(); }
  // Ends the session when a limit has passed: the notice, then SessionEnded.
  void end_if_limit_passed();
  // Takes the warning of a limit away, for a time the program does not wait here (an outside
  // program has the screen).
  void take_warning_away();
  // Answers the terminal's status requests with "ready" (CSI 0 n) from now on. A request is
  // not a key: it leaves the idle time running.
  void answer_status_requests() { answer_status_ = true; }

 private:
  void wait(std::optional<Time> deadline, bool pacing, std::vector<KeyInput>& out);
  // Reads what the terminal has; returns false when it is gone.
  bool read_terminal(std::vector<KeyInput>& out);
  void read_standard_input(std::vector<KeyInput>& out);
  void append(const std::vector<KeyInput>& decoded, std::vector<KeyInput>& out) const;
  // Shows the limits' warning as it is at `now`; drawn at once when it changed.
  void show_warning(Time now);
  // Keys arrived from `start` on while the warning was shown: it goes, and so does the first
  // key or press among them, the one pressed to stay.
  void key_to_stay(std::vector<KeyInput>& out, std::size_t start);

  TerminalSession& session_;
  TerminalDisplay& display_;
  KeyDecoder& decoder_;
  Clock& clock_;
  bool terminal_open_;
  bool standard_input_open_;
  std::vector<KeyInput> early_;
  std::vector<KeyInput> decoded_;
  bool looked_in_vain_ = false;  // the last poll was a look for input that found none
  SessionLimits limits_;
  std::function<void(const std::string&)> limit_reached_;
  bool answer_status_ = false;
};

}  // namespace talvik
