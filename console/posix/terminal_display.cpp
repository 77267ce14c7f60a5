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

void TerminalDisplay::present(bool place_cursor) {
  service();
  if (session_.headless() || frozen_) return;
  last_frame_ = clock_.now();
  session_.write(renderer_.update(screen_, place_cursor));
  session_.set_cursor_return(renderer_.cursor_return(screen_));
}

bool TerminalDisplay::take_interrupt() {
  service();
  return std::exchange(interrupted_, false);
}

std::string TerminalDisplay::last_words() {
  if (session_.headless() || frozen_) return {};
  service();
  return renderer_.finish(screen_);
}

}  // namespace talvik
