// The devices of the console on a POSIX system: the clock, the bell, the printer, the keyboard
// (KeySource), the display's pacing (ScreenObserver) and the host (standard output, the key
// prompt, outside programs), all over one TerminalSession. TerminalDevices puts them together:
//
//   TextScreen screen;
//   TerminalDevices devices(screen);          // takes over the terminal (or runs headless)
//   Keyboard keyboard(screen, devices.key_source(), devices.clock(), devices.bell(),
//                     devices.printer());
//   Console console(screen, keyboard);
//   const int code = Program(console, devices.host()).run();
//   devices.finish();                          // the last frame, the terminal as it was found
//
// Without a terminal at all the model works as usual, nothing is drawn, and a wait with no time
// limit returns at once (has_keyboard() is false).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "console/devices.hpp"
#include "console/host.hpp"
#include "console/posix/key_decoder.hpp"
#include "console/posix/outside_program.hpp"
#include "console/posix/renderer.hpp"
#include "console/posix/session_limits.hpp"
#include "console/posix/telnet.hpp"
#include "console/posix/terminal.hpp"
#include "console/text_screen.hpp"

namespace talvik {

// CLOCK_MONOTONIC.
class SystemClock : public Clock {
 public:
  Time now() override;
};

// The bell character through standard output, as the PC's console output sent it: with
// standard output redirected it goes into that file, like the rest of the program's standard
// output.
class StandardOutputBell : public Bell {
 public:
  explicit StandardOutputBell(int fd = 1) : fd_(fd) {}
  void ring() override;

 private:
  int fd_;
};

// The standard printer device: the system's print spooler, `lp`, found on PATH when the first
// byte is to be printed. Everything echoed during the run becomes one print job, handed to the
// spooler when the printer is closed (at the end of the run). Without `lp`, or when the spooler
// stops taking bytes, write() fails with ConsoleError 25, "Device fault": what the PC's
// printer port reported with no printer ready behind it.
class SpoolerPrinter : public Printer {
 public:
  explicit SpoolerPrinter(std::string command = "lp") : command_(std::move(command)) {}
  ~SpoolerPrinter() override;
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;
  void write(std::string_view bytes) override;
  // Ends the job: the spooler gets the end of its input and is waited for.
  void close();

 private:
  void start();
  std::string command_;
  int pipe_ = -1;
  pid_t spooler_ = -1;
  bool failed_ = false;
};

// Brings the terminal up to date with the TextScreen. Told of every change of the model, it
// draws at most once a frame (60 times a second unless it is given a longer frame) while the
// program is busy (counted from the end of its last wait), and present() draws at once. A
// program that redraws in a loop and polls the keyboard in between (the title's shimmering
// name) runs one pass per frame; each frame shows the model as it is at a point of a pass
// that moves from frame to frame, as a screen scanned while a program writes to it does, and
// not always the same end state.
class TerminalDisplay : public ScreenObserver {
 public:
  static constexpr Time frame_interval{16'666'667};

  TerminalDisplay(TerminalSession& session, Renderer& renderer, const TextScreen& screen,
                  Clock& clock, Time frame = frame_interval);

  Time frame() const { return frame_; }

  void screen_changed() override;
  // Handles the signals that arrived (a new size, a continue after a stop), then sends the
  // difference between the terminal and the model in one write. `place_cursor`: a hidden
  // cursor too is brought to the model cursor, for text written there next.
  void present(bool place_cursor = false);
  // Standard output has written over the terminal (the error report): from now on nothing is
  // drawn, and the end leaves the cursor where that text left it.
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }
  // A SIGINT from outside arrived since the last call.
  bool take_interrupt();
  // The program has waited for input (the busy time starts again now).
  void waited();
  // A pass of a polling loop has ended: its wait before the next pass begins.
  void pass_ended();
  // The bytes for the end: the final frame and the cursor shown at the model cursor, or
  // nothing once frozen.
  std::string last_words();

 private:
  void service();

  TerminalSession& session_;
  Renderer& renderer_;
  const TextScreen& screen_;
  Clock& clock_;
  Time frame_;
  std::optional<Time> last_frame_;
  // In a polling loop: the changes of the model so far in this pass, and the one at which
  // the pass is drawn (0: the first that finds a frame due).
  bool polling_ = false;
  std::int64_t changes_ = 0;
  std::int64_t frame_at_change_ = 0;
  bool frozen_ = false;
  bool interrupted_ = false;
};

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
  // The session's time limits. When one runs out, `ended` gets the notice for the caller and
  // the wait throws SessionEnded; so it does when the caller of a connection has hung up.
  void set_limits(SessionLimits limits, std::function<void(const std::string&)> ended);
  bool has_limits() const { return limits_.any(); }
  // A key went straight to an outside program: it counts for the idle time.
  void key_passed_on() { limits_.key_arrived(clock_.now()); }
  bool limit_passed() { return limits_.expired(clock_.now()).has_value(); }
  // Ends the session when a limit has passed: the notice, then SessionEnded.
  void end_if_limit_passed();

 private:
  void wait(std::optional<Time> deadline, bool pacing, std::vector<KeyInput>& out);
  // Reads what the terminal has; returns false when it is gone.
  bool read_terminal(std::vector<KeyInput>& out);
  void read_standard_input(std::vector<KeyInput>& out);
  void append(const std::vector<KeyInput>& decoded, std::vector<KeyInput>& out) const;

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
};

class TerminalHost : public Host {
 public:
  TerminalHost(TerminalSession& session, TerminalDisplay& display, TerminalKeySource& keys,
               Bell& bell, TextScreen& screen, const bool& kitty_keys);

  void refresh() override;
  void write_standard_output(std::string_view bytes) override;
  bool standard_streams_are_console() const override;
  void wait_for_key_press() override;
  void run_outside_program(const std::string& program, const std::vector<std::string>& arguments,
                           std::source_location where) override;

 private:
  TerminalSession& session_;
  TerminalDisplay& display_;
  TerminalKeySource& keys_;
  Bell& bell_;
  OutsideProgram runner_;
  const bool& kitty_keys_;  // the kitty flags were pushed: pop them while a program runs
};

// The terminal's capabilities from what the probe learnt and the environment.
TerminalCapabilities capabilities_from(const KeyDecoder::Replies& replies,
                                       const char* term, const char* colorterm);

// What a session that serves a caller (TerminalStreams::connection) adds.
struct CallerOptions {
  enum class Charset { automatic, utf8, cp437 };
  // cp437: the cells as code page 437 bytes with ANSI-BBS sequences. automatic: cp437 for a
  // caller whose terminal type (the telnet client's, else terminal_type, else TERM) names an
  // ANSI-BBS terminal (ansi_bbs_terminal), else UTF-8.
  Charset charset = Charset::automatic;
  // The caller's terminal type as the BBS told it (a drop file's emulation); empty: TERM.
  std::string terminal_type;
  std::optional<Time> idle_limit;  // no key for this long ends the session
  std::optional<Time> time_left;   // the session ends this long after the start
  // A caller's session (a door or --stdio), for the automatic choice of the character set.
  bool caller = false;
  // The connection speaks telnet: negotiated at the start, the commands taken out.
  bool telnet = false;
  // The screen's frame: how often a busy program's changes are drawn at most, and the pace of
  // a polling loop (the title). A wait for a key always draws at once.
  Time frame = TerminalDisplay::frame_interval;
};

// The frame of a caller's screen (10 a second): what a line to a caller shows of a picture
// redrawn in a loop anyway, for a sixth of the wake-ups of a local terminal's frame.
inline constexpr Time caller_frame{100'000'000};

// Whether a terminal type names an ANSI-BBS terminal (ansi, ansi-bbs, pcansi, syncterm, ...).
bool ansi_bbs_terminal(std::string_view terminal_type);

class TerminalDevices {
 public:
  // Takes over the terminal: raw mode, the start-up probe, the modes, the signal handlers.
  // Makes itself the screen's observer and bell.
  explicit TerminalDevices(TextScreen& screen, TerminalStreams streams = {},
                           CallerOptions caller = {});
  ~TerminalDevices();
  TerminalDevices(const TerminalDevices&) = delete;
  TerminalDevices& operator=(const TerminalDevices&) = delete;

  Clock& clock() { return clock_; }
  Bell& bell() { return bell_; }
  Printer& printer() { return printer_; }
  KeySource& key_source() { return keys_; }
  Host& host() { return host_; }
  TerminalSession& session() { return session_; }
  TerminalDisplay& display() { return display_; }
  const TerminalCapabilities& capabilities() const { return renderer_.capabilities(); }
  bool kitty_keys() const { return kitty_keys_; }

  // The end of the run: the last frame, the cursor shown at the model cursor, every mode given
  // back, the printer job handed over. Also done by the destructor and on every other way out.
  void finish();

 private:
  // Switches private mode `mode` on (or off) for the run, and back on every way out to what
  // the terminal reported (DECRQM), or, without a report, to what terminals start with.
  void borrow_mode(int mode, bool on, const KeyDecoder::Replies& replies);

  void show_notice(const std::string& notice);

  TextScreen& screen_;
  bool cp437_ = false;
  std::unique_ptr<TelnetCodec> telnet_;  // made before the session may use it, gone after
  TerminalSession session_;
  SystemClock clock_;
  StandardOutputBell bell_;
  SpoolerPrinter printer_;
  KeyDecoder decoder_;  // made after raw mode is entered: it learns the erase character
  Renderer renderer_;
  TerminalDisplay display_;
  TerminalKeySource keys_;
  bool kitty_keys_ = false;
  TerminalHost host_;
  bool finished_ = false;
};

}  // namespace talvik
