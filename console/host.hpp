// What the program needs of the system beside the screen and the keyboard: the standard output
// of the error report, the key prompt, and running an outside program in place of the console.
// console/posix implements it on a terminal; the program's tests fake it.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

class Host {
 public:
  virtual ~Host() = default;
  // Brings the terminal up to date with the TextScreen (cells, cursor).
  virtual void refresh() = 0;
  // Writes bytes through standard output at the terminal's cursor (the error report,
  // "*Break*"). With standard output redirected they go into that file.
  virtual void write_standard_output(std::string_view bytes) = 0;
  // Both standard input and standard output are the terminal: only then does the error ending
  // ask for a key.
  virtual bool standard_streams_are_console() const = 0;
  // The key prompt's wait: pending keys are discarded, then one key press is read, not echoed.
  virtual void wait_for_key_press() = 0;
  // Runs `program` with `arguments` with the console handed over to it and waits until it
  // ends; its screen output lands in the TextScreen. Throws ConsoleError 5 when it cannot be
  // started, 7 when the system has too little memory to start it.
  virtual void run_outside_program(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   std::source_location where) = 0;
};

}  // namespace talvik
