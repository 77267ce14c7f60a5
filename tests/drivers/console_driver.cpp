// A small program that runs console operations from its command line on the real terminal,
// for the end-to-end tests: each argument after the options is one command. What the program
// learns (the lines read, the keys polled, the errors) goes to the log file, one line each,
// written at once, so that a test can follow it while the program runs.
//
//   console_driver [--log FILE] [--script FILE] COMMAND...
//
// Commands (TEXT may hold \xHH, \n, \r, \t and \\):
//   clear | locate ROW [COLUMN] | color FG [BG] | print TEXT | write TEXT (no line end)
//   picture FILE | read TEXT (read_line with the prompt, no line end) | readnl TEXT (with one)
//   poll | sleep SECONDS | beep | stdout TEXT | waitkey | refresh
//   title (the title's name in two colours in a tight loop until J or j is polled)
//   fill (the whole screen in a pattern of characters and colours)
//   run PROGRAM [ARG...] end (each argument a command-line argument of its own) | log TEXT
//   crash (SIGSEGV) | abort | throw (an exception nobody catches) | exit CODE (std::exit)
//   hang (wait for ever, for signal tests)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "console/error.hpp"
#include "console/keyboard.hpp"
#include "console/posix/terminal_devices.hpp"
#include "console/text_screen.hpp"

namespace {

using namespace talvik;

FILE* log_file = nullptr;

void log_line(const std::string& line) {
  if (log_file == nullptr) return;
  std::fputs(line.c_str(), log_file);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

// The bytes as printable text: ASCII as it is, everything else as \xHH.
std::string escaped(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

std::string unescaped(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      s += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'x' && i + 2 < text.size()) {
      s += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (next == 'n') {
      s += '\n';
    } else if (next == 'r') {
      s += '\r';
    } else if (next == 't') {
      s += '\t';
    } else {
      s += next;
    }
  }
  return s;
}

// The command's word and the rest of it.
std::pair<std::string, std::string> split(const std::string& command) {
  const auto space = command.find(' ');
  if (space == std::string::npos) return {command, ""};
  return {command.substr(0, space), command.substr(space + 1)};
}

std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t used = 0;
    out.push_back(std::stoi(text.substr(pos), &used));
    pos += used;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  return out;
}

void title(Console& console) {
  constexpr std::string_view name = "TalvikNet";
  for (;;) {
    for (int colour : {15, 11}) {
      for (std::size_t i = 0; i < name.size(); ++i) {
        console.locate_cursor(12, 39 + static_cast<int>(i));
        console.set_color(colour, 5);
        console.print_text(name.substr(i, 1));
      }
      console.set_color(15, 0);
    }
    const std::string key = console.poll_key();
    if (key == "J" || key == "j") return;
  }
}

void fill(TextScreen& screen) {
  for (int row = 1; row <= TextScreen::rows; ++row) {
    for (int column = 1; column <= TextScreen::columns; ++column) {
      const int n = (row - 1) * TextScreen::columns + (column - 1);
      screen.set_cell(row, column,
                      Cell{static_cast<std::uint8_t>(n % 256), static_cast<std::uint8_t>(n % 256)});
    }
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      log_file = std::fopen(argv[++i], "w");
    } else if (arg == "--script" && i + 1 < argc) {
      std::ifstream script(argv[++i]);
      for (std::string line; std::getline(script, line);) commands.push_back(line);
    } else {
      commands.push_back(arg);
    }
  }

  TextScreen screen;
  TerminalDevices devices(screen);
  Keyboard keyboard(screen, devices.key_source(), devices.clock(), devices.bell(),
                    devices.printer());
  Console console(screen, keyboard);
  Host& host = devices.host();
  log_line(std::string("ready") + (devices.kitty_keys() ? " kitty" : "") +
           (devices.key_source().has_keyboard() ? " keyboard" : " headless") +
           (devices.key_source().input_redirected() ? " redirected" : ""));

  try {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const auto [word, rest] = split(commands[i]);
      if (word == "clear") {
        console.clear_screen();
      } else if (word == "locate") {
        const auto n = numbers(rest);
        if (n.size() >= 2) {
          console.locate_cursor(n[0], n[1]);
        } else {
          console.locate_cursor(n.at(0));
        }
      } else if (word == "color") {
        const auto n = numbers(rest);
        if (n.size() >= 2) {
          console.set_color(n[0], n[1]);
        } else {
          console.set_color(n.at(0));
        }
      } else if (word == "print") {
        console.print_text(unescaped(rest));
      } else if (word == "write") {
        screen.print_text(unescaped(rest), false);
      } else if (word == "picture") {
        console.load_screen_picture(rest);
      } else if (word == "read" || word == "readnl") {
        std::string line;
        console.read_line(unescaped(rest), line, word == "readnl");
        log_line("line " + escaped(line));
      } else if (word == "poll") {
        log_line("key " + escaped(console.poll_key()));
      } else if (word == "sleep") {
        console.sleep_or_key(std::stoi(rest));
        log_line("slept");
      } else if (word == "beep") {
        console.beep();
      } else if (word == "stdout") {
        host.write_standard_output(unescaped(rest));
      } else if (word == "waitkey") {
        host.wait_for_key_press();
        log_line("key pressed");
      } else if (word == "refresh") {
        host.refresh();
      } else if (word == "title") {
        title(console);
        log_line("title done");
      } else if (word == "fill") {
        fill(screen);
      } else if (word == "run") {
        std::vector<std::string> arguments;
        while (i + 1 < commands.size() && commands[i + 1] != "end") {
          arguments.push_back(commands[++i]);
        }
        ++i;  // the "end"
        host.run_outside_program(rest, arguments, std::source_location::current());
        log_line("ran");
      } else if (word == "log") {
        log_line(rest);
      } else if (word == "crash") {
        host.refresh();
        std::raise(SIGSEGV);
      } else if (word == "abort") {
        host.refresh();
        std::abort();
      } else if (word == "throw") {
        host.refresh();
        throw std::runtime_error("nobody catches this");
      } else if (word == "exit") {
        host.refresh();
        std::exit(std::stoi(rest));
      } else if (word == "hang") {
        host.refresh();
        log_line("hanging");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      } else {
        log_line("unknown command " + word);
      }
    }
  } catch (const ConsoleError& e) {
    log_line("error " + std::to_string(e.number()));
  } catch (const BreakRequested&) {
    host.refresh();
    host.write_standard_output("*Break*");
    log_line("break");
  } catch (const EndOfInput&) {
    log_line("end of input");
  }
  devices.finish();
  log_line("finished");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception that nobody catches must reach std::terminate with the terminal still held,
  // so that the terminate handler gives it back: no catch-all here for "throw".
  return run(argc, argv);
}
