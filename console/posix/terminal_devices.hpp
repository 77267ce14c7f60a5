// The devices of the console on a POSIX system, put together over one TerminalSession from a
// way in: the clock, the bell, the printer, the keyboard (KeySource), the display's pacing
// (ScreenObserver) and the host (standard output, the key prompt, outside programs).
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

#include <string>

#include "console/devices.hpp"
#include "console/posix/clock_and_bell.hpp"
#include "console/posix/key_decoder.hpp"
#include "console/posix/profile.hpp"
#include "console/posix/renderer.hpp"
#include "console/posix/spooler_printer.hpp"
#include "console/posix/terminal.hpp"
#include "console/posix/terminal_display.hpp"
#include "console/posix/terminal_host.hpp"
#include "console/posix/terminal_key_source.hpp"
#include "console/posix/way_in.hpp"
#include "console/text_screen.hpp"

namespace talvik {

class TerminalDevices {
 public:
  // Takes over the terminal: raw mode, the start-up probe, the modes, the signal handlers.
  // Makes itself the screen's observer and bell.
  explicit TerminalDevices(TextScreen& screen, WayIn way = WayIn::local());
  // The local terminal, found on `streams`.
  TerminalDevices(TextScreen& screen, TerminalStreams streams)
      : TerminalDevices(screen, WayIn::local(std::move(streams))) {}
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
  const TerminalProfile& profile() const { return profile_; }
  bool kitty_keys() const { return kitty_keys_; }

  // The end of the run: the last frame, the cursor shown at the model cursor, every mode given
  // back, the printer job handed over. Also done by the destructor and on every other way out.
  void finish();

 private:
  // Switches private mode `mode` on (or off) for the run, and back on every way out to what
  // the terminal reported (DECRQM), or, without a report, to what terminals start with.
  void borrow_mode(int mode, bool on, const KeyDecoder::Replies& replies);
  // The two ways of taking the terminal over: an ANSI-BBS terminal is told what it gets; any
  // other is asked first.
  void start_ansi_bbs();
  void start_probed();
  // SyncTERM's own status line is hidden for the session where the terminal can say which it
  // had.
  void hide_status_line();

  void show_notice(const std::string& notice);

  TextScreen& screen_;
  WayIn way_;  // its codec is made before the session may use it, gone after
  TerminalProfile profile_;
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
  bool noticed_ = false;  // a time limit's notice is on row 25
  bool finished_ = false;
};

}  // namespace talvik
