// The screen of an outside program: libvterm, started with the cells and the cursor of the
// TextScreen (painted into it as ordinary output), then fed everything the program writes. Each
// cell it reports as changed is copied back into the TextScreen; cells the program never
// touched keep exactly what they held.
#pragma once

#include <vterm.h>

#include <bitset>
#include <functional>
#include <string>
#include <string_view>

#include "console/posix/emulator_guard.hpp"
#include "console/text_screen.hpp"

namespace talvik {

// An emulator cell as a PC cell: the glyph's code page 437 byte ('?' for what has none, a
// space for a cell never written), the nearest PC colours, bold as the bright foreground.
Cell cell_of(const VTermScreen* screen, const VTermScreenCell& cell);

// Output that reproduces the TextScreen's cells and cursor on a fresh emulator. A cursor in
// column 81 (a full row whose wrap is still to come) is made by writing the row's last cell
// again, which leaves the emulator with the same pending wrap.
std::string painting_of(const TextScreen& screen);

class ScreenMirror {
 public:
  static constexpr int rows = TextScreen::rows;
  static constexpr int columns = TextScreen::columns;

  // Starts the emulator with what `screen` shows; `bell` is called when the program rings it.
  explicit ScreenMirror(TextScreen& screen, std::function<void()> bell = {});
  ~ScreenMirror();
  ScreenMirror(const ScreenMirror&) = delete;
  ScreenMirror& operator=(const ScreenMirror&) = delete;

  // The program's output, made safe for the emulator by an EmulatorInputGuard first.
  void write(std::string_view output);
  // Appends what the emulator answered (cursor reports and the like) for the program's input.
  void take_replies(std::string& out);
  // Whether cells or the cursor changed since the last copy.
  bool changed() const { return any_damage_ || cursor_moved_; }
  // Copies the changed cells, the cursor and whether it is shown into the TextScreen.
  void copy();
  // After the program's last output: every change and the cursor where the emulator has it.
  void copy_last();

  // The emulator's own cell (1-based), for checks.
  Cell emulator_cell(int row, int column) const;

 private:
  static int on_damage(VTermRect rect, void* user);
  static int on_movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
  static int on_settermprop(VTermProp prop, VTermValue* value, void* user);
  static int on_bell(void* user);

  TextScreen& screen_;
  std::function<void()> bell_;
  VTerm* vt_ = nullptr;
  VTermScreen* vscreen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  EmulatorInputGuard guard_;
  std::bitset<rows * columns> damaged_;
  bool any_damage_ = false;
  bool cursor_moved_ = false;
  bool cursor_visible_ = true;
  VTermPos cursor_{0, 0};
};

}  // namespace talvik
