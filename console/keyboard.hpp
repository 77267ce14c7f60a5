// The keyboard and the waits: the type-ahead, poll_key, the line editor (read_line),
// sleep_or_key and beep, over a key source, a clock and a bell. Everything the operator sees of
// a line being read is drawn through the TextScreen.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "charset/cp437.hpp"
#include "console/devices.hpp"
#include "console/key_event.hpp"
#include "console/text_screen.hpp"

namespace talvik {

// PC timer ticks: 1,193,182 Hz / 65,536.
inline constexpr double ticks_per_second = 18.2065;
inline constexpr Time tick_period{54'925'494};  // nanoseconds, 1 / 18.2065 s

// The tick limit of sleep_or_key for n seconds: 18 n + round(n / 5); none for 0, a negative
// count or 131072 and more.
std::optional<std::int64_t> tick_limit(std::int32_t seconds);

// Whether the line editor takes a character key of this code as text.
using cp437::is_text_byte;

class Keyboard {
 public:
  static constexpr std::size_t max_line = 255;
  static constexpr std::size_t max_group = 16;

  Keyboard(TextScreen& screen, KeySource& source, Clock& clock, Bell& bell, Printer& printer);

  // The next key of the type-ahead as a text of 0, 1 or 2 bytes. It does not wait for a key,
  // but a poll that finds nothing less than a frame after the last empty one waits out the
  // rest of that time, or until a key arrives. With redirected standard input it waits for the
  // next byte, and throws EndOfInput at its end.
  std::string poll_key();
  // Lets the operator type and edit one line at the cursor; stores it into `destination` when
  // Enter is pressed. Throws BreakRequested on a Break, ConsoleError 62 when redirected input
  // runs out.
  void read_line(std::string_view prompt, std::string& destination, bool line_end,
                 std::source_location where = std::source_location::current());
  void sleep_or_key(std::int32_t seconds);
  void beep();

  // Drops every key waiting in the type-ahead (the error ending and Break do this).
  void discard_type_ahead();
  std::size_t type_ahead_size() const { return type_ahead_.size(); }
  bool break_pending() const { return break_pending_; }
  bool printer_echo() const { return screen_.printer_echo(); }

 private:
  // Takes whatever the source has now (or waits until `deadline`), queueing keys and
  // recording the requests; returns whether a press arrived. `pacing`: the wait of a polling
  // loop (KeySource::pace).
  bool collect(std::optional<Time> deadline, bool pacing = false);
  void queue(const KeyInput& input);
  // The next key for the line editor. Only when the type-ahead is empty are the pending
  // requests carried out; returns nothing when a Break is to end the line.
  std::optional<KeyEvent> next_line_key(std::source_location where);
  // The operator paused the program: waits for the key press that ends the pause.
  void pause();

  TextScreen& screen_;
  KeySource& source_;
  Clock& clock_;
  Bell& bell_;
  Printer& printer_;

  // Unbounded: a key is never lost however far the operator types ahead.
  std::deque<KeyEvent> type_ahead_;
  bool break_pending_ = false;
  bool pause_pending_ = false;
  bool pausing_ = false;  // while set, the next key (not Ins) ends the pause and is dropped
  bool echo_switch_pending_ = false;
  bool input_ended_ = false;
  std::vector<KeyInput> arrivals_;
  std::optional<Time> empty_poll_;  // when the last poll_key found nothing, if it did
};

}  // namespace talvik
