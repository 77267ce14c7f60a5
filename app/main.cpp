// The program's entry: reads the command line, takes over the terminal or the caller's
// connection (or runs without one), builds the screen, the keyboard and the host on it, runs
// the program, and gives the terminal back as it was found on every way out. The exit code is
// 0, or 2 for a command line that cannot be followed (then nothing is started).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <new>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.hpp"
#include "app/program.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/posix/drop_file.hpp"
#include "console/posix/posix_devices.hpp"
#include "console/text_screen.hpp"

namespace {

// A caller's session without --idle ends after this long without a key.
constexpr auto caller_idle_default = std::chrono::seconds(300);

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

// The connection and the caller's terminal as the options and the drop file name them.
struct Session {
  talvik::TerminalStreams streams;
  talvik::CallerOptions caller;
  std::string node;  // the BBS's node, for the names of spooled applications
};

int refuse(const std::string& message) {
  const std::string line = message + "\n";
  talvik::write_all(STDERR_FILENO, line);
  return 2;
}

std::string refusal(const std::string& what) { return "talvik: " + what + " (see talvik --help)"; }

std::variant<Session, std::string> session_for(const talvik::Options& options) {
  Session s;
  if (options.serves_caller()) {
    s.caller.caller = true;
    s.caller.idle_limit = caller_idle_default;
    s.caller.frame = talvik::caller_frame;
  }
  if (options.stdio || options.telnet) {
    s.streams.connection = true;
    s.streams.tty_path.clear();
  }
  s.caller.telnet = options.telnet;
  if (options.door_file) {
    const auto read = talvik::read_drop_file(*options.door_file);
    if (const auto* error = std::get_if<std::string>(&read)) return refusal("--door " + *error);
    const auto& door = std::get<talvik::DropFile>(read);
    using Connection = talvik::DropFile::Connection;
    if (door.connection == Connection::serial || door.connection == Connection::telnet) {
      // The BBS left the caller's line or socket open for us under this number.
      if (fcntl(door.handle, F_GETFD) < 0) {
        return refusal("--door " + *options.door_file + ": line 2: descriptor " +
                       std::to_string(door.handle) + " is not an open connection");
      }
      s.streams = {door.handle, door.handle, "", true};
      if (door.connection == Connection::telnet) s.caller.telnet = true;
    } else if (door.connection == Connection::stdio) {
      s.streams.connection = true;
      s.streams.tty_path.clear();
    }
    if (door.ansi) s.caller.terminal_type = "ansi";
    if (door.seconds_left) s.caller.time_left = std::chrono::seconds(*door.seconds_left);
    s.node = door.node;
  }
  if (options.charset == talvik::Charset::cp437) {
    s.caller.charset = talvik::CallerOptions::Charset::cp437;
  } else if (options.charset == talvik::Charset::utf8) {
    s.caller.charset = talvik::CallerOptions::Charset::utf8;
  }
  if (options.idle_seconds) {
    if (*options.idle_seconds == 0) {
      s.caller.idle_limit.reset();
    } else {
      s.caller.idle_limit = std::chrono::seconds(*options.idle_seconds);
    }
  }
  return s;
}

void run(const talvik::Options& options, Session session) {
  talvik::TextScreen screen;
  talvik::TerminalDevices devices(screen, session.streams, session.caller);
  talvik::Keyboard keyboard(screen, devices.key_source(), devices.clock(), devices.bell(),
                            devices.printer());
  talvik::Console console(screen, keyboard);
  talvik::Program program(console, devices.host());
  if (options.spool_directory) program.set_spool({*options.spool_directory, session.node});
  program.run();
  hold_keyboard_signals();
  devices.finish();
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
  auto session = session_for(options);
  if (const auto* error = std::get_if<std::string>(&session)) return refuse(*error);

  try {
    run(options, std::move(std::get<Session>(session)));
  } catch (const std::bad_alloc&) {
    // The devices are gone by now, and with them the terminal's raw mode.
    report_out_of_memory();
  } catch (...) {
    // Nothing is left to tell: the terminal was given back when the devices went.
  }
  return 0;
}
