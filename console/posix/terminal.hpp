// The terminal guard: takes over the real terminal for the run and gives back exactly what it
// found on every way out. It opens the terminal (standard input and output when they are one,
// else /dev/tty; with none at all the run is headless), puts it into raw mode, asks it what it
// can do, and switches on the modes the program needs. Each change is one entry of an undo
// stack that is run in reverse at the normal end, on an error report, when an exception
// escapes, at exit, on every signal that ends the process and when the program is
// suspended. The signal paths use only tcsetattr and one write of a prebuilt byte string.
//
// Signals, as this program treats them:
// - SIGINT: in raw mode the terminal's interrupt character arrives as the byte 3 and never
//   signals. A SIGINT sent from outside (kill -INT) is recorded as a Break request, as
//   Ctrl+Break would be, instead of ending the program; SIGTERM ends it.
// - SIGTERM, SIGHUP, SIGQUIT, and every other signal whose default action ends the process
//   (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the
//   real-time signals): the terminal is restored, an outside program that runs is killed,
//   and the signal is raised again with its default action.
// - SIGPIPE, SIGXFSZ: ignored, so that a write to a closed pipe fails with EPIPE (the bell or
//   the report then goes nowhere) and a write past the file size limit fails with EFBIG (the
//   save ends with "Disk full", the old file intact).
// - SIGTSTP (from outside; Ctrl+Z is a key here): the terminal is restored and the process
//   stops; when it is continued, raw mode and the modes come back and the screen is repainted.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP: the terminal is restored, then
//   the default action.
// - SIGWINCH: the window size is read again and the screen repainted.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

#include "console/devices.hpp"

namespace talvik {

// Where the terminal is looked for. The defaults are the process's own standard streams.
struct TerminalStreams {
  int input = 0;   // standard input
  int output = 1;  // standard output
  // Opened when standard input or standard output is not a terminal; empty: never.
  std::string tty_path = "/dev/tty";
  // The two streams are a caller's connection and the terminal of the run, whatever they are:
  // a terminal is used as one, a pipe or a socket is never given a termios call (it has no
  // mode to change), and tty_path is not opened.
  bool connection = false;
};


struct TerminalSize {
  int rows = 0;     // 0: unknown
  int columns = 0;  // 0: unknown
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// A protocol spoken on a connection (telnet): what is read goes through decode, what is
// written through encode.
class ConnectionCodec {
 public:
  virtual ~ConnectionCodec() = default;
  // Appends the data bytes of `received` to `data`, and what must be answered to the peer
  // to `reply`.
  virtual void decode(std::string_view received, std::string& data, std::string& reply) = 0;
  virtual void encode(std::string_view bytes, std::string& out) const = 0;
  // The window size the peer reported, if the protocol tells it.
  virtual std::optional<TerminalSize> window_size() const { return std::nullopt; }
};

// How the program writes to a caller's connection without ever waiting on a caller who does
// not read: a socket with MSG_DONTWAIT, a terminal through a description of its own that
// does not wait (the one shared with whoever started the program keeps its flags), a pipe in
// pieces of PIPE_BUF once poll() says it takes them. Anything else is written as it is.
class OutputChannel {
 public:
  enum class Kind : std::uint8_t { blocking, socket, nonblocking, pipe };
  OutputChannel() = default;
  explicit OutputChannel(int fd) : fd_(fd) {}
  // For a connection's descriptor. For a terminal, fd() is a new descriptor (3 or above,
  // close-on-exec), which whoever asked closes when it is done.
  static OutputChannel for_connection(int fd);
  int fd() const { return fd_; }
  Kind kind() const { return kind_; }
  // As much of `bytes` as the peer takes now (async-signal-safe): write()'s result, -1 with
  // EAGAIN when it takes nothing.
  long write_some(const char* bytes, std::size_t size) const noexcept;

 private:
  int fd_ = -1;
  Kind kind_ = Kind::blocking;
};

// Writes all of `bytes` to `out`, waiting while the peer takes nothing for at most
// `stall_limit` on `clock`; false when the limit ran out without a byte taken, or the peer is
// gone.
bool write_within(const OutputChannel& out, std::string_view bytes, Time stall_limit,
                  Clock& clock);

class TerminalSession {
 public:
  // Signals that arrived since the last call to take_events().
  struct Events {
    bool resized = false;      // SIGWINCH: read the size again and repaint all
    bool resumed = false;      // continued after a stop: the terminal may show anything
    bool interrupted = false;  // SIGINT from outside: a Break request
  };

  // Finds the terminal and opens /dev/tty when needed; changes nothing yet.
  explicit TerminalSession(TerminalStreams streams = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Raw mode and the signal handlers. Throws nothing: a terminal whose mode cannot be read
  // is treated as no terminal (headless).
  void enter_raw_mode();

  // Reads what the terminal sends for at most `limit`, until `feed` says it has what it waited
  // for or the connection ends. `feed` gets every chunk and the time it came (an empty chunk
  // when what came was all the connection's protocol) and returns true when done. Keys typed
  // meanwhile are the feed's to keep (they are type-ahead).
  void read_for(Time limit, const std::function<bool(std::string_view bytes, Time now)>& feed);

  // Sends the queries (kitty flags, DECRQM 2026, `more_queries`, CPR, DA1) and reads the
  // replies as read_for does; `feed` returns true once the DA1 reply, the sentinel, is in.
  void probe(const std::function<bool(std::string_view bytes, Time now)>& feed,
             Time limit = std::chrono::milliseconds(300), std::string_view more_queries = {});

  // Sends `enter` now and remembers `leave` to be sent on every way out, the latest first.
  void borrow(std::string_view enter, std::string_view leave);

  // Gives the terminal back for a while (as at the end, but the session stays) and takes it
  // again: raw mode and every borrowed mode.
  void release();
  void reacquire();

  // Gives one borrowed mode back for a while, the terminal staying raw (an outside program gets
  // the keys as the terminal sends them by default), and takes it again. `enter` names the
  // mode as borrow() was given it; a mode never borrowed is left alone. While a mode is given
  // back, no way out gives it back a second time: a second pop of the kitty keyboard flags
  // would take an entry of whoever runs the program.
  void give_back_mode(std::string_view enter);
  void take_mode_again(std::string_view enter);

  // The normal way out, run once (later calls do nothing): `last_words` (the final frame,
  // the cursor at its place), then every borrowed mode given back in reverse, then the
  // terminal's mode as it was found, then the signal handlers that were found.
  void restore();
  // Set before restore() runs: produces the bytes of the final frame.
  void set_last_words(std::function<std::string()> last_words) {
    last_words_ = std::move(last_words);
  }
  // Bytes a signal's way out sends after the modes: where the cursor belongs (the final frame
  // cannot be drawn from a signal handler). At most a few dozen bytes.
  static void set_cursor_return(std::string_view bytes);

  // --- What was found -----------------------------------------------------------------------
  bool headless() const { return terminal_in_ < 0; }
  // Keys come from standard input, which is not the terminal.
  bool input_redirected() const { return input_redirected_; }
  // Standard input and standard output are both the terminal.
  bool standard_streams_are_terminal() const { return streams_are_terminal_; }
  // The terminal is a caller's connection (TerminalStreams::connection).
  bool connection() const { return streams_.connection && !headless(); }
  // A connection that is not a terminal: no termios, nothing to restore but the modes.
  bool stream() const { return stream_; }
  // The caller has gone: a read met the end of the connection or a write to it failed.
  bool hung_up() const { return hung_up_; }
  int terminal_input() const { return terminal_in_; }    // -1 headless
  int terminal_output() const { return terminal_out_; }  // -1 headless
  int standard_input() const { return streams_.input; }
  int standard_output() const { return streams_.output; }
  // Readable when a signal of interest has arrived (the self-pipe); -1 before raw mode.
  int wake_fd() const;
  bool raw() const { return raw_; }
  // The terminal's mode as it was found (valid once raw mode is entered).
  const termios& found_mode() const { return found_; }

  TerminalSize size() const;
  Events take_events();

  // Writes all of `bytes` to the terminal (nothing when headless), retrying on EINTR. To a
  // caller's connection it never waits longer than the stall limit for a caller who takes
  // nothing: then the caller counts as hung up.
  void write(std::string_view bytes) const;
  // Bytes of the connection's protocol, as they are (not through the codec).
  void write_protocol(std::string_view bytes) const;
  // How long a caller's connection may take nothing before the caller counts as hung up, on
  // `clock` (which outlives the session). Without it: a minute, on the monotonic clock.
  void set_stall_limit(Time limit, Clock& clock) {
    stall_limit_ = limit;
    stall_clock_ = &clock;
  }
  // Reads from the terminal as read() does, what a codec takes out already taken out (then 0
  // data bytes may come back with more to read: -1 with EAGAIN). The end of a connection or
  // an error other than EINTR and EAGAIN marks it hung up.
  long read_input(char* buffer, std::size_t size);
  // A codec for the connection's protocol; the session does not own it.
  void set_codec(ConnectionCodec* codec) { codec_ = codec; }
  // The size the connection reported (telnet's window size): it takes the place of the
  // terminal's own, and a change counts as a resize.
  void report_size(TerminalSize size);

  // The session that owns the process's terminal now, if any.
  static TerminalSession* current();
  // Called from the handlers of the signals that end the program, after the terminal is
  // given back and before the default action (it must be async-signal-safe).
  static void set_fatal_signal_hook(void (*hook)() noexcept);

 private:
  struct Borrowed {
    std::string enter;
    std::string leave;
    bool given_back = false;  // for a while, by give_back_mode
  };
  void rebuild_emergency_strings();
  // Writes to the terminal or the connection; false when it failed or the caller stalled.
  bool send_out(std::string_view bytes) const;
  void take_connection_output();
  void install_handlers();
  void uninstall_handlers();

  TerminalStreams streams_;
  int terminal_in_ = -1;
  int terminal_out_ = -1;
  int opened_tty_ = -1;
  bool input_redirected_ = false;
  bool streams_are_terminal_ = false;
  bool raw_ = false;
  bool handlers_installed_ = false;
  bool restored_ = false;
  bool stream_ = false;
  mutable bool hung_up_ = false;
  OutputChannel output_;       // a connection's, once raw mode is entered
  int own_output_fd_ = -1;     // the descriptor of its own output_ opened, if any
  Time stall_limit_ = std::chrono::minutes(1);
  Clock* stall_clock_ = nullptr;
  ConnectionCodec* codec_ = nullptr;
  std::optional<TerminalSize> reported_size_;
  termios found_{};
  termios raw_mode_{};
  std::vector<Borrowed> borrowed_;
  std::function<std::string()> last_words_;
};

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes; false on an error.
bool write_all(int fd, std::string_view bytes);


}  // namespace talvik
