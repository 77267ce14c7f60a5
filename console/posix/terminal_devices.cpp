#include "console/posix/terminal_devices.hpp"

#include <algorithm>
#include <termios.h>
#include <unistd.h>

#include "console/posix/outside_program.hpp"
#include "console/posix/palette.hpp"
#include "console/posix/session_limits.hpp"
#include "console/posix/terminal_modes.hpp"
#include "console/posix/terminfo.hpp"

namespace talvik {

namespace {

// The longest a caller's connection may take nothing: less when the idle limit is shorter.
constexpr Time longest_stall = std::chrono::minutes(1);

// How long SyncTERM's answer about its status line is waited for: it answers within a round
// trip; an old release that does not answer costs this once.
constexpr auto status_answer_time = std::chrono::milliseconds(500);

KeyDecoder::Options start_session(TerminalSession& session) {
  session.enter_raw_mode();
  KeyDecoder::Options options;
  if (!session.headless()) {
    const auto erase = session.found_mode().c_cc[VERASE];
    if (erase != 0 && erase != _POSIX_VDISABLE) options.erase_char = erase;
  }
  return options;
}

}  // namespace

TerminalDevices::TerminalDevices(TextScreen& screen, WayIn way)
    : screen_(screen),
      way_(std::move(way)),
      session_(way_.streams),
      bell_(session_.standard_output(), &session_),
      decoder_(start_session(session_)),
      display_(session_, renderer_, screen, clock_, way_.frame),
      keys_(session_, display_, decoder_, clock_),
      host_(session_, display_, keys_, bell_, screen, kitty_keys_) {
  TerminalSession::set_fatal_signal_hook(&OutsideProgram::kill_running_program);
  // A caller who takes nothing of what is sent for this long has gone, as one who hangs up.
  session_.set_stall_limit(way_.idle_limit ? std::min(*way_.idle_limit, longest_stall) : longest_stall,
                           clock_);
  if (way_.idle_limit || way_.time_left || way_.first_key_limit) {
    keys_.set_limits(
        SessionLimits(way_.idle_limit, way_.time_left, clock_.now(), way_.first_key_limit),
        [this](const std::string& notice) { show_notice(notice); });
  }
  if (way_.answer_status) keys_.answer_status_requests();
  std::string typed_early;  // keys that came with the telnet answers
  if (way_.telnet && !session_.headless()) {
    typed_early = negotiate_telnet(*way_.telnet, session_);
  }
  profile_ = choose_profile(profile_inputs(way_, session_, TerminalEnvironment::of_process()));
  decoder_.set_charset(profile_.charset);
  if (!typed_early.empty()) {
    std::vector<KeyInput> early;
    decoder_.feed(typed_early, clock_.now(), early);
    keys_.add_early_input(early);
  }
  if (!session_.headless()) {
    if (profile_.status_line) hide_status_line();
    if (profile_.charset == Charset::cp437) {
      start_ansi_bbs();
    } else {
      start_probed();
      display_.set_blink_by_program(!terminal_blinks(profile_.terminal_type));
    }
    const auto size = session_.size();
    renderer_.set_terminal_size(size.rows, size.columns);
    // After a notice the line ends, so that what the caller's client or the shell says next
    // ("Connection closed") starts a row of its own.
    session_.set_last_words(
        [this] { return display_.last_words() + (noticed_ ? "\r\n" : ""); });
  }
  screen_.set_observer(&display_);
  screen_.set_bell(&bell_);
}

void TerminalDevices::start_ansi_bbs() {
  TerminalCapabilities caps;
  caps.charset = Charset::cp437;
  caps.cursor_style = false;
  caps.doorway = profile_.doorway;
  caps.line_moves = profile_.line_moves;
  renderer_.set_capabilities(caps);
  // Writing column 80 wraps at once there: wrapping is switched off where the terminal
  // honours it (the renderer does not count on it). Doorway mode shows every byte's glyph.
  session_.borrow("\x1b[?7l", "\x1b[?7h");
  if (caps.doorway) session_.borrow("\x1b[=255h", "\x1b[=255l");
  session_.borrow("\x1b[?25l", "\x1b[0m\x1b[?25h");
}

void TerminalDevices::hide_status_line() {
  // SyncTERM is asked which status display it has (a release without DECSSDT says it knows
  // none, or says nothing): only one that told is told to hide it, and is given exactly that
  // one back at the end. Its window grows by the row, and it tells the new size (NAWS).
  decoder_.expect_status_display_report();
  session_.write("\x1bP$q$~\x1b\\");
  std::vector<KeyInput> early;
  session_.read_for(status_answer_time, [&](std::string_view bytes, Time now) {
    decoder_.feed(bytes, now, early);
    return decoder_.replies().status_display_type.has_value();
  });
  keys_.add_early_input(early);
  const auto type = decoder_.replies().status_display_type;
  if (type && *type > 0) {
    session_.borrow("\x1b[0$~", "\x1b[" + std::to_string(*type) + "$~");
  }
}

void TerminalDevices::start_probed() {
  std::vector<KeyInput> early;
  decoder_.expect_cursor_report();
  // Besides, the modes the program changes (DECRQM) and the cursor's shape (DECRQSS), so
  // that each is given back as it was found.
  // Where the colours cannot be sent exactly (no direct colour), the palette is asked for, to
  // be set to the PC's for the run; and the secondary attributes tell a multiplexer by name.
  std::string queries;
  const bool direct_colour = profile_.colorterm == "truecolor" || profile_.colorterm == "24bit";
  if (profile_.queries) {
    for (const int mode : borrowed_modes) queries += "\x1b[?" + std::to_string(mode) + "$p";
    queries += "\x1bP$q q\x1b\\";
    decoder_.expect_status_report();
    if (!direct_colour) {
      queries += palette_queries();
      decoder_.expect_palette_reports();
    }
    queries += "\x1b[>c";
  }
  session_.probe(
      [&](std::string_view bytes, Time now) {
        decoder_.feed(bytes, now, early);
        return decoder_.replies().primary_attributes_seen;
      },
      std::chrono::milliseconds(300), queries);
  keys_.add_early_input(early);
  const auto& replies = decoder_.replies();
  auto caps = capabilities_from(replies, profile_.capability_term.c_str(),
                                profile_.colorterm.c_str());
  caps.background_erase = profile_.background_erase;
  // A multiplexer that names itself in the secondary attributes is taken at its word, whatever
  // TERM, STY and TMUX say (they may be lost on the way, or set by hand).
  if (replies.terminal_kind == 83 || replies.terminal_kind == 84) {
    caps.background_erase = has_background_colour_erase(profile_.capability_term.c_str(), nullptr,
                                                        nullptr, replies.terminal_kind);
  }
  caps.line_moves = profile_.line_moves;
  renderer_.set_capabilities(caps);
  // The PC's sixteen colours, where the terminal told its own so that they can be given back.
  if (!caps.truecolor && palette_complete(replies.palette)) {
    session_.borrow(pc_palette_setting(), palette_setting(replies.palette));
  }
  if (replies.kitty_flags) {
    session_.borrow(push_kitty_flags, pop_kitty_flags);
    kitty_keys_ = true;
  }
  // A frame cut short by a signal would leave the terminal holding its picture until its
  // own time-out: every way out ends synchronized output first.
  if (caps.synchronized_output) session_.borrow("", "\x1b[?2026l");
  borrow_mode(2004, true, replies);  // bracketed paste
  // The renderer keeps rows 1 to 24 the scrolling region once it has scrolled them; every
  // way out gives the whole screen back, the cursor kept where it is (DECSC, DECRC).
  session_.borrow("", "\x1b" "7\x1b[r\x1b" "8");
  // xterm turns Alt+a into a character with the high bit set unless Alt sends ESC first
  // (metaSendsEscape).
  borrow_mode(1036, true, replies);
  // The cursor is hidden except while a line is read; at the end it is shown again (unless
  // it was hidden when the program started) in the terminal's own shape where that is known.
  const auto cursor = replies.private_modes.find(25);
  const bool cursor_was_hidden = cursor != replies.private_modes.end() && cursor->second == 2;
  std::string shape;
  if (caps.linux_console) shape = "\x1b[?0c";
  if (caps.cursor_style) shape = "\x1b[" + std::to_string(caps.own_cursor_style) + " q";
  session_.borrow("\x1b[?25l",
                  "\x1b[0m" + shape + (cursor_was_hidden ? "\x1b[?25l" : "\x1b[?25h"));
}

void TerminalDevices::borrow_mode(int mode, bool on, const KeyDecoder::Replies& replies) {
  const std::string set = "\x1b[?" + std::to_string(mode) + (on ? 'h' : 'l');
  const std::string reset = "\x1b[?" + std::to_string(mode) + (on ? 'l' : 'h');
  const auto found = replies.private_modes.find(mode);
  if (found == replies.private_modes.end()) {
    // No report (the terminal has no DECRQM): the mode is taken to be as terminals start.
    session_.borrow(set, reset);
    return;
  }
  // 1 set, 2 reset; 0 (a mode the terminal does not know) and 3, 4 (one it cannot change)
  // are left alone, and so is a mode that is as wanted already.
  if ((found->second == 1 && !on) || (found->second == 2 && on)) session_.borrow(set, reset);
}

TerminalDevices::~TerminalDevices() { finish(); }

void TerminalDevices::show_notice(const std::string& notice) {
  // The last row shown (row 25, or 24 where the window has 24), in white on black, the cursor
  // after the text: the final frame shows it.
  const int row = renderer_.rows_shown();
  const std::uint8_t attr = 0x0F;
  for (int c = 1; c <= TextScreen::columns; ++c) {
    const std::size_t i = static_cast<std::size_t>(c - 1);
    const auto ch = i < notice.size() ? static_cast<std::uint8_t>(notice[i]) : std::uint8_t{' '};
    screen_.set_cell(row, c, Cell{ch, attr});
  }
  screen_.set_cursor(row, std::min<int>(static_cast<int>(notice.size()) + 1, TextScreen::columns));
  noticed_ = true;
}

void TerminalDevices::finish() {
  if (finished_) return;
  finished_ = true;
  session_.restore();
  printer_.close();
  screen_.set_observer(nullptr);
  screen_.set_bell(nullptr);
}

}  // namespace talvik
