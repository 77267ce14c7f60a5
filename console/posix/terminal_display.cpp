#include "console/posix/terminal_display.hpp"

#include <utility>

namespace talvik {

TerminalDisplay::TerminalDisplay(TerminalSession& session, Renderer& renderer,
                                 const TextScreen& screen, Clock& clock, Time frame)
    : session_(session), renderer_(renderer), screen_(screen), clock_(clock), frame_(frame) {}

void TerminalDisplay::screen_changed() {
  if (session_.headless() || frozen_) return;
  ++changes_;
  if (changes_ < frame_at_change_) return;
  // In a polling loop every pass gets its frame though the point drawn moves within the pass.
  const Time interval = polling_ ? frame_ * 3 / 4 : frame_;
  const Time now = clock_.now();
  if (last_frame_ && now - *last_frame_ < interval) return;
  present();
}

void TerminalDisplay::waited() {
  last_frame_ = clock_.now();
  polling_ = false;
  changes_ = 0;
  frame_at_change_ = 0;
}

void TerminalDisplay::pass_ended() {
  polling_ = true;
  // The point of the next pass at which it is drawn, scrambled from the time.
  auto x = static_cast<std::uint64_t>(clock_.now().count());
  x ^= x >> 31;
  x *= 0x9E3779B97F4A7C15u;
  x ^= x >> 29;
  const auto changes = static_cast<std::uint64_t>(changes_);
  frame_at_change_ = changes > 1 ? 1 + static_cast<std::int64_t>(x % changes) : 0;
  changes_ = 0;
}

void TerminalDisplay::service() {
  const auto events = session_.take_events();
  interrupted_ = interrupted_ || events.interrupted;
  if (events.resized) {
    const auto size = session_.size();
    renderer_.set_terminal_size(size.rows, size.columns);
  }
  if (events.resized || events.resumed) renderer_.invalidate();
}

void TerminalDisplay::set_bottom_line(std::optional<std::string> text) {
  if (text == bottom_line_) return;
  bottom_line_ = std::move(text);
  ++changes_;
}

const TextScreen& TerminalDisplay::shown_screen(Time now, bool final) {
  const TextScreen& screen = blinking_screen(now, final);
  if (!bottom_line_ || final) return screen;
  bottom_view_ = screen;
  bottom_view_.set_observer(nullptr);
  bottom_view_.set_bell(nullptr);
  bottom_view_.set_printer_echo(nullptr);
  // The last row shown: row 25, or row 24 where the window has 24 rows and row 25 is left out.
  const int row = renderer_.rows_shown();
  const std::uint8_t attr = 0x4F;  // bright white on red
  const std::string& text = *bottom_line_;
  for (int c = 1; c <= TextScreen::columns; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    const auto ch = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
    bottom_view_.set_cell(row, c, Cell{ch, attr});
  }
  return bottom_view_;
}

const TextScreen& TerminalDisplay::blinking_screen(Time now, bool final) {
  if (!blink_by_program_) return screen_;
  // On the PC a blinking cell's background has three bits and its text shows in the first
  // half of each period; the last frame leaves the text shown.
  const bool text_off = !final && (now.count() / blink_half_period.count()) % 2 == 1;
  bool any = false;
  bool marked = false;  // any cell has the blink bit, blank or not
  for (int r = 1; r <= TextScreen::rows && !marked; ++r) {
    for (int c = 1; c <= TextScreen::columns && !marked; ++c) {
      marked = (screen_.cell(r, c).attr & 0x80) != 0;
    }
  }
  if (!marked) {
    blinking_shown_ = false;
    return screen_;
  }
  blink_view_ = screen_;
  blink_view_.set_observer(nullptr);
  blink_view_.set_bell(nullptr);
  blink_view_.set_printer_echo(nullptr);
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      Cell cell = screen_.cell(r, c);
      if ((cell.attr & 0x80) == 0) continue;
      // A blank shows only its background, in both halves alike.
      any = any || (cell.ch != ' ' && cell.ch != 0x00 && cell.ch != 0xFF);
      cell.attr &= 0x7F;
      if (text_off) cell.attr = static_cast<std::uint8_t>((cell.attr & 0x70) | (cell.attr >> 4));
      blink_view_.set_cell(r, c, cell);
    }
  }
  blinking_shown_ = any;
  return blink_view_;
}

std::optional<Time> TerminalDisplay::next_blink() const {
  if (!blink_by_program_ || !blinking_shown_ || frozen_) return std::nullopt;
  const auto half = blink_half_period.count();
  return Time((clock_.now().count() / half + 1) * half);
}

void TerminalDisplay::present(bool place_cursor) {
  service();
  if (session_.headless() || frozen_) return;
  last_frame_ = clock_.now();
  const TextScreen& shown = shown_screen(*last_frame_, false);
  session_.write(renderer_.update(shown, place_cursor));
  session_.set_cursor_return(renderer_.cursor_return(shown));
}

bool TerminalDisplay::take_interrupt() {
  service();
  return std::exchange(interrupted_, false);
}

std::string TerminalDisplay::last_words() {
  if (session_.headless() || frozen_) return {};
  service();
  return renderer_.finish(shown_screen(clock_.now(), true));
}

}  // namespace talvik
