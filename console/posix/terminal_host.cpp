#include "console/posix/terminal_host.hpp"

#include "console/error.hpp"
#include "console/posix/terminal_modes.hpp"

namespace talvik {

TerminalHost::TerminalHost(TerminalSession& session, TerminalDisplay& display,
                           TerminalKeySource& keys, Bell& bell, TextScreen& screen,
                           const bool& kitty_keys)
    : session_(session),
      display_(display),
      keys_(keys),
      bell_(bell),
      runner_(screen),
      kitty_keys_(kitty_keys) {}

void TerminalHost::refresh() { display_.present(); }

void TerminalHost::write_standard_output(std::string_view bytes) {
  // The text goes where the terminal's cursor is: the screen must be up to date first.
  display_.present(true);
  if (session_.connection()) {
    session_.write(bytes);
  } else {
    write_all(session_.standard_output(), bytes);
  }
  if (!session_.headless() && session_.standard_output() == session_.terminal_output()) {
    display_.freeze();
  }
}

bool TerminalHost::standard_streams_are_console() const {
  return session_.standard_streams_are_terminal() && !session_.headless();
}

void TerminalHost::wait_for_key_press() {
  if (!keys_.has_keyboard()) return;
  keys_.discard_pending();
  std::vector<KeyInput> input;
  while (keys_.has_keyboard()) {
    input.clear();
    keys_.wait_for_input(std::nullopt, input);
    for (const KeyInput& k : input) {
      if (k.kind != KeyInput::Kind::press_only) return;
    }
  }
}

void TerminalHost::run_outside_program(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       std::source_location where) {
  OutsideProgramIo io;
  if (session_.input_redirected()) {
    // The program reads redirected input itself and takes only what it reads; the rest is
    // still there for us afterwards.
    io.child_input_fd = session_.standard_input();
  } else if (!session_.headless()) {
    io.input_fd = session_.terminal_input();
    io.unread_input = [this](std::string_view bytes) { keys_.give_back(bytes); };
    if (session_.connection() || keys_.has_limits()) {
      // Keys typed for the program count for the session's idle time.
      io.read_input = [this](char* buffer, std::size_t size) {
        const long n = session_.read_input(buffer, size);
        if (n > 0) keys_.key_passed_on();
        return n;
      };
    }
    io.kill_at_end_of_input = session_.connection();
  }
  io.refresh = [this] { display_.present(); };
  // The program reads the terminal's keys as an ordinary terminal sends them: no kitty
  // encoding, no paste markers. The session knows they are given back, so that a signal that
  // ends us meanwhile does not give them back again.
  io.hand_over = [this] {
    if (kitty_keys_) session_.give_back_mode(push_kitty_flags);
    session_.give_back_mode(bracketed_paste_on);
  };
  io.take_back = [this] {
    session_.take_mode_again(bracketed_paste_on);
    if (kitty_keys_) session_.take_mode_again(push_kitty_flags);
  };
  io.bell = [this] { bell_.ring(); };
  if (keys_.has_limits()) io.should_end = [this] { return keys_.limit_passed(); };
  // The program has the screen now: a warning left from the wait before it would stand still.
  keys_.take_warning_away();
  runner_.run(program, arguments, where, io);
  if (session_.hung_up()) throw SessionEnded{};
  keys_.end_if_limit_passed();
}

}  // namespace talvik
