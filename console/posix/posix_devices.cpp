#include "console/posix/posix_devices.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "console/error.hpp"
#include "console/posix/terminfo.hpp"

extern char** environ;

namespace talvik {

namespace {

// Kitty keyboard flags: disambiguate (1), every key as an escape code, modifier keys alone
// included (8), with its text (16). Shift, Ctrl or Alt pressed alone then end sleep_or_key;
// releases are not asked for.
constexpr std::string_view push_kitty_flags = "\x1b[>25u";
constexpr std::string_view pop_kitty_flags = "\x1b[<u";
constexpr std::string_view bracketed_paste_on = "\x1b[?2004h";
constexpr std::string_view bracketed_paste_off = "\x1b[?2004l";
// The private modes the program switches for the run, asked for at the start: the cursor's
// visibility, bracketed paste and xterm's metaSendsEscape.
constexpr std::array<int, 3> borrowed_modes = {25, 2004, 1036};

// The PATH entry that holds an executable `name`, if any.
std::optional<std::string> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry is the current directory.
    const std::string candidate = (dir.empty() ? std::string("./") : std::string(dir) + "/") + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

int poll_timeout_ms(std::optional<Time> deadline, Time now) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  // Rounded up, so that the wait never wakes before the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

}  // namespace

// --- SystemClock ---------------------------------------------------------------------------

Time SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// --- StandardOutputBell --------------------------------------------------------------------

void StandardOutputBell::ring() { write_all(fd_, "\a"); }

// --- SpoolerPrinter ------------------------------------------------------------------------

SpoolerPrinter::~SpoolerPrinter() { close(); }

void SpoolerPrinter::start() {
  const auto path = find_on_path(command_);
  if (!path) {
    failed_ = true;
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failed_ = true;
    return;
  }
  // The spooler's own messages ("request id is ...") would land on the screen: they go nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGTSTP}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = *path;
  char* argv[] = {program.data(), nullptr};
  const int rc = posix_spawn(&spooler_, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    spooler_ = -1;
    failed_ = true;
    return;
  }
  pipe_ = fds[1];
}

void SpoolerPrinter::write(std::string_view bytes) {
  if (pipe_ < 0 && !failed_) start();
  if (failed_) fail(error::device_fault);
  // A spooler that has gone away must not end us with SIGPIPE: the signal is held back for
  // this write and taken away again, and EPIPE reports the fault.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool written = write_all(pipe_, bytes);
  if (!written) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!written) {
    failed_ = true;
    close();
    fail(error::device_fault);
  }
}

void SpoolerPrinter::close() {
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
  if (spooler_ > 0) {
    int status = 0;
    while (waitpid(spooler_, &status, 0) < 0 && errno == EINTR) {
    }
    spooler_ = -1;
  }
}

// --- TerminalDisplay -----------------------------------------------------------------------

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

// --- TerminalKeySource ---------------------------------------------------------------------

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
    if (session_.input_redirected() && k.kind == KeyInput::Kind::key) {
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
    if (limit_reached_) limit_reached_(*notice);
    throw SessionEnded{};
  }
}

bool TerminalKeySource::read_terminal(std::vector<KeyInput>& out) {
  char buffer[1024];
  const ssize_t n = session_.read_input(buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;  // hung up
  decoded_.clear();
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.now(), decoded_);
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
      break;
    }
    end_if_limit_passed();
    if (polled && deadline && now >= *deadline) break;

    std::optional<Time> wake = deadline;
    if (const auto limit = limits_.deadline()) wake = wake ? std::min(*wake, *limit) : *limit;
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

// --- TerminalHost --------------------------------------------------------------------------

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
  runner_.run(program, arguments, where, io);
  if (session_.hung_up()) throw SessionEnded{};
  keys_.end_if_limit_passed();
}

// --- TerminalDevices -----------------------------------------------------------------------

TerminalCapabilities capabilities_from(const KeyDecoder::Replies& replies, const char* term,
                                       const char* colorterm) {
  TerminalCapabilities caps;
  const std::string_view term_name = term != nullptr ? term : "";
  const std::string_view colour = colorterm != nullptr ? colorterm : "";
  caps.linux_console = term_name == "linux";
  // The shape is changed only where the terminal said which it had, so that it can be given
  // back exactly (CSI 0 SP q is not "as before": xterm and rxvt take it as a blinking block).
  caps.cursor_style = !caps.linux_console && replies.cursor_style.has_value();
  caps.own_cursor_style = replies.cursor_style.value_or(0);
  caps.synchronized_output =
      replies.synchronized_output_mode && (*replies.synchronized_output_mode == 1 ||
                                           *replies.synchronized_output_mode == 2);
  caps.truecolor = colour == "truecolor" || colour == "24bit";
  // Only what changes is sent: a repaint after anything unknown starts from SGR 0 anyway, and
  // the title's two colours alternating many times a second cost half as many bytes this way.
  caps.relative_sgr = true;
  return caps;
}

namespace {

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

bool ansi_bbs_terminal(std::string_view terminal_type) {
  std::string name;
  for (char c : terminal_type) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view known : {"ansi", "ansi-bbs", "ansi-bbs-color", "pcansi", "pc-ansi",
                                 "syncterm", "scoansi", "cterm", "netrunner", "ansi.sys"}) {
    if (name == known) return true;
  }
  return false;
}

namespace {

// The caller's terminal type: what the telnet client told, else what the BBS told, else TERM.
std::string caller_terminal_type(const CallerOptions& caller, const TelnetCodec* telnet) {
  if (telnet != nullptr && !telnet->terminal_type().empty()) return telnet->terminal_type();
  if (!caller.terminal_type.empty()) return caller.terminal_type;
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "";
}

// How long the opening telnet negotiation waits for the client's terminal type and window
// size: a client answers within a round trip; one that never answers costs this once.
constexpr auto telnet_answer_time = std::chrono::milliseconds(500);

}  // namespace

TerminalDevices::TerminalDevices(TextScreen& screen, TerminalStreams streams,
                                 CallerOptions caller)
    : screen_(screen),
      session_(std::move(streams)),
      bell_(session_.standard_output()),
      decoder_(start_session(session_)),
      display_(session_, renderer_, screen, clock_, caller.frame),
      keys_(session_, display_, decoder_, clock_),
      host_(session_, display_, keys_, bell_, screen, kitty_keys_) {
  TerminalSession::set_fatal_signal_hook(&OutsideProgram::kill_running_program);
  if (caller.idle_limit || caller.time_left) {
    keys_.set_limits(SessionLimits(caller.idle_limit, caller.time_left, clock_.now()),
                     [this](const std::string& notice) { show_notice(notice); });
  }
  std::string typed_early;  // keys that came with the telnet answers
  if (caller.telnet && !session_.headless()) {
    telnet_ = std::make_unique<TelnetCodec>();
    session_.set_codec(telnet_.get());
    write_all(session_.terminal_output(), telnet_->opening());
    const Time deadline = clock_.now() + telnet_answer_time;
    char buffer[512];
    while (!telnet_->settled() && !session_.hung_up()) {
      const Time now = clock_.now();
      if (now >= deadline) break;
      pollfd p{session_.terminal_input(), POLLIN, 0};
      const int ready = poll(&p, 1, poll_timeout_ms(deadline, now));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const long n = session_.read_input(buffer, sizeof buffer);
      if (n > 0) typed_early.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string term = caller_terminal_type(caller, telnet_.get());
  cp437_ = caller.charset == CallerOptions::Charset::automatic
               ? caller.caller && ansi_bbs_terminal(term)
               : caller.charset == CallerOptions::Charset::cp437;
  decoder_.use_ansi_bbs_keys(cp437_);
  if (!typed_early.empty()) {
    std::vector<KeyInput> early;
    decoder_.feed(typed_early, clock_.now(), early);
    keys_.add_early_input(early);
  }
  if (!session_.headless() && cp437_) {
    // An ANSI-BBS terminal: asked nothing (it may never answer, and an unknown query may
    // leave a trace on its screen), told only what it understands.
    TerminalCapabilities caps;
    caps.ansi_bbs = true;
    caps.cursor_style = false;
    caps.doorway = term.size() == 8 && strncasecmp(term.c_str(), "syncterm", 8) == 0;
    renderer_.set_capabilities(caps);
    // Writing column 80 wraps at once there: wrapping is switched off where the terminal
    // honours it (the renderer does not count on it). Doorway mode shows every byte's glyph.
    session_.borrow("\x1b[?7l", "\x1b[?7h");
    if (caps.doorway) session_.borrow("\x1b[=255h", "\x1b[=255l");
    session_.borrow("\x1b[?25l", "\x1b[0m\x1b[?25h");
    const auto size = session_.size();
    renderer_.set_terminal_size(size.rows, size.columns);
    session_.set_last_words([this] { return display_.last_words(); });
  } else if (!session_.headless()) {
    std::vector<KeyInput> early;
    decoder_.expect_cursor_report();
    // Besides, the modes the program changes (DECRQM) and the cursor's shape (DECRQSS), so
    // that each is given back as it was found. Not on the Linux console, which knows neither
    // and may print what it does not know.
    const char* term = std::getenv("TERM");
    const bool linux_console = term != nullptr && std::string_view(term) == "linux";
    std::string queries;
    if (!linux_console) {
      for (const int mode : borrowed_modes) queries += "\x1b[?" + std::to_string(mode) + "$p";
      queries += "\x1bP$q q\x1b\\";
      decoder_.expect_status_report();
    }
    session_.probe(
        [&](std::string_view bytes, Time now) {
          decoder_.feed(bytes, now, early);
          return decoder_.replies().primary_attributes_seen;
        },
        std::chrono::milliseconds(300), queries);
    keys_.add_early_input(early);
    const auto& replies = decoder_.replies();
    auto caps = capabilities_from(replies, std::getenv("TERM"), std::getenv("COLORTERM"));
    caps.background_erase =
        has_background_colour_erase(std::getenv("TERM"), std::getenv("STY"), std::getenv("TMUX"));
    renderer_.set_capabilities(caps);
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
    const auto size = session_.size();
    renderer_.set_terminal_size(size.rows, size.columns);
    session_.set_last_words([this] { return display_.last_words(); });
  }
  screen_.set_observer(&display_);
  screen_.set_bell(&bell_);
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
  // The last row, in white on black, the cursor after the text: the final frame shows it.
  const std::uint8_t attr = 0x0F;
  for (int c = 1; c <= TextScreen::columns; ++c) {
    const std::size_t i = static_cast<std::size_t>(c - 1);
    const auto ch = i < notice.size() ? static_cast<std::uint8_t>(notice[i]) : std::uint8_t{' '};
    screen_.set_cell(TextScreen::rows, c, Cell{ch, attr});
  }
  screen_.set_cursor(TextScreen::rows,
                     std::min<int>(static_cast<int>(notice.size()) + 1, TextScreen::columns));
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
