// The program's entry: takes over the terminal (or runs without one), builds the screen, the
// keyboard and the host on it, runs the program, and gives the terminal back as it was found on
// every way out. It reads no command line, and the exit code is always 0.
#include <signal.h>
#include <unistd.h>

#include <new>
#include <string_view>

#include "app/program.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/posix/posix_devices.hpp"
#include "console/text_screen.hpp"

namespace {

// The start-up message when the working data cannot be had: no module part, no key prompt.
void report_out_of_memory() noexcept {
  constexpr std::string_view message = "\r\nOut of memory\r\n";
  talvik::write_all(STDOUT_FILENO, message);
}

// From here on the program only ends. The terminal is given back cooked, where its interrupt,
// quit and suspend characters make signals again, and the signals are no longer ours to take:
// keys typed while the program ends must neither end it by a signal (the exit code is 0) nor
// stop it on its way out. Held back, they are dropped with the process.
void hold_keyboard_signals() noexcept {
  sigset_t keyboard;
  sigemptyset(&keyboard);
  sigaddset(&keyboard, SIGINT);
  sigaddset(&keyboard, SIGQUIT);
  sigaddset(&keyboard, SIGTSTP);
  sigprocmask(SIG_BLOCK, &keyboard, nullptr);
}

}  // namespace

int main() {
  try {
    talvik::TextScreen screen;
    talvik::TerminalDevices devices(screen);
    talvik::Keyboard keyboard(screen, devices.key_source(), devices.clock(), devices.bell(),
                              devices.printer());
    talvik::Console console(screen, keyboard);
    talvik::Program program(console, devices.host());
    program.run();
    hold_keyboard_signals();
    devices.finish();
  } catch (const std::bad_alloc&) {
    // The devices are gone by now, and with them the terminal's raw mode.
    report_out_of_memory();
  } catch (...) {
    // Nothing is left to tell: the terminal was given back when the devices went.
  }
  return 0;
}
