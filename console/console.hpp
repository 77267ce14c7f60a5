// The console as the application uses it: the five screen operations and the four keyboard and
// timing operations, with literal rows, columns, colours and texts at every call.
#pragma once

#include "console/keyboard.hpp"
#include "console/text_screen.hpp"

namespace talvik {

class Console {
 public:
  Console(TextScreen& screen, Keyboard& keyboard) : screen_(screen), keyboard_(keyboard) {}

  void clear_screen() { screen_.clear_screen(); }
  void locate_cursor(int row, std::optional<int> column = std::nullopt,
                     std::source_location where = std::source_location::current()) {
    screen_.locate_cursor(row, column, where);
  }
  void set_color(int foreground, std::optional<int> background = std::nullopt,
                 std::source_location where = std::source_location::current()) {
    screen_.set_color(foreground, background, where);
  }
  void print_text(std::string_view text) { screen_.print_text(text, true); }
  void load_screen_picture(std::string_view file_name,
                           std::source_location where = std::source_location::current()) {
    screen_.load_screen_picture(file_name, where);
  }
  std::string poll_key() { return keyboard_.poll_key(); }
  void read_line(std::string_view prompt, std::string& destination, bool line_end,
                 std::source_location where = std::source_location::current()) {
    keyboard_.read_line(prompt, destination, line_end, where);
  }
  void sleep_or_key(std::int32_t seconds) { keyboard_.sleep_or_key(seconds); }
  void beep() { keyboard_.beep(); }

  TextScreen& screen() { return screen_; }
  Keyboard& keyboard() { return keyboard_; }

 private:
  TextScreen& screen_;
  Keyboard& keyboard_;
};

}  // namespace talvik
