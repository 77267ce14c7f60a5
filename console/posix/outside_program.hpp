// Runs an outside program on a pseudo-terminal of 80 columns by 25 rows whose screen is the
// TextScreen. The program starts on the cells and cursor the TextScreen holds; a terminal
// emulator interprets everything it writes, and its screen is mirrored into the TextScreen while
// it runs, so that the cells and the cursor it leaves behind are known afterwards even though
// the real terminal cannot be read back. The operator's keys are passed to it unchanged; the
// pseudo-terminal's own line discipline turns Ctrl+C into an interrupt of the program, not of us.
#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "console/text_screen.hpp"

namespace talvik {

// What the runner needs of the session around it. Every member may be left empty.
struct OutsideProgramIo {
  // The operator's input (the real terminal, or redirected standard input): its bytes go to
  // the program unchanged. -1: there is none. When it reaches its end, the program is sent
  // one end-of-file (Ctrl+D) and the descriptor is not read again. Its flags are not changed.
  int input_fd = -1;
  // Redirected standard input (a file or a pipe, not a keyboard): when not -1, the program gets
  // this descriptor itself as its standard input, as a child inherits it, so that it takes only
  // what it reads and the rest stays for us. Its output still goes to the pseudo-terminal. Use
  // it in place of input_fd.
  int child_input_fd = -1;
  // Reads input_fd in place of read() (a connection whose protocol is taken out first);
  // returns what read() would.
  std::function<long(char*, std::size_t)> read_input;
  // The end of input_fd is a caller hanging up: the program's process group is killed at once
  // instead of being sent an end of file.
  bool kill_at_end_of_input = false;
  // Asked while the program runs: true ends it (its process group is killed), as when the
  // caller's session has run out of time.
  std::function<bool()> should_end;
  // Keys that reached the program's terminal but that it never read (typed while it drew, say),
  // in the order typed: called once after the program has ended, when there are any. On the PC
  // they stayed in the type-ahead for whatever read the keyboard next.
  std::function<void(std::string_view)> unread_input;
  // Shows the TextScreen on the real terminal. Called when the program has started, while it
  // draws (at most about 60 times a second), and once after the final cells are in place.
  std::function<void()> refresh;
  // Called just before the program starts and just after it has ended (on every path, also
  // when run() throws after the start): hand the terminal's keyboard mode over to the
  // program and take it back (for instance pop and push the kitty keyboard flags).
  std::function<void()> hand_over;
  std::function<void()> take_back;
  // The program rang the bell.
  std::function<void()> bell;
  // After the program has ended, its output is read until the pseudo-terminal reports that
  // nobody holds it any more; a process it left behind that keeps it open is waited for only
  // this long after its last output (and at most `longest_drain` in all), then killed.
  std::chrono::milliseconds quiet_period{150};
  std::chrono::milliseconds longest_drain{2000};
};

class OutsideProgram {
 public:
  explicit OutsideProgram(TextScreen& screen);
  ~OutsideProgram();
  OutsideProgram(const OutsideProgram&) = delete;
  OutsideProgram& operator=(const OutsideProgram&) = delete;

  // Runs `program` (a path, or a name looked up on PATH) with `arguments` and waits until it
  // has ended and its output is on the TextScreen. Afterwards the cells are those it left, the
  // cursor stands where it left it (a line end follows when that is row 25), the cursor shape
  // is hidden again and the current colours are those from before.
  // Throws ConsoleError 5 (at `where`) when the program cannot be started (missing, not
  // executable, not a program this system can load, no pseudo-terminal), 7 when the system has
  // too little memory or too many processes to start it.
  // Returns the program's exit status: its exit code, or 128 + the signal that ended it.
  int run(const std::string& program, const std::vector<std::string>& arguments,
          std::source_location where, const OutsideProgramIo& io);

  // Kills the process group of the program running now, if any. Async-signal-safe: meant for
  // the session's handlers of SIGTERM, SIGHUP and the like, which end us while run() waits.
  // The killed program is reaped by run() when it gets control back, or by the system when we
  // end.
  static void kill_running_program() noexcept;

 private:
  TextScreen& screen_;
};

}  // namespace talvik
