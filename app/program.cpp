// The program's own flow. Every screen here is a straight sequence of console operations with
// literal rows, columns, colours, texts and file names, those written over the pictures taken
// from the table of places (app/places); the pictures and the title art lie beside the program
// and are only placed and overlaid here.
#include "app/program.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "app/places/screen_places.hpp"
#include "app/questionnaire.hpp"

extern char** environ;

// The package's libexec directory as seen from the directory of the installed executable; the
// build sets it from the install layout.
#ifndef TALVIK_LIBEXEC_FROM_BIN
#define TALVIK_LIBEXEC_FROM_BIN "../libexec/talvik"
#endif

namespace talvik {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";
// The pause between the key prompt and its wait lets keys still on their way arrive, so that
// they are discarded with the others instead of answering the prompt.
constexpr auto key_prompt_pause = std::chrono::milliseconds(50);

constexpr std::string_view line_break = "\r\n";

// Runs one step of a way out; a failure there has nowhere left to go and is dropped.
template <typename Step>
void on_the_way_out(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

Program::Program(Console& console, Host& host) : console_(console), host_(host) {}

int Program::run() noexcept {
  try {
    title_screen();
    main_menu();
  } catch (const ProgramEnded&) {
  } catch (const SessionEnded&) {
    // The caller has gone (or the time is up): nothing more is said, nothing waited for.
  } catch (const EndOfInput&) {
    // Redirected input has run out where a key was polled: the program ends as at its normal
    // end, with no message.
    on_the_way_out([&] { host_.refresh(); });
  } catch (const ConsoleError& failure) {
    on_the_way_out([&] { raise_error(failure.number(), failure.place()); });
  } catch (const BreakRequested&) {
    on_the_way_out([&] { report_break(); });
  } catch (const std::bad_alloc&) {
    on_the_way_out([&] { report_startup_failure(error_message(error::out_of_memory)); });
  } catch (...) {
    // A failure that carries no error number: told as the report tells a number without a
    // message, and without a place, which it does not have.
    on_the_way_out([&] { report_startup_failure(error_message(0)); });
  }
  return 0;
}

void Program::title_screen() {
  console_.clear_screen();
  run_command("Type " + std::string(places::title_art));
  // A "J" typed during this second ends the wait and stays pending for the first pass.
  console_.sleep_or_key(1);
  for (;;) {
    // The name changes between bright white and light cyan, both on magenta, as fast as the
    // passes follow each other; there is no wait in a pass.
    const places::Text& name = places::title_name;
    for (std::size_t i = 0; i < name.text.size(); ++i) {
      console_.locate_cursor(name.row, name.column + static_cast<int>(i));
      console_.set_color(name.foreground, name.background);
      console_.print_text(name.text.substr(i, 1));
    }
    console_.set_color(15, 0);
    for (std::size_t i = 0; i < name.text.size(); ++i) {
      console_.locate_cursor(name.row, name.column + static_cast<int>(i));
      console_.set_color(places::title_name_second_foreground, name.background);
      console_.print_text(name.text.substr(i, 1));
    }
    console_.set_color(15, 0);
    // The line end after the last letter left the cursor in column 1 of row 13.
    console_.locate_cursor(places::title_continue_first.row);
    console_.set_color(places::title_continue_first.foreground);
    console_.print_text(places::title_continue_first.text);
    console_.locate_cursor(places::title_continue_second.row);
    console_.print_text(places::title_continue_second.text);
    // One key per pass; any other key, a special key included, is used up here.
    const std::string key = console_.poll_key();
    if (key == "J" || key == "j") return;
  }
}

void Program::main_menu() {
  for (;;) {
    // Every way back here leaves the colours at bright white on black.
    console_.clear_screen();
    console_.load_screen_picture(places::menu_picture);
    // A wait ends on a key press but leaves the key pending; the key that ended the last wait
    // of the previous screen is dropped here so that it is not typed into the prompt. Only one
    // is dropped: any further pending key reaches the prompt.
    console_.poll_key();
    console_.locate_cursor(places::menu_prompt.row);
    console_.read_line(places::menu_prompt.text, menu_choice_, true);

    if (menu_choice_ == "1") {
      selection_marker(1);
      console_.clear_screen();
      run_command("tnet_pol.com");
    } else if (menu_choice_ == "2") {
      selection_marker(2);
      information_page(places::echo1_picture, true);
      information_page(places::echo2_picture, false);
      console_.set_color(15);
    } else if (menu_choice_ == "3") {
      selection_marker(3);
      information_page(places::file_picture, true);
      console_.set_color(15);
    } else if (menu_choice_ == "4") {
      selection_marker(4);
      run_questionnaire(console_, record_, spool_ ? &*spool_ : nullptr);
    } else if (menu_choice_ == "5") {
      selection_marker(5);
      console_.clear_screen();
      console_.load_screen_picture(places::end_picture);
      console_.sleep_or_key(4);
      end_program();
    } else {
      console_.beep();
    }
  }
}

void Program::selection_marker(int choice) {
  const places::Text& marker = places::menu_marker;
  console_.set_color(marker.foreground, marker.background);
  console_.locate_cursor(marker.row - 1 + choice, marker.column);
  console_.print_text(marker.text);
  // A key pressed during this second shortens it and stays pending.
  console_.sleep_or_key(1);
  console_.set_color(15, 0);
}

void Program::information_page(std::string_view picture, bool set_prompt_color,
                               std::source_location where) {
  console_.load_screen_picture(picture, where);
  if (set_prompt_color) console_.set_color(places::page_prompt.foreground, std::nullopt, where);
  // Column 1: the line end of the marker or of the previous page prompt left the cursor there.
  console_.locate_cursor(places::page_prompt.row, std::nullopt, where);
  console_.print_text(places::page_prompt.text);
  console_.sleep_or_key(0);
}

void Program::run_command(std::string_view command_line, std::source_location where) {
  // The command tail holds "/C ", the line and a carriage return behind a length byte.
  if (command_line.size() > max_command_line) fail(error::illegal_function_call, where);

  const std::string interpreter = find_interpreter(environ, own_interpreter_path());
  std::vector<std::string> arguments;
  if (!command_line.empty()) arguments = {"/C", std::string(command_line)};

  TextScreen& screen = console_.screen();
  const int foreground = screen.foreground();
  const int background = screen.background();
  host_.run_outside_program(interpreter, arguments, where);

  // The cells and the cursor are what the interpreter left; the colours are the program's own
  // from before the command.
  if (screen.foreground() != foreground || screen.background() != background) {
    screen.set_color(foreground, background, where);
  }
  // A cursor left below the text window comes back into it: rows 1 to 24 scroll up by one.
  if (screen.cursor_row() == TextScreen::rows) screen.line_end();
}

void Program::end_program() {
  // Nothing of the program is left open here: the application file is open only while it is
  // written. The screen stays as it is, brought up to date on the terminal.
  host_.refresh();
  throw ProgramEnded{};
}

void Program::raise_error(std::uint16_t number, Place place) {
  // The report does not go through the text screen: it is written at the terminal's cursor,
  // which the refresh puts where the screen's cursor is.
  host_.refresh();
  std::string report(line_break);
  report += error_message(number);
  report += " in module ";
  report += module_name;
  report += " at address ";
  report += place.to_string();
  report += line_break;
  host_.write_standard_output(report);
  error_ending();
}

void Program::report_break() {
  // read_line left the screen's cursor at the editing position and discarded pending keys;
  // "*Break*" overwrites the cells there, with no line break first.
  host_.refresh();
  host_.write_standard_output("*Break*");
  error_ending();
}

void Program::report_startup_failure(std::string_view message) {
  on_the_way_out([&] { host_.refresh(); });
  std::string text(line_break);
  text += message;
  text += line_break;
  host_.write_standard_output(text);
}

void Program::error_ending() {
  // With standard input or output redirected nobody may be there to press a key.
  if (!host_.standard_streams_are_console()) return;
  std::string prompt(line_break);
  prompt += key_prompt;
  host_.write_standard_output(prompt);
  std::this_thread::sleep_for(key_prompt_pause);
  host_.wait_for_key_press();
  host_.write_standard_output(line_break);
}

std::string find_interpreter(const char* const* environment, std::string_view fallback) {
  static constexpr char key[] = "COMSPEC=";
  constexpr std::size_t key_length = sizeof key - 1;
  if (environment != nullptr) {
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, key, key_length) == 0) return std::string(*entry + key_length);
    }
  }
  return std::string(fallback);
}

std::string own_interpreter_path(const std::string& executable) {
  const auto slash = executable.find_last_of('/');
  if (slash == std::string::npos) return std::string(own_interpreter_name);
  const std::string directory = executable.substr(0, slash + 1);
  std::string beside = directory + std::string(own_interpreter_name);
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  std::string installed =
      directory + TALVIK_LIBEXEC_FROM_BIN "/" + std::string(own_interpreter_name);
  if (::access(installed.c_str(), X_OK) == 0) return installed;
  return beside;
}

std::string own_interpreter_path() {
  std::vector<char> path(4096);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return std::string(own_interpreter_name);
  return own_interpreter_path(std::string(path.data(), static_cast<std::size_t>(length)));
}

}  // namespace talvik
