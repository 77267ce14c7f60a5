#include "console/posix/terminal_key_source.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console/error.hpp"
#include "console/posix/poll_timeout.hpp"

namespace talvik {

TerminalKeySource::TerminalKeySource(TerminalSession& session, TerminalDisplay& display,
                                     KeyDecoder& decoder, Clock& clock)
    : session_(session),
      display_(display),
      decoder_(decoder),
      clock_(clock),
      terminal_open_(!session.headless()),
      standard_input_open_(session.input_redirected()) {}

void TerminalKeySource::add_early_input(const std::vector<KeyInput>& input) {
  append(input, early_);
}

void TerminalKeySource::give_back(std::string_view terminal_bytes) {
  decoded_.clear();
  decoder_.feed(terminal_bytes, clock_.now(), decoded_);
  append(decoded_, early_);
}

void TerminalKeySource::append(const std::vector<KeyInput>& decoded,
                               std::vector<KeyInput>& out) const {
  for (const KeyInput& k : decoded) {
    // With standard input redirected, the keys are that input's bytes; a key pressed on the
    // terminal only counts as a press (it ends sleep_or_key). The requests stay requests.
    if (session_.input_redirected() &&
        (k.kind == KeyInput::Kind::key || k.kind == KeyInput::Kind::unusable_char)) {
      out.push_back(KeyInput::of(KeyInput::Kind::press_only));
    } else {
      out.push_back(k);
    }
  }
}

void TerminalKeySource::set_limits(SessionLimits limits,
                                   std::function<void(const std::string&)> ended) {
  limits_ = limits;
  limit_reached_ = std::move(ended);
}

void TerminalKeySource::end_if_limit_passed() {
  if (const auto notice = limits_.expired(clock_.now())) {
    // The notice takes the warning's place in the last frame.
    display_.set_bottom_line(std::nullopt);
    if (limit_reached_) limit_reached_(*notice);
    throw SessionEnded{};
  }
}

void TerminalKeySource::take_warning_away() {
  if (!display_.bottom_line()) return;
  display_.set_bottom_line(std::nullopt);
  display_.present();
}

void TerminalKeySource::show_warning(Time now) {
  auto warning = limits_.warning(now);
  if (warning == display_.bottom_line()) return;
  display_.set_bottom_line(std::move(warning));
  display_.present();
}

void TerminalKeySource::key_to_stay(std::vector<KeyInput>& out, std::size_t start) {
  take_warning_away();
  const auto pressed = std::find_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), [](const KeyInput& k) {
        return k.kind == KeyInput::Kind::key || k.kind == KeyInput::Kind::press_only ||
               k.kind == KeyInput::Kind::unusable_char;
      });
  if (pressed != out.end()) out.erase(pressed);
}

bool TerminalKeySource::read_terminal(std::vector<KeyInput>& out) {
  char buffer[1024];
  const ssize_t n = session_.read_input(buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;  // hung up
  decoded_.clear();
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.now(), decoded_);
  if (decoder_.take_status_requests() > 0 && answer_status_) session_.write("\x1b[0n");
  append(decoded_, out);
  return true;
}

void TerminalKeySource::read_standard_input(std::vector<KeyInput>& out) {
  // One byte at a time: what is not taken yet stays in the input, for an outside program or
  // for a later read, as the PC read redirected input byte by byte.
  unsigned char byte = 0;
  const ssize_t n = ::read(session_.standard_input(), &byte, 1);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    standard_input_open_ = false;
    out.push_back(KeyInput::of(KeyInput::Kind::end_of_input));
    return;
  }
  out.push_back(KeyInput::of(KeyEvent::character(byte)));
}

void TerminalKeySource::discard_pending() {
  early_.clear();
  if (terminal_open_) {
    if (!session_.stream()) tcflush(session_.terminal_input(), TCIFLUSH);
    // Whatever the decoder still holds is resolved and dropped with the rest.
    decoded_.clear();
    decoder_.flush_expired(clock_.now() + std::chrono::hours(1), decoded_);
    decoded_.clear();
  }
}

void TerminalKeySource::wait_for_input(std::optional<Time> deadline, std::vector<KeyInput>& out) {
  wait(deadline, false, out);
}

void TerminalKeySource::pace(Time deadline, std::vector<KeyInput>& out) {
  display_.pass_ended();
  wait(deadline, true, out);
}

void TerminalKeySource::wait(std::optional<Time> deadline, bool pacing,
                             std::vector<KeyInput>& out) {
  const std::size_t start = out.size();
  out.insert(out.end(), early_.begin(), early_.end());
  early_.clear();
  bool polled = false;
  for (;;) {
    // A caller who has hung up ends the session at once, whatever was still to come.
    if (session_.hung_up()) throw SessionEnded{};
    if (display_.take_interrupt()) out.push_back(KeyInput::of(KeyInput::Kind::break_request));
    const Time now = clock_.now();
    if (terminal_open_) {
      decoded_.clear();
      decoder_.flush_expired(now, decoded_);
      append(decoded_, out);
    }
    if (out.size() > start) {
      limits_.key_arrived(now);
      if (display_.bottom_line()) key_to_stay(out, start);
      if (out.size() > start) break;
    }
    end_if_limit_passed();
    show_warning(now);
    if (polled && deadline && now >= *deadline) break;

    std::optional<Time> wake = deadline;
    if (const auto limit = limits_.deadline()) wake = wake ? std::min(*wake, *limit) : *limit;
    if (const auto change = limits_.next_warning_change(now)) {
      wake = wake ? std::min(*wake, *change) : *change;
    }
    // Cells the program blinks itself change at their time, the program waiting or not.
    const auto blink = display_.next_blink();
    if (blink) wake = wake ? std::min(*wake, *blink) : *blink;
    if (terminal_open_) {
      // (A deadline the decoder has already been told about cannot be pending any more;
      // should it be, it is not waited for, so that the loop never spins.)
      if (const auto pending = decoder_.pending_deadline(); pending && *pending > now) {
        wake = wake ? std::min(*wake, *pending) : *pending;
      }
    }
    pollfd fds[3];
    nfds_t count = 0;
    int terminal_slot = -1;
    int input_slot = -1;
    if (terminal_open_) {
      terminal_slot = static_cast<int>(count);
      fds[count++] = {session_.terminal_input(), POLLIN, 0};
    }
    if (standard_input_open_) {
      input_slot = static_cast<int>(count);
      fds[count++] = {session_.standard_input(), POLLIN, 0};
    }
    if (count == 0 && !wake) break;  // nothing can ever arrive: no terminal, no input
    if (session_.wake_fd() >= 0) fds[count++] = {session_.wake_fd(), POLLIN, 0};
    const int timeout = poll_timeout_ms(wake, now);
    // The terminal shows the model whenever the program is about to block (and again after a
    // resize or a continue). A mere look for keys, a polling loop's wait between two looks, or
    // input that is there already leaves the drawing to the display's own pace, so that what
    // is shown does not depend on where the program looks for keys. (A look that has just
    // found nothing stands for the check for input that is there already.)
    const bool blocking = timeout != 0 && !pacing;
    int ready = blocking && !looked_in_vain_ ? poll(fds, count, 0) : 0;
    looked_in_vain_ = false;
    if (ready == 0) {
      if (blocking) display_.present();
      ready = poll(fds, count, timeout);
      if (blocking) display_.waited();
    }
    polled = true;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && timeout == 0) looked_in_vain_ = true;
    if (terminal_slot >= 0 && fds[terminal_slot].revents != 0) {
      if (!read_terminal(out)) {
        if (session_.connection()) throw SessionEnded{};
        terminal_open_ = false;
      }
    }
    if (input_slot >= 0 && fds[input_slot].revents != 0) read_standard_input(out);
  }
}

}  // namespace talvik
