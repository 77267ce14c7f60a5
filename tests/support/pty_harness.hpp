// Runs a program on a pseudo-terminal of its own and watches it through an independent
// terminal emulator (libvterm), the way an operator would see it. Every end-to-end test of
// the program uses this: it needs no terminal of its own, so it runs under CI with no terminal
// and no standard input.
//
//   PtySession s(driver_path, {.arguments = {"script.txt"}});
//   ASSERT_TRUE(s.wait_for_text("Please Select"));
//   s.send("4" + std::string(keys::enter));
//   EXPECT_EQ(s.attribute(14, 27), 0xDC);
//   EXPECT_EQ(s.wait_for_exit(), 0);
//
// The emulator runs in UTF-8 with bold as bright (SGR 1 with 30-37 gives colours 8 to 15). It
// answers the program's queries itself (DA1, the cursor position report, DECRQM), as a real
// terminal would. Its cells are read back as the program's own model: the character as its
// code page 437 byte, colours mapped back through the PC palette into an attribute byte.
//
// A background thread reads the program's output as it comes. Every wait is a guard with a
// generous limit, never a measurement: a test waits for what it expects to see, and sends a
// key that depends on timing (a lone Esc) only once the screen shows the keys before it.
//
// Things worth knowing:
// - The emulator does not speak the kitty keyboard protocol and does not answer DECRQM 2026
//   as supported, so the program runs as on xterm: keys are sent as xterm sends them (keys::).
//   With answer_kitty_query it answers the kitty query only, so that the program pushes its
//   keyboard flags and the output shows whether it pops them again.
// - The private modes and the cursor's shape are kept as xterm keeps them (PtyOptions::xterm):
//   set and reset (CSI ? Pm h / l), saved and restored (XTSAVE, XTRESTORE), reported (DECRQM
//   CSI ? Pm $ p), the shape set by DECSCUSR (0 is a blinking block, as in xterm) and reported
//   by DECRQSS (DCS $ q SP q ST). Either report can be switched off, as on a terminal that
//   answers neither (st, tmux, GNU screen). not_as_found() lists what the program left changed.
// - bell_count() counts the bells the emulator rang (BEL outside any string sequence).
// - The child runs in a session of its own with the pseudo-terminal as its controlling
//   terminal, so /dev/tty works in it even when its standard streams are files.
// - initial_termios() is the mode before the program ran; compare it with current_termios()
//   after the end (same_terminal_mode) to see that the program gave the terminal back.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace talvik {

// The bytes xterm sends for the keys (normal cursor-key mode, no kitty protocol).
namespace keys {
inline constexpr std::string_view enter = "\r";
inline constexpr std::string_view tab = "\t";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view escape = "\x1b";
inline constexpr std::string_view up = "\x1b[A";
inline constexpr std::string_view down = "\x1b[B";
inline constexpr std::string_view right = "\x1b[C";
inline constexpr std::string_view left = "\x1b[D";
inline constexpr std::string_view home = "\x1b[H";
inline constexpr std::string_view end = "\x1b[F";
inline constexpr std::string_view insert = "\x1b[2~";
inline constexpr std::string_view del = "\x1b[3~";
inline constexpr std::string_view page_up = "\x1b[5~";
inline constexpr std::string_view page_down = "\x1b[6~";
inline constexpr std::string_view shift_tab = "\x1b[Z";
inline constexpr std::string_view ctrl_left = "\x1b[1;5D";
inline constexpr std::string_view ctrl_right = "\x1b[1;5C";
inline constexpr std::string_view ctrl_home = "\x1b[1;5H";
inline constexpr std::string_view ctrl_end = "\x1b[1;5F";
inline constexpr std::string_view ctrl_page_up = "\x1b[5;5~";
inline constexpr std::string_view ctrl_page_down = "\x1b[6;5~";

// Ctrl with a letter or one of @ [ \ ] ^ _ : the C0 byte.
std::string ctrl(char c);
// Alt with a key: ESC, then the key's bytes (xterm with metaSendsEscape).
std::string alt(std::string_view key);
// F1 to F12; `modifier` is xterm's 1 + (Shift 1 | Alt 2 | Ctrl 4), 1 for none.
std::string function_key(int n, int modifier = 1);
// Text as a bracketed paste.
std::string paste(std::string_view text);
}  // namespace keys

// The modes and the cursor shape of the terminal as the user had them before the program.
struct XtermState {
  std::map<int, bool> modes = {{25, true}, {1036, false}, {2004, false}, {12, false}};
  int cursor_style = 2;  // DECSCUSR; xterm's own default is a steady block
  bool answers_mode_queries = true;    // DECRQM
  bool answers_cursor_queries = true;  // DECRQSS for DECSCUSR
  // The sixteen colours as OSC 4 sets and reports them (xterm's own by default), and whether
  // the terminal answers OSC 4 ; n ; ? (off: it ignores the query, as most terminals of the
  // tests' kind and tmux do).
  std::array<std::string, 16> palette = {
      "rgb:0000/0000/0000", "rgb:cdcd/0000/0000", "rgb:0000/cdcd/0000", "rgb:cdcd/cdcd/0000",
      "rgb:0000/0000/eeee", "rgb:cdcd/0000/cdcd", "rgb:0000/cdcd/cdcd", "rgb:e5e5/e5e5/e5e5",
      "rgb:7f7f/7f7f/7f7f", "rgb:ffff/0000/0000", "rgb:0000/ffff/0000", "rgb:ffff/ffff/0000",
      "rgb:5c5c/5c5c/ffff", "rgb:ffff/0000/ffff", "rgb:0000/ffff/ffff", "rgb:ffff/ffff/ffff"};
  bool answers_palette_queries = false;
};

struct PtyOptions {
  std::vector<std::string> arguments;
  // Added to (and overriding) the child's environment, as NAME=value. The child starts from a
  // small environment of its own (TERM=xterm-256color, LANG=C.UTF-8, PATH and HOME of the
  // test), not from the test's.
  std::vector<std::string> environment;
  std::string working_directory;  // empty: the test's
  int rows = 25;
  int columns = 80;
  // When set, the terminal also answers the kitty keyboard protocol's query (CSI ? u) with
  // CSI ? 0 u, ahead of its other replies, as a terminal that speaks the protocol does. It does
  // not encode keys the kitty way: the keys sent stay as given.
  bool answer_kitty_query = false;
  XtermState xterm;
  // When set, the terminal is a BBS terminal: every byte the program writes outside control
  // sequences is a code page 437 glyph (bytes from 0x80 on included), and a NUL followed by a
  // byte draws that byte's glyph, as in doorway mode. Without it the terminal reads UTF-8.
  bool cp437 = false;
  // When set, the child's standard input or output is this file instead of the terminal
  // (standard input must exist; standard output is created or truncated). The terminal stays
  // the child's controlling terminal (/dev/tty).
  std::optional<std::string> standard_input_file;
  std::optional<std::string> standard_output_file;
};

class PtySession {
 public:
  static constexpr std::chrono::milliseconds default_limit{10'000};

  struct Cursor {
    int row = 1;  // 1-based, as the program counts
    int column = 1;
    bool visible = true;
    int shape = 0;  // libvterm's: 1 block, 2 underline, 3 bar; 0 none set
    bool blinking = false;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };

  // Starts `executable` on a new pseudo-terminal. Throws std::runtime_error when the
  // pseudo-terminal cannot be made or the process cannot be forked; an executable that
  // cannot be run ends the child with exit code 127.
  explicit PtySession(const std::string& executable, PtyOptions options = {});
  // Kills the child if it still runs and waits for it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // --- Input -------------------------------------------------------------------------------
  // Writes bytes to the terminal, as if typed (or pasted) all at once.
  void send(std::string_view bytes);
  // Sends each byte as its own write, `gap` apart (typing, not a paste).
  void type(std::string_view bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(5));

  // --- The screen as the emulator shows it ---------------------------------------------------
  int rows() const;
  int columns() const;
  // Row `row` (1-based) as UTF-8, every column (erased cells are spaces).
  std::string row_text(int row) const;
  // Row `row` as code page 437 bytes (a glyph with no code page 437 byte gives '?').
  std::string row_cp437(int row) const;
  // All rows as UTF-8, each followed by '\n'.
  std::string screen_text() const;
  // The code page 437 byte of a cell.
  std::uint8_t character(int row, int column) const;
  // The PC attribute of a cell: bits 0-3 foreground, 4-6 background, 7 blink. The emulator's
  // default colours count as 7 on 0; a colour outside the sixteen is mapped to the nearest.
  std::uint8_t attribute(int row, int column) const;
  Cursor cursor() const;
  // BEL bytes (7) the program has written so far.
  int bell_count() const;
  // Whether the program has written, erased or moved a cell outside the top-left 80 x 25 (on
  // a larger terminal) since it started.
  bool touched_outside_80x25() const;
  // Everything the program has written so far, unchanged.
  std::string output() const;
  // The private modes and the cursor shape now, as xterm would keep them; each mode and the
  // shape that differ from how they were found, as "mode ?1036 set, found reset".
  XtermState xterm_state() const;
  std::vector<std::string> not_as_found() const;

  // --- Waiting (guards, never timings) -------------------------------------------------------
  // Waits until `condition` holds (it is checked after every piece of output, and every
  // 20 ms); false when `limit` passes first.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = default_limit);
  // Waits until the UTF-8 text stands somewhere on the screen (within one row).
  bool wait_for_text(std::string_view utf8, std::chrono::milliseconds limit = default_limit);
  // Waits until the screen has not changed for `quiet` (and at least one byte came).
  bool wait_for_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
                      std::chrono::milliseconds limit = default_limit);

  // --- The process ---------------------------------------------------------------------------
  pid_t pid() const { return pid_; }
  // Changes the terminal's size; the kernel sends the child SIGWINCH.
  void resize(int rows, int columns);
  void signal(int sig);
  // Waits for the child to end: its wait status (as from waitpid), or nothing after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = default_limit);
  // The exit code when it exited normally, -1 otherwise (or still running).
  int exit_code() const;
  bool running() const;

  // The terminal's mode: as set before the child started, and now.
  const termios& initial_termios() const { return initial_termios_; }
  termios current_termios() const;

 private:
  struct Emulator;
  struct Xterm;
  void read_loop();
  void reap(bool block);

  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<Xterm> xterm_;
  int master_ = -1;
  int stop_pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::optional<int> status_;
  termios initial_termios_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  std::string output_;
  int bells_ = 0;
  bool eof_ = false;
  bool cp437_ = false;
  bool after_nul_ = false;  // cp437: the last byte read was a NUL
  std::thread reader_;
};

// Two terminal modes are the same for a program and its shell: flags, speeds and the
// control characters that matter.
bool same_terminal_mode(const termios& a, const termios& b);
std::string describe_terminal_mode(const termios& t);

}  // namespace talvik
