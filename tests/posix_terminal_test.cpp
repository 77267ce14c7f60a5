// The terminal guard and the POSIX devices, in this process, over a pseudo-terminal the test
// makes itself (so no terminal is needed): raw mode and its exact undoing, the start-up probe,
// the keyboard with and without redirected input, a SIGINT from outside, the display's pacing
// on an injected clock, the key prompt, the printer, and a run with no terminal at all.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "console/error.hpp"
#include "console/posix/screen_mirror.hpp"
#include "console/posix/terminal_devices.hpp"
#include "console/posix/profile.hpp"
#include "console/posix/terminfo.hpp"
#include "console/posix/terminal.hpp"
#include "support/fake_devices.hpp"
#include "support/pty_harness.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave side stands in for the program's terminal. The test plays the
// terminal on the master side: it reads what the program sent and types.
class FakeTerminal {
 public:
  FakeTerminal() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave_, &found_);
  }
  ~FakeTerminal() {
    stop_answering();
    ::close(master_);
    ::close(slave_);
  }

  TerminalStreams streams() const { return {slave_, slave_, ""}; }
  int slave() const { return slave_; }
  const termios& found() const { return found_; }
  termios now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  void type(std::string_view bytes) const {
    [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  // What the program has sent since the last call.
  std::string sent() {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) break;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Answers the start-up queries as a terminal would, once the DA1 query has come: `before`
  // first (keys typed while the program starts), then `replies`.
  void answer(std::string replies, std::string before = "") {
    answerer_ = std::thread([this, replies, before] {
      std::string seen;
      char buffer[512];
      while (!stop_.load()) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("\x1b[c") != std::string::npos) {
          type(before + replies);
          probe_seen_ = seen;
          return;
        }
      }
    });
  }
  void stop_answering() {
    stop_.store(true);
    if (answerer_.joinable()) answerer_.join();
  }
  const std::string& probe_seen() const { return probe_seen_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios found_{};
  std::thread answerer_;
  std::atomic<bool> stop_{false};
  std::string probe_seen_;
};

constexpr std::string_view xterm_replies = "\x1b[?2026;0$y\x1b[3;7R\x1b[?1;2c";
constexpr std::string_view kitty_replies = "\x1b[?0u\x1b[?2026;2$y\x1b[3;7R\x1b[?62;22c";

TEST(TerminalSession, RawModeIsTheTerminalsAndIsUndoneExactlyInReverse) {
  FakeTerminal t;
  {
    TerminalSession s(t.streams());
    EXPECT_FALSE(s.headless());
    EXPECT_FALSE(s.input_redirected());
    EXPECT_TRUE(s.standard_streams_are_terminal());
    s.enter_raw_mode();
    const termios raw = t.now();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    s.borrow("<a", "a>");
    s.borrow("<b", "b>");
    EXPECT_EQ(t.sent(), "<a<b");
    s.release();
    EXPECT_EQ(t.sent(), "b>a>");
    EXPECT_TRUE(same_terminal_mode(t.now(), t.found()));
    s.reacquire();
    EXPECT_EQ(t.sent(), "<a<b");
    EXPECT_FALSE(same_terminal_mode(t.now(), t.found()));

    s.set_last_words([] { return std::string("last"); });
    s.restore();
    EXPECT_EQ(t.sent(), "lastb>a>");
    EXPECT_TRUE(same_terminal_mode(t.now(), t.found()))
        << describe_terminal_mode(t.now()) << " / " << describe_terminal_mode(t.found());
    s.restore();
    s.borrow("<c", "c>");
  }
  EXPECT_EQ(t.sent(), "") << "restored once, and nothing borrowed after the end";
}

TEST(TerminalSession, SignalHandlersAreGivenBack) {
  FakeTerminal t;
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    TerminalSession s(t.streams());
    s.enter_raw_mode();
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TerminalSession, WithoutAnyTerminalItIsHeadless) {
  const int null_input = ::open("/dev/null", O_RDONLY);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  {
    TerminalSession s({null_input, out[1], ""});
    s.enter_raw_mode();
    EXPECT_TRUE(s.headless());
    EXPECT_TRUE(s.input_redirected());
    EXPECT_FALSE(s.standard_streams_are_terminal());
    EXPECT_EQ(s.size(), TerminalSize{});
    s.borrow("<a", "a>");
    s.write("drawn");
  }
  ::close(out[1]);
  char buffer[16];
  EXPECT_EQ(::read(out[0], buffer, sizeof buffer), 0) << "nothing reaches standard output";
  ::close(out[0]);
  ::close(null_input);
}

TEST(TerminalSession, OutputRedirectedTheScreenGoesToTheTerminalNamed) {
  FakeTerminal t;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string tty = ttyname(t.slave());
  TerminalSession s({t.slave(), out[1], tty});
  EXPECT_FALSE(s.headless());
  EXPECT_FALSE(s.input_redirected());
  EXPECT_FALSE(s.standard_streams_are_terminal());
  EXPECT_EQ(s.terminal_input(), t.slave());
  EXPECT_NE(s.terminal_output(), out[1]);
  s.enter_raw_mode();
  s.write("screen");
  EXPECT_EQ(t.sent(), "screen");
  s.restore();
  ::close(out[0]);
  ::close(out[1]);
}

TEST(TerminalDevices, ProbeFindsTheKittyProtocolAndKeepsKeysTypedMeanwhile) {
  FakeTerminal t;
  t.answer(std::string(kitty_replies), "x");
  TextScreen screen;
  TerminalDevices devices(screen, t.streams());
  t.stop_answering();
  EXPECT_NE(t.probe_seen().find("\x1b[?u"), std::string::npos);
  EXPECT_NE(t.probe_seen().find("\x1b[?2026$p"), std::string::npos);
  EXPECT_NE(t.probe_seen().find("\x1b[6n"), std::string::npos);
  EXPECT_TRUE(devices.kitty_keys());
  EXPECT_TRUE(devices.capabilities().synchronized_output);
  const std::string modes = t.sent();
  EXPECT_NE(modes.find("\x1b[>25u"), std::string::npos);
  EXPECT_NE(modes.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(modes.find("\x1b[?25l"), std::string::npos);

  std::vector<KeyInput> in;
  devices.key_source().wait_for_input(devices.clock().now(), in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], KeyInput::of(KeyEvent::character('x')));

  devices.finish();
  const std::string end = t.sent();
  const auto pop = end.find("\x1b[<u");
  ASSERT_NE(pop, std::string::npos) << "kitty flags popped";
  EXPECT_NE(end.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
  EXPECT_TRUE(same_terminal_mode(t.now(), t.found()));
}

TEST(TerminalDevices, TerminalWithoutKittyGetsNoFlagsAndAnUnansweredProbeEnds) {
  {
    FakeTerminal t;
    t.answer(std::string(xterm_replies));
    TextScreen screen;
    TerminalDevices devices(screen, t.streams());
    t.stop_answering();
    EXPECT_FALSE(devices.kitty_keys());
    EXPECT_FALSE(devices.capabilities().synchronized_output);
    EXPECT_EQ(t.sent().find("\x1b[>"), std::string::npos);
  }
  {
    FakeTerminal t;  // answers nothing: the probe gives up after its time
    TextScreen screen;
    TerminalDevices devices(screen, t.streams());
    EXPECT_FALSE(devices.kitty_keys());
    EXPECT_TRUE(devices.key_source().has_keyboard());
  }
}

TEST(TerminalDevices, KeysAreDecodedAndASigintFromOutsideIsABreak) {
  FakeTerminal t;
  t.answer(std::string(xterm_replies));
  TextScreen screen;
  TerminalDevices devices(screen, t.streams());
  t.stop_answering();
  auto& keys = devices.key_source();

  t.type("a\x1b[A");
  std::vector<KeyInput> in;
  while (in.size() < 2) keys.wait_for_input(std::nullopt, in);
  EXPECT_EQ(in[0], KeyInput::of(KeyEvent::character('a')));
  EXPECT_EQ(in[1], KeyInput::of(KeyEvent::special(scan::up)));

  // A lone ESC: the wait has no limit of its own, but ends when the escape time has passed.
  in.clear();
  t.type("\x1b");
  keys.wait_for_input(std::nullopt, in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], KeyInput::of(KeyEvent::character(27)));

  in.clear();
  std::raise(SIGINT);
  keys.wait_for_input(std::nullopt, in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, KeyInput::Kind::break_request);

  // A wait whose deadline has passed only collects.
  in.clear();
  keys.wait_for_input(devices.clock().now(), in);
  EXPECT_TRUE(in.empty());
}

TEST(TerminalDevices, RedirectedInputGivesKeysTheTerminalOnlyPresses) {
  FakeTerminal t;
  t.answer(std::string(xterm_replies));
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string tty = ttyname(t.slave());
  TextScreen screen;
  TerminalDevices devices(screen, {input[0], t.slave(), tty});
  t.stop_answering();
  auto& keys = devices.key_source();
  EXPECT_TRUE(keys.input_redirected());
  EXPECT_TRUE(keys.has_keyboard());

  ASSERT_EQ(::write(input[1], "h\r", 2), 2);
  std::vector<KeyInput> in;
  while (in.size() < 2) keys.wait_for_input(std::nullopt, in);
  EXPECT_EQ(in[0], KeyInput::of(KeyEvent::character('h')));
  EXPECT_EQ(in[1], KeyInput::of(KeyEvent::character('\r')));

  in.clear();
  t.type("z");
  keys.wait_for_input(std::nullopt, in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, KeyInput::Kind::press_only);

  in.clear();
  ::close(input[1]);
  keys.wait_for_input(std::nullopt, in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, KeyInput::Kind::end_of_input);
  devices.finish();
  ::close(input[0]);
}

TEST(TerminalDevices, HeadlessWaitsReturnAtOnce) {
  const int null_input = ::open("/dev/null", O_RDONLY);
  const int null_output = ::open("/dev/null", O_WRONLY);
  TextScreen screen;
  TerminalDevices devices(screen, {null_input, null_output, ""});
  auto& keys = devices.key_source();
  EXPECT_FALSE(keys.has_keyboard());
  EXPECT_FALSE(devices.host().standard_streams_are_console());
  std::vector<KeyInput> in;
  keys.wait_for_input(std::nullopt, in);
  ASSERT_EQ(in.size(), 1u) << "the empty input ends at once";
  EXPECT_EQ(in[0].kind, KeyInput::Kind::end_of_input);
  in.clear();
  keys.wait_for_input(std::nullopt, in);
  EXPECT_TRUE(in.empty()) << "nothing more can come, and the wait does not hang";
  devices.host().wait_for_key_press();
  devices.finish();
  ::close(null_input);
  ::close(null_output);
}

// The bottom line goes over the last row the window shows (25, or 24 in a window of 24 rows
// with row 25 left out) and leaves the model alone: taken away, the row the model holds is
// drawn again; the end's last frame never shows it.
TEST(TerminalDisplay, TheBottomLineCoversTheLastRowShownAndLeavesTheModelAlone) {
  for (const int rows : {25, 24}) {
    SCOPED_TRACE(rows);
    FakeTerminal t;
    TerminalSession session(t.streams());
    session.enter_raw_mode();
    Renderer renderer;
    renderer.set_terminal_size(rows, 80);
    TextScreen screen;
    FakeClock clock(std::chrono::seconds(1));
    TerminalDisplay display(session, renderer, screen, clock);
    screen.set_color(14, 1);
    screen.locate_cursor(rows, 3);
    screen.print_text("Enter your name", false);
    screen.locate_cursor(5, 1);
    // What the terminal shows, read back through an emulator of its own.
    TextScreen seen;
    ScreenMirror terminal(seen);
    const auto show = [&] {
      display.present();
      terminal.write(t.sent());
      terminal.copy();
    };
    show();
    ASSERT_EQ(seen.row_text(rows), screen.row_text(rows));

    display.set_bottom_line("Leaving soon");
    show();
    EXPECT_EQ(seen.row_text(rows), (std::string("Leaving soon") + std::string(68, ' ')));
    EXPECT_EQ(seen.row_attributes(rows).substr(0, 4), "4F4F");
    EXPECT_EQ(screen.row_text(rows).substr(2, 15), "Enter your name") << "the model keeps it";
    EXPECT_EQ(seen.row_text(rows - 1), screen.row_text(rows - 1));

    display.set_bottom_line(std::nullopt);
    show();
    // As it looks: a blank's foreground colour shows nowhere, and is not sent again.
    const auto looks = [](const TextScreen& s, int row) {
      std::string cells;
      for (int c = 1; c <= TextScreen::columns; ++c) {
        const Cell cell = s.cell(row, c);
        cells += static_cast<char>(cell.ch);
        cells += static_cast<char>(cell.ch == ' ' ? cell.attr & 0xF0 : cell.attr);
      }
      return cells;
    };
    EXPECT_EQ(looks(seen, rows), looks(screen, rows));

    display.set_bottom_line("Leaving soon");
    EXPECT_EQ(display.last_words().find("Leaving soon"), std::string::npos);
  }
}

// The time limits' warning at the key source, on the injected clock: drawn over row 25 when
// the last minute before the idle limit begins and counted down (a wait's wake-up comes with
// each change), while the model keeps its own row 25; the key pressed to stay takes it away
// and is not passed on, the row is drawn again as the model has it, and the next key is a key
// again. Unheeded, the limit ends the wait with its notice.
TEST(TerminalKeySource, WarnsBeforeTheIdleLimitAndTheKeyToStayIsNotTyped) {
  FakeTerminal t;
  TerminalSession session(t.streams());
  session.enter_raw_mode();
  Renderer renderer;
  TextScreen screen;
  FakeClock clock(std::chrono::seconds(1000));
  TerminalDisplay display(session, renderer, screen, clock);
  screen.set_observer(&display);
  KeyDecoder decoder;
  TerminalKeySource keys(session, display, decoder, clock);
  std::optional<std::string> notice;
  keys.set_limits(SessionLimits(300s, std::nullopt, clock.now()),
                  [&](const std::string& text) { notice = text; });
  screen.locate_cursor(25, 30);
  screen.set_color(14, 1);
  screen.print_text("Press Enter to go on", false);
  screen.locate_cursor(10, 5);
  const std::string row_25 = screen.row_text(25);
  const std::string colours_25 = screen.row_attributes(25);
  std::vector<KeyInput> in;
  const auto look = [&] {  // a wait whose deadline has passed: it only collects and draws
    in.clear();
    keys.wait_for_input(clock.now(), in);
    return t.sent();
  };
  look();

  clock.advance(239s);
  EXPECT_EQ(look().find("session ends"), std::string::npos) << "a second too early";
  clock.advance(1s);
  std::string drawn = look();
  EXPECT_NE(drawn.find("No key for a while: the session ends in 60 seconds. Press any key to stay."),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("\x1b[25H"), std::string::npos) << "on row 25: " << drawn;
  clock.advance(1500ms);
  drawn = look();
  EXPECT_NE(drawn.find("59"), std::string::npos) << "the count's cells change: " << drawn;
  clock.advance(400ms);
  EXPECT_EQ(look(), "") << "no change within the second";
  EXPECT_EQ(screen.row_text(25), row_25) << "the model keeps its row";
  EXPECT_EQ(screen.row_attributes(25), colours_25);
  EXPECT_EQ(screen.cursor_row(), 10);

  t.type("x");
  clock.advance(100ms);
  drawn = look();
  EXPECT_TRUE(in.empty()) << "the key pressed to stay is not typed";
  EXPECT_NE(drawn.find("Press Enter to go on"), std::string::npos) << "row 25 again: " << drawn;
  EXPECT_EQ(drawn.find("session ends"), std::string::npos);
  t.type("y");
  in.clear();
  while (in.empty()) keys.wait_for_input(std::nullopt, in);
  EXPECT_EQ(in, std::vector<KeyInput>{KeyInput::of(KeyEvent::character('y'))});
  t.sent();

  // Unheeded: the warning counts down to its last second, then the notice ends the session.
  clock.advance(299s);
  EXPECT_NE(look().find("No key for a while: the session ends in 1 second."), std::string::npos);
  clock.advance(1s);
  EXPECT_THROW(look(), SessionEnded);
  EXPECT_EQ(notice, "No key for 300 seconds: the session has ended.");
  EXPECT_FALSE(display.bottom_line()) << "the notice takes the warning's place";
  screen.set_observer(nullptr);
}

TEST(TerminalHost, KeyPromptDropsWhatWasTypedBeforeAndTakesTheNextKey) {
  FakeTerminal t;
  t.answer(std::string(xterm_replies));
  TextScreen screen;
  TerminalDevices devices(screen, t.streams());
  t.stop_answering();
  t.type("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t.type("c");
  });
  devices.host().wait_for_key_press();
  later.join();
  std::vector<KeyInput> in;
  devices.key_source().wait_for_input(devices.clock().now(), in);
  EXPECT_TRUE(in.empty()) << "the keys before the prompt are gone, the one after is taken";
}

// The display draws when the model changes, but never more often than once a frame on the
// clock it is given (a terminal's 1/60 s, or a caller's longer frame): a change within a frame
// of the last one waits for the next one.
TEST(TerminalDisplay, DrawsAtMostOncePerFrameInterval) {
  for (const Time frame : {TerminalDisplay::frame_interval, caller_frame}) {
    SCOPED_TRACE(frame.count());
    FakeTerminal t;
    TerminalSession session(t.streams());
    session.enter_raw_mode();
    Renderer renderer;
    TextScreen screen;
    FakeClock clock(std::chrono::seconds(1));
    TerminalDisplay display(session, renderer, screen, clock, frame);
    screen.set_observer(&display);

    screen.print_text("A");
    EXPECT_NE(t.sent().find('A'), std::string::npos) << "the first change is drawn at once";
    clock.advance(frame - Time{1});
    screen.print_text("B");
    EXPECT_EQ(t.sent().find('B'), std::string::npos) << "too soon after the last frame";
    clock.advance(Time{1});
    screen.print_text("C");
    const std::string drawn = t.sent();
    EXPECT_NE(drawn.find('B'), std::string::npos);
    EXPECT_NE(drawn.find('C'), std::string::npos);

    clock.advance(Time{1});
    screen.print_text("D");
    EXPECT_EQ(t.sent().find('D'), std::string::npos);
    display.present();
    EXPECT_NE(t.sent().find('D'), std::string::npos) << "present() draws at once";

    display.freeze();
    clock.advance(std::chrono::seconds(1));
    screen.print_text("E");
    display.present();
    EXPECT_EQ(t.sent(), "") << "frozen: standard output owns the terminal now";
    EXPECT_EQ(display.last_words(), "");
    screen.set_observer(nullptr);
  }
}

// Where the terminal does not blink, the display blinks the cells itself: their text in its own
// colour for half a period, in the background colour for the other half, never the blink
// attribute; it asks to be woken only while a blinking cell is on the screen.
TEST(TerminalDisplay, BlinksCellsItselfWhereTheTerminalDoesNot) {
  FakeTerminal t;
  TerminalSession session(t.streams());
  session.enter_raw_mode();
  Renderer renderer({.relative_sgr = true});
  TextScreen screen;
  const Time half = TerminalDisplay::blink_half_period;
  FakeClock clock(half * 8);
  TerminalDisplay display(session, renderer, screen, clock);
  display.set_blink_by_program(true);

  screen.print_text("steady");
  display.present();
  t.sent();
  EXPECT_EQ(display.next_blink(), std::nullopt) << "nothing blinks: no wake-up";

  screen.locate_cursor(3, 10);
  screen.set_color(31, 1);  // blinking white on blue
  screen.print_text("Press Enter", false);
  display.present();
  std::string drawn = t.sent();
  EXPECT_NE(drawn.find("Press Enter"), std::string::npos);
  EXPECT_EQ(drawn.find(";5"), std::string::npos) << "no blink attribute is sent";
  EXPECT_EQ(drawn.find("\x1b[5"), std::string::npos);
  EXPECT_NE(drawn.find("97"), std::string::npos) << "the text in bright white first";
  ASSERT_EQ(display.next_blink(), std::optional<Time>(half * 9));

  clock.advance(half);
  display.present();
  drawn = t.sent();
  EXPECT_NE(drawn.find("34"), std::string::npos) << "then in its background, blue on blue";
  EXPECT_EQ(drawn.find("97"), std::string::npos);
  EXPECT_EQ(drawn.find("steady"), std::string::npos) << "only the blinking cells change";
  EXPECT_EQ(display.next_blink(), std::optional<Time>(half * 10));

  // The last frame leaves the text shown, whatever the phase.
  EXPECT_NE(display.last_words().find("97"), std::string::npos);

  // Blinking blanks look the same in both halves: they need no wake-ups.
  clock.advance(half);
  screen.clear_screen();
  display.present();
  EXPECT_EQ(display.next_blink(), std::nullopt) << "the blinking cells are gone";
  t.sent();

  // A terminal that blinks is sent the attribute, and never woken for it.
  Renderer plain;
  TerminalDisplay blinking(session, plain, screen, clock);
  screen.print_text("Press Enter", false);
  blinking.present();
  EXPECT_NE(t.sent().find(";5;"), std::string::npos);
  EXPECT_EQ(blinking.next_blink(), std::nullopt);
}

TEST(Capabilities, TerminalsThatDoNotBlink) {
  for (const char* type : {"xterm-kitty", "rxvt-unicode", "rxvt-unicode-256color"}) {
    EXPECT_FALSE(terminal_blinks(type)) << type;
  }
  for (const char* type : {"xterm-256color", "xterm", "st-256color", "screen", "tmux-256color",
                           "linux", "syncterm", ""}) {
    EXPECT_TRUE(terminal_blinks(type)) << type;
  }
}

TEST(Capabilities, FromProbeAndEnvironment) {
  struct Case {
    std::optional<int> sync;
    const char* term;
    const char* colorterm;
    bool synchronized, linux_console, cursor_style, truecolor;
    std::optional<int> shape = 2;  // the DECRQSS reply: the terminal's own cursor shape
  };
  const Case cases[] = {
      {std::nullopt, "xterm-256color", nullptr, false, false, true, false},
      {0, "xterm", "", false, false, true, false},
      {1, "xterm-kitty", "truecolor", true, false, true, true, 1},
      {2, nullptr, "24bit", true, false, true, true},
      {4, "xterm", nullptr, false, false, true, false},
      {std::nullopt, "linux", nullptr, false, true, false, false, std::nullopt},
      // A terminal that cannot say which shape its cursor has keeps it.
      {std::nullopt, "st-256color", nullptr, false, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    KeyDecoder::Replies r;
    r.synchronized_output_mode = c.sync;
    r.cursor_style = c.shape;
    const auto caps = capabilities_from(r, c.term, c.colorterm);
    if (c.cursor_style) {
      EXPECT_EQ(caps.own_cursor_style, *c.shape);
    }
    const std::string row = std::string(c.term ? c.term : "(none)") + " sync " +
                            (c.sync ? std::to_string(*c.sync) : "none");
    EXPECT_EQ(caps.synchronized_output, c.synchronized) << row;
    EXPECT_EQ(caps.linux_console, c.linux_console) << row;
    EXPECT_EQ(caps.cursor_style, c.cursor_style) << row;
    EXPECT_EQ(caps.truecolor, c.truecolor) << row;
  }
}

TEST(Capabilities, BackgroundColourEraseIsMissingOnlyInGnuScreen) {
  struct Case {
    const char* term;
    const char* sty;
    const char* tmux;
    bool bce;
    std::optional<int> kind = std::nullopt;  // the secondary attributes' first number
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, nullptr, true},
      {"xterm-kitty", nullptr, nullptr, true},     // its entry leaves bce out; it erases so
      {"tmux-256color", nullptr, "/tmp/t,1,0", true},  // the same
      {"screen", "1234.pts-0.host", nullptr, false},
      {"screen-256color", "1234.pts-0.host", nullptr, false},
      {"screen", nullptr, nullptr, false},
      {"screen-bce", "1234.pts-0.host", nullptr, true},  // screen with defbce on
      {"screen", nullptr, "/tmp/t,1,0", true},      // tmux naming itself screen
      {"screen", "1234.pts-0.host", "/tmp/t,1,0", false},
      {"tmux-256color", "1234.pts-0.host", "/tmp/t,1,0", true},  // tmux inside screen
      {nullptr, nullptr, nullptr, true},
      // GNU screen with `term xterm-256color`: the name is xterm's, the erase screen's.
      {"xterm-256color", "1234.pts-0.host", nullptr, false},
      // What the terminal says of itself (secondary attributes) outweighs the environment:
      // 83 is GNU screen (here reached without STY, over ssh), 84 tmux.
      {"xterm-256color", nullptr, nullptr, false, 83},
      {"screen-bce", nullptr, nullptr, true, 83},
      {"screen", "1234.pts-0.host", nullptr, true, 84},
      {"xterm-256color", nullptr, nullptr, true, 41},  // xterm itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_background_colour_erase(c.term, c.sty, c.tmux, c.kind), c.bce)
        << (c.term ? c.term : "(none)") << " STY " << (c.sty ? c.sty : "-") << " TMUX "
        << (c.tmux ? c.tmux : "-") << " kind " << c.kind.value_or(-1);
  }
  EXPECT_EQ(terminfo_boolean("xterm", terminfo::back_color_erase), true);
  EXPECT_EQ(terminfo_boolean("vt100", terminfo::back_color_erase), false);
  EXPECT_EQ(terminfo_boolean("no-such-terminal", terminfo::back_color_erase), std::nullopt);
  EXPECT_EQ(terminfo_boolean("../s/screen", terminfo::back_color_erase), std::nullopt);
}

class Spooler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("talvik-spool-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  std::string printed() const {
    std::ifstream in(dir_ / "printed");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Spooler, OneJobOfEverythingEchoed) {
  SpoolerPrinter printer(script("lp", "cat > '" + (dir_ / "printed").string() + "'"));
  printer.write("one\r\n");
  printer.write("two\r\n");
  printer.close();
  EXPECT_EQ(printed(), "one\r\ntwo\r\n");
}

TEST_F(Spooler, MissingOrGoneIsADeviceFault) {
  SpoolerPrinter missing((dir_ / "no-such-lp").string());
  try {
    missing.write("x");
    FAIL() << "no spooler, no printing";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::device_fault);
  }

  SpoolerPrinter gone(script("lp-gone", "exit 1"));
  bool failed = false;
  // The spooler ends without reading: sooner or later the bytes cannot be written.
  for (int i = 0; i < 200 && !failed; ++i) {
    try {
      gone.write(std::string(4096, 'x'));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), error::device_fault);
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace talvik
