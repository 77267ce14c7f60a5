#include "console/posix/screen_mirror.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "console/pc_colour.hpp"

namespace talvik {

namespace {

constexpr int rows = ScreenMirror::rows;
constexpr int columns = ScreenMirror::columns;

struct Rgb {
  int r, g, b;
};

// The nearest of the first `count` PC colours to an RGB colour.
int nearest_pc_colour(Rgb c, int count) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t v = pc_colour::vga_rgb[static_cast<std::size_t>(i)];
    const Rgb p{static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF)};
    long d = 3L * (c.r - p.r) * (c.r - p.r) + 4L * (c.g - p.g) * (c.g - p.g) +
             2L * (c.b - p.b) * (c.b - p.b);
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// A PC colour (0 to `count` - 1) for an emulator colour that is not a default one.
int pc_colour_of(const VTermScreen* screen, VTermColor c, int count) {
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
    int idx = c.indexed.idx;
    return (pc_colour::pc_of(idx) + (idx & 8)) % count;
  }
  vterm_screen_convert_color_to_rgb(screen, &c);
  return nearest_pc_colour({c.rgb.red, c.rgb.green, c.rgb.blue}, count);
}

void append_cup(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

}  // namespace

Cell cell_of(const VTermScreen* screen, const VTermScreenCell& vc) {
  Cell cell;
  std::uint32_t ch = vc.chars[0];
  if (ch == 0 || ch == 0xFFFFFFFFu) {
    cell.ch = ' ';  // never written, erased, or the right half of a wide character
  } else if (vc.width > 1) {
    cell.ch = '?';
  } else {
    cell.ch = cp437::from_unicode(static_cast<char32_t>(ch)).value_or('?');
  }
  int fg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg) ? 7 : pc_colour_of(screen, vc.fg, 16);
  int bg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg) ? 0 : pc_colour_of(screen, vc.bg, 8);
  // Bold is the bright foreground, also for the default colour (SGR 1 alone gives 15).
  if (vc.attrs.bold && fg < 8) fg += 8;
  if (vc.attrs.reverse) std::swap(fg, bg);
  cell.attr = static_cast<std::uint8_t>((vc.attrs.blink ? 0x80 : 0) | ((bg & 7) << 4) | fg);
  return cell;
}

std::string painting_of(const TextScreen& screen) {
  std::string out;
  out.reserve(rows * columns * 4);
  for (int r = 1; r <= rows; ++r) {
    append_cup(out, r, 1);
    int last_attr = -1;
    for (int c = 1; c <= columns; ++c) {
      const Cell& cell = screen.cell(r, c);
      if (cell.attr != last_attr) {
        out += pc_colour::sgr(cell.attr);
        last_attr = cell.attr;
      }
      utf8::append(out, cp437::glyph[cell.ch]);
    }
  }
  int row = std::clamp(screen.cursor_row(), 1, rows);
  int column = std::clamp(screen.cursor_column(), 1, columns + 1);
  if (column == columns + 1) {
    append_cup(out, row, columns);
    const Cell& cell = screen.cell(row, columns);
    out += pc_colour::sgr(cell.attr);
    utf8::append(out, cp437::glyph[cell.ch]);
  } else {
    append_cup(out, row, column);
  }
  out += "\x1b[0m";
  return out;
}

ScreenMirror::ScreenMirror(TextScreen& screen, std::function<void()> bell)
    : screen_(screen), bell_(std::move(bell)) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vscreen_ = vterm_obtain_screen(vt_);
  callbacks_.damage = &ScreenMirror::on_damage;
  callbacks_.movecursor = &ScreenMirror::on_movecursor;
  callbacks_.settermprop = &ScreenMirror::on_settermprop;
  callbacks_.bell = &ScreenMirror::on_bell;
  vterm_screen_set_callbacks(vscreen_, &callbacks_, this);
  vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
  vterm_screen_enable_altscreen(vscreen_, 1);
  vterm_screen_reset(vscreen_, 1);

  std::string paint = painting_of(screen_);
  vterm_input_write(vt_, paint.data(), paint.size());
  vterm_screen_flush_damage(vscreen_);
  // What we painted is what the TextScreen holds already: only the program's changes count.
  damaged_.reset();
  any_damage_ = false;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor_);
  cursor_visible_ = true;
  cursor_moved_ = true;
}

ScreenMirror::~ScreenMirror() { vterm_free(vt_); }

void ScreenMirror::write(std::string_view output) {
  const std::string_view safe = guard_.filter(output);
  vterm_input_write(vt_, safe.data(), safe.size());
}

void ScreenMirror::take_replies(std::string& out) {
  char buf[256];
  std::size_t n;
  while ((n = vterm_output_read(vt_, buf, sizeof buf)) > 0) out.append(buf, n);
}

void ScreenMirror::copy() {
  if (any_damage_) {
    VTermScreenCell vc;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (!damaged_.test(static_cast<std::size_t>(r * columns + c))) continue;
        if (vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc)) {
          screen_.set_cell(r + 1, c + 1, cell_of(vscreen_, vc));
        }
      }
    }
    damaged_.reset();
    any_damage_ = false;
  }
  if (cursor_moved_) {
    screen_.set_cursor(std::clamp(cursor_.row, 0, rows - 1) + 1,
                       std::clamp(cursor_.col, 0, columns - 1) + 1);
    screen_.set_cursor_shape(cursor_visible_ ? CursorShape::outside_program
                                             : CursorShape::hidden);
    cursor_moved_ = false;
  }
}

void ScreenMirror::copy_last() {
  vterm_screen_flush_damage(vscreen_);
  cursor_moved_ = true;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor_);
  copy();
}

Cell ScreenMirror::emulator_cell(int row, int column) const {
  VTermScreenCell vc;
  if (!vterm_screen_get_cell(vscreen_, VTermPos{row - 1, column - 1}, &vc)) return Cell{};
  return cell_of(vscreen_, vc);
}

int ScreenMirror::on_damage(VTermRect rect, void* user) {
  auto* self = static_cast<ScreenMirror*>(user);
  for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, rows); ++r) {
    for (int c = std::max(rect.start_col, 0); c < std::min(rect.end_col, columns); ++c) {
      self->damaged_.set(static_cast<std::size_t>(r * columns + c));
    }
  }
  self->any_damage_ = true;
  return 1;
}

int ScreenMirror::on_movecursor(VTermPos pos, VTermPos, int visible, void* user) {
  auto* self = static_cast<ScreenMirror*>(user);
  self->cursor_ = pos;
  self->cursor_visible_ = visible != 0;
  self->cursor_moved_ = true;
  return 1;
}

int ScreenMirror::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<ScreenMirror*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursor_visible_ = value->boolean != 0;
    self->cursor_moved_ = true;
  }
  return 1;
}

int ScreenMirror::on_bell(void* user) {
  auto* self = static_cast<ScreenMirror*>(user);
  if (self->bell_) self->bell_();
  return 1;
}

}  // namespace talvik
