// The program's entry: reads the command line, finds the way in it names (the terminal, or a
// caller's connection), builds the screen, the keyboard and the host on it, runs the program,
// and gives the terminal back as it was found on every way out. The exit code is 0, 1 when an
// application could not be spooled, or 2 for a command line that cannot be followed (then
// nothing is started).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.hpp"
#include "app/program.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/posix/terminal_devices.hpp"
#include "console/posix/way_in.hpp"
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

int refuse(const std::string& message) {
  const std::string line = message + "\n";
  talvik::write_all(STDERR_FILENO, line);
  return 2;
}

// Whether standard error is a place of its own (the journal, a log file, a pipe to a logger),
// not the terminal or the caller's connection, where a line would land in the screen.
bool standard_error_apart(const talvik::TerminalSession& session) {
  if (isatty(STDERR_FILENO) == 1) return false;
  struct stat error {}, screen {};
  if (fstat(STDERR_FILENO, &error) != 0) return false;
  const int out = session.terminal_output();
  if (out >= 0 && fstat(out, &screen) == 0 && screen.st_dev == error.st_dev &&
      screen.st_ino == error.st_ino) {
    return false;
  }
  return true;
}

// Runs the program; the exit code: 0, or 1 when an application could not be spooled.
int run(const talvik::Options& options, talvik::WayIn way) {
  const std::string node = way.node;
  talvik::TextScreen screen;
  talvik::TerminalDevices devices(screen, std::move(way));
  talvik::Keyboard keyboard(screen, devices.key_source(), devices.clock(), devices.bell(),
                            devices.printer());
  talvik::Console console(screen, keyboard);
  talvik::Program program(console, devices.host());
  // The operator learns of an application the spool could not take on standard error: at
  // once where that is a place of its own, once the terminal is given back where it is the
  // local terminal, and not at all where it is the caller's connection (the exit code tells).
  std::vector<std::string> untold;
  bool spool_failed = false;
  if (options.spool_directory) {
    const bool apart = standard_error_apart(devices.session());
    const bool later = !apart && !devices.session().connection();
    program.set_spool({*options.spool_directory, node, [&](const std::string& line) {
                         spool_failed = true;
                         if (apart) {
                           talvik::write_all(STDERR_FILENO, line + "\n");
                         } else if (later) {
                           untold.push_back(line);
                         }
                       }});
  }
  program.run();
  hold_keyboard_signals();
  devices.finish();
  for (const std::string& line : untold) talvik::write_all(STDERR_FILENO, line + "\n");
  return spool_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const auto parsed = talvik::parse_options(arguments);
  if (const auto* error = std::get_if<talvik::OptionsError>(&parsed)) return refuse(error->message);
  const auto& options = std::get<talvik::Options>(parsed);
  if (options.help) {
    talvik::write_all(STDOUT_FILENO, talvik::help_text());
    return 0;
  }
  if (options.version) {
    talvik::write_all(STDOUT_FILENO, talvik::version_text());
    return 0;
  }
  auto way = talvik::way_in_for(options.way_in());
  if (const auto* reason = std::get_if<std::string>(&way)) {
    return refuse("talvik: " + *reason + " (see talvik --help)");
  }
  talvik::occupy_closed_standard_descriptors();

  try {
    return run(options, std::move(std::get<talvik::WayIn>(way)));
  } catch (const std::bad_alloc&) {
    // The devices are gone by now, and with them the terminal's raw mode.
    report_out_of_memory();
  } catch (...) {
    // Nothing is left to tell: the terminal was given back when the devices went.
  }
  return 0;
}
