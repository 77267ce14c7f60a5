// The small interfaces through which the pure core reaches the world. console/posix implements
// them on a real terminal; the tests implement them as fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "console/key_event.hpp"

namespace talvik {

// Monotonic time since an arbitrary start. Waits are deadlines on this clock.
using Time = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() = 0;
};

// Sounds the console bell (BEL through standard output on a terminal), never into the cells.
class Bell {
 public:
  virtual ~Bell() = default;
  virtual void ring() = 0;
};

// The standard printer device of the printer echo. write() throws ConsoleError when the
// printer cannot take the bytes.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual void write(std::string_view bytes) = 0;
};

// What the keyboard reports. Besides key events it reports presses that make no key event
// (Shift, Ctrl or Alt alone, where the terminal tells of them), which end sleep_or_key only,
// and the three requests that never enter the type-ahead.
struct KeyInput {
  enum class Kind : std::uint8_t {
    key,            // a key event for the type-ahead (also counts as a press)
    press_only,     // a key went down but makes no key event
    break_request,  // Ctrl+Break
    pause_request,  // Ctrl+NumLock
    end_of_input,   // redirected standard input has run out
    unusable_char,  // a typed character with no code page 437 glyph: the bell, no key
  };
  Kind kind = Kind::key;
  KeyEvent key{};

  static KeyInput of(KeyEvent k) { return {Kind::key, k}; }
  static KeyInput of(Kind kind) { return {kind, {}}; }
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// A program that polls the keyboard in a loop gets at most one empty poll per frame of the
// terminal (KeySource::frame, 60 a second unless the source says otherwise): a poll that would
// find nothing waits for a key until a frame has passed since the last empty one, so the loop
// sleeps instead of spinning.
inline constexpr Time poll_pace{16'666'667};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Appends to `out` whatever input has arrived. Waits until some arrives or `deadline`
  // passes (no deadline: no limit); a deadline already past only collects what is there.
  // The terminal is brought up to date while it waits.
  virtual void wait_for_input(std::optional<Time> deadline, std::vector<KeyInput>& out) = 0;
  // The wait between two looks of a program that polls the keyboard in a loop (the title):
  // as wait_for_input until `deadline`, but it only stands for the time such a loop would have
  // spent spinning, so the terminal keeps its own pace instead of being brought up to date.
  virtual void pace(Time deadline, std::vector<KeyInput>& out) { wait_for_input(deadline, out); }
  // The time between two passes of such a loop: one frame of the screen the keys are typed at.
  virtual Time frame() const { return poll_pace; }
  // Keys come from redirected standard input (bytes as character keys), not a keyboard.
  virtual bool input_redirected() const = 0;
  // There is a keyboard whose presses can end sleep_or_key. Without one (no terminal at all)
  // a wait with no time limit returns at once instead of hanging.
  virtual bool has_keyboard() const = 0;
};

// Told after every screen operation, so that a display can bring itself up to date at its
// own pace (at most some tens of times a second), independently of the program's loop.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void screen_changed() = 0;
};

}  // namespace talvik
