// The display's pacing: how often the terminal is brought up to date with the TextScreen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/devices.hpp"
#include "console/posix/renderer.hpp"
#include "console/posix/terminal.hpp"
#include "console/text_screen.hpp"

namespace talvik {

// Brings the terminal up to date with the TextScreen. Told of every change of the model, it
// draws at most once a frame (60 times a second unless it is given a longer frame) while the
// program is busy (counted from the end of its last wait), and present() draws at once. A
// program that redraws in a loop and polls the keyboard in between (the title's shimmering
// name) runs one pass per frame; each frame shows the model as it is at a point of a pass
// that moves from frame to frame, as a screen scanned while a program writes to it does, and
// not always the same end state.
class TerminalDisplay : public ScreenObserver {
 public:
  static constexpr Time frame_interval{16'666'667};

  TerminalDisplay(TerminalSession& session, Renderer& renderer, const TextScreen& screen,
                  Clock& clock, Time frame = frame_interval);

  Time frame() const { return frame_; }

  // The terminal does not blink (or shows blinking as a bright background): the program
  // blinks the cells itself, at the PC's rate, by drawing their text in their background
  // colour every other half period, and never sends the blink attribute.
  void set_blink_by_program(bool on) { blink_by_program_ = on; }
  // Half a period of the PC's blinking (about 1.9 times a second).
  static constexpr Time blink_half_period{266'666'667};
  // When the blinking cells shown are due to change next; nothing while none are shown, so
  // that a wait with nothing blinking costs nothing.
  std::optional<Time> next_blink() const;

  // A line shown over the screen's bottom row (the time limit's warning; row 24 in a window
  // of 24 rows, where row 25 is left out), in bright white on red, while the model keeps its
  // own row: without it again, the row shows what the model
  // holds, as it was or as the program changed it meanwhile. The cursor stays at the model
  // cursor. Drawn with the next frame; the end's last frame shows the model alone.
  void set_bottom_line(std::optional<std::string> text);
  const std::optional<std::string>& bottom_line() const { return bottom_line_; }

  void screen_changed() override;
  // Handles the signals that arrived (a new size, a continue after a stop), then sends the
  // difference between the terminal and the model in one write. `place_cursor`: a hidden
  // cursor too is brought to the model cursor, for text written there next.
  void present(bool place_cursor = false);
  // Standard output has written over the terminal (the error report): from now on nothing is
  // drawn, and the end leaves the cursor where that text left it.
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }
  // A SIGINT from outside arrived since the last call.
  bool take_interrupt();
  // The program has waited for input (the busy time starts again now).
  void waited();
  // A pass of a polling loop has ended: its wait before the next pass begins.
  void pass_ended();
  // The bytes for the end: the final frame and the cursor shown at the model cursor, or
  // nothing once frozen.
  std::string last_words();

 private:
  void service();
  // What the terminal is to show: the model, or with the program's own blinking, the model
  // as it looks at `now`, and the bottom line over its last row (except in the last frame).
  const TextScreen& shown_screen(Time now, bool final);
  const TextScreen& blinking_screen(Time now, bool final);

  TerminalSession& session_;
  Renderer& renderer_;
  const TextScreen& screen_;
  Clock& clock_;
  Time frame_;
  std::optional<Time> last_frame_;
  // In a polling loop: the changes of the model so far in this pass, and the one at which
  // the pass is drawn (0: the first that finds a frame due).
  bool polling_ = false;
  std::int64_t changes_ = 0;
  std::int64_t frame_at_change_ = 0;
  bool frozen_ = false;
  bool interrupted_ = false;
  bool blink_by_program_ = false;
  bool blinking_shown_ = false;  // the last frame held blinking cells
  TextScreen blink_view_;
  std::optional<std::string> bottom_line_;
  TextScreen bottom_view_;
};

// The frame of a caller's screen (10 a second): what a line to a caller shows of a picture
// redrawn in a loop anyway, for a sixth of the wake-ups of a local terminal's frame.
inline constexpr Time caller_frame{100'000'000};

}  // namespace talvik
