// The output side of the terminal: turns the TextScreen into the bytes that bring a real
// terminal up to date. It remembers what the terminal shows (the last frame sent, where the
// terminal's cursor is, the colours sent last, the cursor's visibility and shape) and sends
// only the difference, with the shortest cursor moves and erases it can find. It writes
// nothing itself: every update is one string for one write by the caller.
//
// Cell contents never reach the terminal as control bytes: every code page 437 byte, 0 to 31
// and 127 included, goes out as the UTF-8 of its glyph. An ANSI-BBS terminal gets the code page
// 437 bytes themselves, the control bytes in its doorway mode or as look-alikes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/posix/charset.hpp"
#include "console/text_screen.hpp"

namespace talvik {

// What the terminal is known to understand (found by probing or from its name).
struct TerminalCapabilities {
  // CSI ? 2026 h / l: the terminal holds the picture until the update is complete.
  bool synchronized_output = false;
  // DECSCUSR (CSI Ps SP q) sets the cursor's shape, and the terminal's own shape is known to
  // be own_cursor_style (asked by DECRQSS), to be given back for outside programs and at the
  // end.
  bool cursor_style = true;
  int own_cursor_style = 0;
  // The Linux console: cursor shapes by CSI ? n c, never DECSCUSR; its framebuffer shows
  // blinking as a bright background, so a blinking blank cell looks different there.
  bool linux_console = false;
  // Exact VGA colours by CSI 38;2;r;g;b m / 48;2;r;g;b m instead of the terminal's palette.
  bool truecolor = false;
  // An attribute change may name only what changes (CSI 93 m) where that is shorter than the
  // complete SGR from 0 (CSI 0;93;44 m). Off: every change is a complete SGR, which survives
  // any misjudged pen. Not with truecolor.
  bool relative_sgr = false;
  // Code page 437: an ANSI-BBS terminal (SyncTERM and the like), one code page 437 byte a
  // cell, and only what the PC's ANSI driver knew besides (CUP, the relative moves, EL, ED,
  // SGR 0/1/5/30-47) plus ICH. Writing column 80 may wrap at once there, so nothing counts on
  // where the cursor is after it, and row 25 column 80 is put in place by an insert, never by
  // writing it.
  Charset charset = Charset::utf8;
  bool ansi_bbs() const { return charset == Charset::cp437; }
  // With code page 437: the terminal is in doorway mode (CSI = 255 h), where the byte 0 followed by
  // any byte shows that byte's glyph. Without it, the control bytes' glyphs go out as
  // look-alikes.
  bool doorway = false;
  // LF and CR may move the cursor. Off for a caller: a host that passes the program's output
  // on (a BBS running it as a door) may turn every LF into CR LF, so only escape sequences and
  // Backspace move the cursor there.
  bool line_moves = true;
  // Erased cells take the current background (terminfo bce). Off (GNU screen by default): an
  // erase would leave the terminal's default colours, so every blank is written as a space.
  bool background_erase = true;
};

// The byte an ANSI-BBS terminal without doorway mode is sent for a cell holding a control
// byte (0 to 31, 127): the printable code page 437 glyph that looks most like it.
std::uint8_t cp437_look_alike(std::uint8_t ch);

class Renderer {
 public:
  explicit Renderer(TerminalCapabilities capabilities = {});

  // New capabilities (after probing the terminal); the next update repaints everything.
  void set_capabilities(TerminalCapabilities capabilities);
  const TerminalCapabilities& capabilities() const { return caps_; }

  // The terminal's size; 0 means unknown and is taken as 80 x 25. The screen is drawn in the
  // top-left 80 x 25 of a larger terminal, and nothing outside it changes (no erase reaches
  // past column 80, the screen is cleared only when it is exactly 80 x 25). A window of 24 rows
  // shows rows 1 to 24 and leaves row 25 out (it holds only the pictures' bottom line; the
  // cursor stays on row 24). A smaller one gets a short notice instead of the screen until it
  // is large enough again. A change of size
  // repaints everything. When the terminal grows, the cells it gains outside the 80 x 25
  // screen are erased once, in its default colours (a terminal may fill them with the colour
  // last set, or move the old rows down into them).
  void set_terminal_size(int rows, int columns);
  bool showing_notice() const { return notice_shown_; }
  // The terminal's rows the screen is drawn on: 25, or 24 in a window of 24 rows, where row 25
  // (the pictures' bottom line) is left out.
  int rows_shown() const {
    return terminal_rows_ == TextScreen::rows - 1 ? TextScreen::rows - 1 : TextScreen::rows;
  }

  // Bytes that bring the terminal from what it shows to `screen` (cells, cursor position,
  // visibility and shape); empty when nothing differs. A shown cursor ends at the model cursor
  // (column 81 shown in column 80); a hidden one stays where the drawing left it, unless
  // `place_cursor` asks for it at the model cursor too (for text written at the cursor), or
  // on an ANSI-BBS terminal, which may show it anyway. A long update is wrapped in
  // synchronized output where the terminal has it, else the cursor is hidden meanwhile. The
  // first scroll of rows 1 to 24 leaves them the terminal's
  // scrolling region; finish() and every repaint after invalidate() give the whole screen back.
  std::string update(const TextScreen& screen, bool place_cursor = false);

  // Absolute bytes that bring the cursor from where the terminal has it to the model cursor,
  // for a way out that can no longer ask for an update (a signal); empty when it is there.
  std::string cursor_return(const TextScreen& screen) const;

  // The terminal's content is unknown (a child drew on it, a resize): the next update
  // repaints everything.
  void invalidate();

  // Bytes for the end of the program: the cells brought up to date, attributes reset, the
  // whole screen the scrolling region again, the cursor shown at the model cursor in the
  // terminal's own shape.
  std::string finish(const TextScreen& screen);

 private:
  using Frame = std::array<Cell, TextScreen::rows * TextScreen::columns>;
  enum class Visibility : std::uint8_t { unknown, hidden, shown };
  // What the terminal's cursor and pen are known to be.
  struct TerminalState {
    int row = 0;  // 0: unknown
    int column = 0;
    bool pending_wrap = false;  // column 80 was written: only absolute moves and CR are safe
    int sgr = -1;               // attribute of the last SGR sent; -1 unknown
    bool region = false;        // rows 1 to 24 are the scrolling region
  };
  struct Painter;

  std::string draw_notice();

  std::string blank_outside() const;  // erases everything right of and below 80 x 25
  void append_cursor(std::string& out, const TextScreen& screen);
  std::string own_cursor_style() const;  // DECSCUSR back to the terminal's own shape

  TerminalCapabilities caps_;
  int terminal_rows_ = TextScreen::rows;
  int terminal_columns_ = TextScreen::columns;
  bool frame_known_ = false;
  bool notice_shown_ = false;
  bool size_told_ = false;
  bool blank_outside_ = false;  // the terminal grew: the next update erases outside 80 x 25
  Frame shown_{};
  // The printed (not blank) cells of each row of shown_, by row number; -1: not counted.
  std::array<std::int8_t, TextScreen::rows + 1> printed_{};
  // The frames the alternatives to painting over shown_ are tried on.
  Frame scrolled_frame_{};
  Frame cleared_frame_{};
  TerminalState term_{};
  Visibility visibility_ = Visibility::unknown;
  int shape_ = -1;  // the CursorShape last set, -1 unknown
};

}  // namespace talvik
