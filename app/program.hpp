// The program from start to end: the title screen, the main menu loop and its five choices,
// the running of outside programs through the command interpreter, the normal end, and the one
// way out of every failure, the error report (or "*Break*") followed by the key prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "app/application_store.hpp"
#include "app/format/application_record.hpp"
#include "console/console.hpp"
#include "console/error.hpp"
#include "console/host.hpp"

namespace talvik {

// The name under which the error report names the program: six letters and two spaces.
inline constexpr std::string_view module_name = "TALVIK  ";

// The longest command line the interpreter's command tail has room for ("/C " + 124 bytes).
inline constexpr std::size_t max_command_line = 124;

// The interpreter the program brings along, used when the environment names none.
inline constexpr std::string_view own_interpreter_name = "talvik-command";

// Thrown by end_program; the run ends where it is caught, in Program::run.
struct ProgramEnded {};

class Program {
 public:
  Program(Console& console, Host& host);
  // Confirmed applications go into the spool instead of TALVIK.APP.
  void set_spool(ApplicationSpool spool) { spool_ = std::move(spool); }

  // The whole run: the title screen, the menu loop until choice 5, and the error report,
  // "*Break*" or the memory message on the way out. The exit code, always 0.
  int run() noexcept;

  // --- The steps of the run, each a fixed sequence of console operations -----------------
  // Types the title art through the interpreter and flashes the network's name until "J" or
  // "j" is read.
  void title_screen();
  // One pass after another, until choice 5 ends the program; never returns.
  [[noreturn]] void main_menu();
  // The blinking square beside the choice, shown for a second (or until a key press).
  void selection_marker(int choice);
  // A picture of its own with the page prompt at row 23, shown until a key press. The second
  // page of the message areas leaves the prompt colour as the first one set it. Its steps
  // take the place of the call, so that each page's failure has a place of its own.
  void information_page(std::string_view picture, bool set_prompt_color,
                        std::source_location where = std::source_location::current());
  // Runs `command_line` through the command interpreter and waits until it ends. Fails with
  // error 5 (no interpreter, or a line over 124 characters) or 7 (too little memory).
  void run_command(std::string_view command_line,
                   std::source_location where = std::source_location::current());
  // The normal end: the screen stays as it is. Never returns.
  [[noreturn]] void end_program();

  // --- The ways out -------------------------------------------------------------------------
  // The error report through standard output, at the terminal's cursor, then the ending.
  void raise_error(std::uint16_t number, Place place);
  // "*Break*" at the editing position, then the ending of the error report.
  void report_break();
  // A message of the start-up kind: no module part and no key prompt.
  void report_startup_failure(std::string_view message);

  const std::string& menu_choice() const { return menu_choice_; }
  ApplicationRecord& record() { return record_; }

 private:
  // The last steps of the error report and of Break: the key prompt, when both standard
  // streams are the terminal.
  void error_ending();

  Console& console_;
  Host& host_;
  ApplicationRecord record_;
  std::string menu_choice_;
  std::optional<ApplicationSpool> spool_;
};

// The interpreter that runs the program's command lines: the rest of the first environment
// entry that begins with the eight bytes "COMSPEC=", else `fallback`.
std::string find_interpreter(const char* const* environment, std::string_view fallback);

// The program's own interpreter for an executable at `executable`: talvik-command beside it
// (a build tree), else in the package's libexec directory reached from the executable's
// directory (an installed tree, wherever its prefix is); the one beside it when neither is
// there.
std::string own_interpreter_path(const std::string& executable);
// The same for the running executable.
std::string own_interpreter_path();

}  // namespace talvik
