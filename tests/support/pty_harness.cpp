#include "support/pty_harness.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <vterm.h>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"

namespace talvik {

namespace keys {

std::string ctrl(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::string(1, static_cast<char>(c & 0x1F));
}

std::string alt(std::string_view key) { return "\x1b" + std::string(key); }

std::string function_key(int n, int modifier) {
  static constexpr std::array<int, 12> tilde = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  if (n < 1 || n > 12) return {};
  if (n <= 4) {
    const char final_byte = static_cast<char>('P' + n - 1);
    if (modifier <= 1) return std::string("\x1bO") + final_byte;
    return "\x1b[1;" + std::to_string(modifier) + final_byte;
  }
  std::string s = "\x1b[" + std::to_string(tilde[static_cast<std::size_t>(n - 1)]);
  if (modifier > 1) s += ";" + std::to_string(modifier);
  return s + "~";
}

std::string paste(std::string_view text) {
  return "\x1b[200~" + std::string(text) + "\x1b[201~";
}

}  // namespace keys

namespace {

// Colour numbers of the PC and of SGR differ in the order of red and blue.
constexpr std::array<int, 8> pc_of_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 16> vga = {{{0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00},
                                      {0x00, 0xAA, 0xAA}, {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA},
                                      {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55},
                                      {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                                      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55},
                                      {0xFF, 0xFF, 0xFF}}};

int nearest_vga(int r, int g, int b, int count) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < count; ++i) {
    const long dr = r - vga[static_cast<std::size_t>(i)].r;
    const long dg = g - vga[static_cast<std::size_t>(i)].g;
    const long db = b - vga[static_cast<std::size_t>(i)].b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::string utf8_of(char32_t c) {
  std::string s;
  utf8::append(s, c);
  return s;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct PtySession::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  VTermScreenCallbacks callbacks{};
  bool cursor_visible = true;
  bool cursor_blink = false;
  int cursor_shape = 0;
  int bells = 0;
  bool touched_outside = false;

  Emulator(int rows, int columns) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) -> int {
      auto* self = static_cast<Emulator*>(user);
      switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
          self->cursor_visible = value->boolean != 0;
          break;
        case VTERM_PROP_CURSORBLINK:
          self->cursor_blink = value->boolean != 0;
          break;
        case VTERM_PROP_CURSORSHAPE:
          self->cursor_shape = value->number;
          break;
        default:
          break;
      }
      return 1;
    };
    callbacks.bell = [](void* user) -> int {
      ++static_cast<Emulator*>(user)->bells;
      return 1;
    };
    callbacks.damage = [](VTermRect r, void* user) -> int {
      static_cast<Emulator*>(user)->note(r);
      return 1;
    };
    callbacks.moverect = [](VTermRect dest, VTermRect src, void* user) -> int {
      static_cast<Emulator*>(user)->note(dest);
      static_cast<Emulator*>(user)->note(src);
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_state_set_bold_highbright(state, 1);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    touched_outside = false;
  }
  ~Emulator() { vterm_free(vt); }

  void note(VTermRect r) {
    if (r.end_row > 25 || r.end_col > 80) touched_outside = true;
  }

  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
    return c;
  }

  int pc_colour(VTermColor colour, bool foreground) const {
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return 7;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
      const int idx = colour.indexed.idx;
      const int pc = pc_of_ansi[static_cast<std::size_t>(idx & 7)] + (idx & 8);
      return foreground ? pc : pc & 7;
    }
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return nearest_vga(colour.rgb.red, colour.rgb.green, colour.rgb.blue, foreground ? 16 : 8);
  }
};

// Follows the program's output byte by byte as xterm does for its private modes and cursor
// shape, and answers the reports about them. take() is given each byte; it returns true when
// the byte ends a query the harness answers itself (or, switched off, leaves unanswered), with
// the answer in `reply`.
struct PtySession::Xterm {
  XtermState found;
  XtermState now;
  std::map<int, bool> saved;
  bool answer_kitty = false;
  enum class State : std::uint8_t { ground, escape, csi, dcs, dcs_escape, osc, osc_escape } state =
      State::ground;
  std::string sequence;  // CSI: parameters, intermediates and final; DCS: its string
  // The query last answered was a DECRQSS (DCS $ q ... ST), whose terminator was the byte.
  bool answered_status_string = false;

  Xterm(const XtermState& initial, bool kitty) : found(initial), now(initial), answer_kitty(kitty) {}

  static std::vector<int> numbers(std::string_view params) {
    std::vector<int> out;
    int n = 0;
    bool any = false;
    for (char c : params) {
      if (c >= '0' && c <= '9') {
        n = std::min(n * 10 + (c - '0'), 99999);
        any = true;
      } else if (c == ';') {
        out.push_back(any ? n : 0);
        n = 0;
        any = false;
      }
    }
    out.push_back(any ? n : 0);
    return out;
  }

  bool take(char byte, std::string& reply) {
    const auto b = static_cast<unsigned char>(byte);
    answered_status_string = false;
    switch (state) {
      case State::ground:
        if (b == 0x1B) state = State::escape;
        return false;
      case State::escape:
        sequence.clear();
        state = b == '[' ? State::csi : b == 'P' ? State::dcs : b == ']' ? State::osc : State::ground;
        if (b == 0x1B) state = State::escape;
        return false;
      case State::csi:
        if (b == 0x18 || b == 0x1A) {
          state = State::ground;
          return false;
        }
        if (b == 0x1B) {
          state = State::escape;
          return false;
        }
        sequence += byte;
        if (b < 0x40 || b > 0x7E || sequence.size() > 256) {
          if (sequence.size() > 256) state = State::ground;
          return false;
        }
        state = State::ground;
        return csi(reply);
      case State::dcs:
        if (b == 0x1B) {
          state = State::dcs_escape;
        } else if (b == 0x18 || b == 0x1A || sequence.size() > 256) {
          state = State::ground;
        } else {
          sequence += byte;
        }
        return false;
      case State::osc:
        if (b == 0x07) {
          state = State::ground;
          return osc(reply);
        }
        if (b == 0x1B) {
          state = State::osc_escape;
        } else if (b == 0x18 || b == 0x1A || sequence.size() > 256) {
          state = State::ground;
        } else {
          sequence += byte;
        }
        return false;
      case State::osc_escape:
        state = State::ground;
        return b == '\\' && osc(reply);
      case State::dcs_escape:
        state = State::ground;
        if (b != '\\') return false;
        if (!sequence.starts_with("$q")) return false;
        if (now.answers_cursor_queries) {
          reply = sequence == "$q q" ? "\x1bP1$r" + std::to_string(now.cursor_style) + " q\x1b\\"
                                     : std::string("\x1bP0$r\x1b\\");
        }
        answered_status_string = true;
        return true;
    }
    return false;
  }

  // OSC 4 ; n ; colour (one pair; the program sends one colour each): sets colour n, or with
  // the colour ? reports it.
  bool osc(std::string& reply) {
    if (!sequence.starts_with("4;")) return false;
    const auto semicolon = sequence.find(';', 2);
    if (semicolon == std::string::npos) return false;
    const int n = std::atoi(sequence.substr(2, semicolon - 2).c_str());
    if (n < 0 || n >= 16) return false;
    const std::string colour = sequence.substr(semicolon + 1);
    if (colour == "?") {
      if (now.answers_palette_queries) {
        reply = "\x1b]4;" + std::to_string(n) + ";" + now.palette[static_cast<std::size_t>(n)] +
                "\x1b\\";
      }
      return true;
    }
    now.palette[static_cast<std::size_t>(n)] = colour;
    return false;
  }

  bool csi(std::string& reply) {
    const char final = sequence.back();
    const char marker = sequence[0] >= '<' && sequence[0] <= '?' ? sequence[0] : 0;
    std::string_view body(sequence);
    body.remove_suffix(1);
    if (marker != 0) body.remove_prefix(1);
    std::string intermediates;
    while (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
      intermediates.insert(intermediates.begin(), body.back());
      body.remove_suffix(1);
    }
    if (marker == '?' && intermediates.empty() && (final == 'h' || final == 'l')) {
      for (int m : numbers(body)) now.modes[m] = final == 'h';
    } else if (marker == '?' && intermediates.empty() && final == 's') {
      for (int m : numbers(body)) {
        if (now.modes.count(m)) saved[m] = now.modes[m];
      }
    } else if (marker == '?' && intermediates.empty() && final == 'r') {
      for (int m : numbers(body)) {
        if (saved.count(m)) now.modes[m] = saved[m];
      }
    } else if (marker == '?' && intermediates == "$" && final == 'p') {
      const int m = numbers(body).front();
      if (now.answers_mode_queries) {
        const int value = now.modes.count(m) ? (now.modes[m] ? 1 : 2) : 0;
        reply = "\x1b[?" + std::to_string(m) + ";" + std::to_string(value) + "$y";
      }
      return true;
    } else if (marker == 0 && intermediates == " " && final == 'q') {
      const int style = numbers(body).front();
      now.cursor_style = style == 0 ? 1 : style;
    } else if (marker == '?' && intermediates.empty() && final == 'u' && body.empty()) {
      if (answer_kitty) reply = "\x1b[?0u";
      return true;
    }
    return false;
  }

  // Takes libvterm's own answers to the reports answered here out of its replies.
  static void strip_answers(std::string& replies) {
    std::string kept;
    for (std::size_t i = 0; i < replies.size();) {
      if (replies.compare(i, 3, "\x1b[?") == 0) {
        std::size_t j = i + 3;
        while (j < replies.size() && ((replies[j] >= '0' && replies[j] <= '9') || replies[j] == ';')) ++j;
        if (replies.compare(j, 2, "$y") == 0) {
          i = j + 2;
          continue;
        }
      }
      if (replies.compare(i, 2, "\x1bP") == 0) {
        const auto end = replies.find("\x1b\\", i + 2);
        if (end != std::string::npos) {
          i = end + 2;
          continue;
        }
      }
      kept += replies[i++];
    }
    replies = std::move(kept);
  }

  std::vector<std::string> differences() const {
    std::vector<std::string> out;
    for (const auto& [mode, on] : now.modes) {
      const auto f = found.modes.find(mode);
      const bool was = f != found.modes.end() && f->second;
      if (on != was) {
        out.push_back("mode ?" + std::to_string(mode) + (on ? " set" : " reset") + ", found " +
                      (was ? "set" : "reset"));
      }
    }
    for (std::size_t n = 0; n < 16; ++n) {
      if (now.palette[n] != found.palette[n]) {
        out.push_back("colour " + std::to_string(n) + " " + now.palette[n] + ", found " +
                      found.palette[n]);
      }
    }
    if (now.cursor_style != found.cursor_style) {
      out.push_back("cursor style " + std::to_string(now.cursor_style) + ", found " +
                    std::to_string(found.cursor_style));
    }
    return out;
  }
};

PtySession::PtySession(const std::string& executable, PtyOptions options) {
  // A test run with its standard streams closed (CI may start it so) would otherwise get the
  // pseudo-terminal or a redirection file as descriptor 0, 1 or 2, and the child's standard
  // streams would be wired wrongly. Those numbers are filled with /dev/null once.
  static const bool standard_streams_open = [] {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    }
    return true;
  }();
  (void)standard_streams_open;
  emulator_ = std::make_unique<Emulator>(options.rows, options.columns);
  xterm_ = std::make_unique<Xterm>(options.xterm, options.answer_kitty_query);
  cp437_ = options.cp437;

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.columns);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  tcgetattr(slave, &initial_termios_);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }

  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  for (const auto& e : options.environment) {
    const auto equals = e.find('=');
    if (equals == std::string::npos) continue;
    const auto name = e.substr(0, equals + 1);
    std::erase_if(env, [&](const std::string& x) { return x.compare(0, name.size(), name) == 0; });
    env.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {executable};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_fd = -1;
  int out_fd = -1;
  if (options.standard_input_file) {
    in_fd = ::open(options.standard_input_file->c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) throw std::runtime_error("cannot open " + *options.standard_input_file);
  }
  if (options.standard_output_file) {
    out_fd = ::open(options.standard_output_file->c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) throw std::runtime_error("cannot create " + *options.standard_output_file);
  }

  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    // The child: a session of its own with the pseudo-terminal as its controlling terminal
    // and standard streams, signals as a fresh process has them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    if (login_tty(slave) != 0) _exit(126);
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(slave);
  close_fd(in_fd);
  close_fd(out_fd);
  reader_ = std::thread([this] { read_loop(); });
}

PtySession::~PtySession() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (stop_pipe_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
  }
  if (reader_.joinable()) reader_.join();
  close_fd(stop_pipe_[0]);
  close_fd(stop_pipe_[1]);
  close_fd(master_);
}

void PtySession::read_loop() {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::string replies;
    {
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        // EIO: nobody holds the terminal any more.
        eof_ = true;
        ++generation_;
        changed_.notify_all();
        break;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
      // The emulator gets the output up to each query answered here, so that every answer
      // goes back in the order the queries came, its own answers to those queries left out.
      const auto emulate = [&](const char* from, std::size_t count) {
        if (cp437_) {
          // A BBS terminal: every byte outside a control is a glyph, and so is the byte after
          // a NUL.
          std::string utf8;
          for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(from[i]);
            if (after_nul_ || byte >= 0x80) {
              utf8::append(utf8, cp437::glyph[byte]);
            } else if (byte != 0) {
              utf8 += static_cast<char>(byte);
            }
            after_nul_ = !after_nul_ && byte == 0;
          }
          vterm_input_write(emulator_->vt, utf8.data(), utf8.size());
        } else {
          vterm_input_write(emulator_->vt, from, count);
        }
        std::string own;
        char reply[256];
        for (std::size_t r; (r = vterm_output_read(emulator_->vt, reply, sizeof reply)) > 0;) {
          own.append(reply, r);
        }
        Xterm::strip_answers(own);
        replies += own;
      };
      std::size_t fed = 0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        std::string answer;
        if (xterm_->take(buffer[i], answer)) {
          if (xterm_->answered_status_string) {
            // The emulator never sees the query end: libvterm 0.1.4 answers one it does not
            // know with a format that reads a pointer from its length (a crash under
            // AddressSanitizer). CAN cancels the string instead of its ST.
            emulate(buffer + fed, i - fed);
            emulate("\x18", 1);
          } else {
            emulate(buffer + fed, i + 1 - fed);
          }
          fed = i + 1;
          replies += answer;
        }
      }
      emulate(buffer + fed, static_cast<std::size_t>(n) - fed);
      bells_ = emulator_->bells;
      ++generation_;
    }
    changed_.notify_all();
    // The emulator's answers to the program's queries go back as the terminal's input.
    if (!replies.empty()) send(replies);
  }
}

void PtySession::send(std::string_view bytes) {
  static std::mutex write_mutex;
  std::lock_guard lock(write_mutex);
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 50);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::type(std::string_view bytes, std::chrono::milliseconds gap) {
  for (char c : bytes) {
    send(std::string_view(&c, 1));
    std::this_thread::sleep_for(gap);
  }
}

int PtySession::rows() const {
  std::lock_guard lock(mutex_);
  int r = 0;
  int c = 0;
  vterm_get_size(emulator_->vt, &r, &c);
  return r;
}

int PtySession::columns() const {
  std::lock_guard lock(mutex_);
  int r = 0;
  int c = 0;
  vterm_get_size(emulator_->vt, &r, &c);
  return c;
}

std::string PtySession::row_text(int row) const {
  const int width = columns();
  std::lock_guard lock(mutex_);
  std::string text;
  for (int column = 1; column <= width; ++column) {
    const auto cell = emulator_->cell(row, column);
    if (cell.width == 0 && column > 1) continue;  // right half of a wide glyph
    text += utf8_of(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
  }
  return text;
}

std::string PtySession::row_cp437(int row) const {
  const int width = columns();
  std::string text;
  for (int column = 1; column <= width; ++column) {
    text += static_cast<char>(character(row, column));
  }
  return text;
}

std::string PtySession::screen_text() const {
  std::string text;
  const int height = rows();
  for (int row = 1; row <= height; ++row) text += row_text(row) + "\n";
  return text;
}

std::uint8_t PtySession::character(int row, int column) const {
  std::lock_guard lock(mutex_);
  const auto cell = emulator_->cell(row, column);
  if (cell.chars[0] == 0) return ' ';
  return cp437::from_unicode(static_cast<char32_t>(cell.chars[0])).value_or('?');
}

std::uint8_t PtySession::attribute(int row, int column) const {
  std::lock_guard lock(mutex_);
  const auto cell = emulator_->cell(row, column);
  int fg = emulator_->pc_colour(cell.fg, true);
  int bg = emulator_->pc_colour(cell.bg, false);
  if (cell.attrs.reverse) {
    const int swapped = fg & 7;
    fg = bg;
    bg = swapped;
  }
  return static_cast<std::uint8_t>((cell.attrs.blink ? 0x80 : 0) | (bg & 7) << 4 | (fg & 15));
}

PtySession::Cursor PtySession::cursor() const {
  std::lock_guard lock(mutex_);
  VTermPos pos{};
  vterm_state_get_cursorpos(emulator_->state, &pos);
  return {pos.row + 1, pos.col + 1, emulator_->cursor_visible, emulator_->cursor_shape,
          emulator_->cursor_blink};
}

int PtySession::bell_count() const {
  std::lock_guard lock(mutex_);
  return bells_;
}

XtermState PtySession::xterm_state() const {
  std::lock_guard lock(mutex_);
  return xterm_->now;
}

std::vector<std::string> PtySession::not_as_found() const {
  std::lock_guard lock(mutex_);
  return xterm_->differences();
}

bool PtySession::touched_outside_80x25() const {
  std::lock_guard lock(mutex_);
  return emulator_->touched_outside;
}

std::string PtySession::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool PtySession::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = generation_;
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                     std::chrono::milliseconds(20)),
                        [&] { return generation_ != seen; });
  }
}

bool PtySession::wait_for_text(std::string_view utf8, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        const int height = rows();
        for (int row = 1; row <= height; ++row) {
          if (row_text(row).find(utf8) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

bool PtySession::wait_for_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    const std::uint64_t seen = generation_;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const bool changed = changed_.wait_until(lock, std::min(deadline, now + quiet),
                                             [&] { return generation_ != seen; });
    if (!changed && !output_.empty() && std::chrono::steady_clock::now() - now >= quiet) {
      return true;
    }
  }
}

void PtySession::resize(int rows, int columns) {
  {
    std::lock_guard lock(mutex_);
    vterm_set_size(emulator_->vt, rows, columns);
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtySession::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

void PtySession::reap(bool block) {
  if (status_ || pid_ <= 0) return;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_) status_ = status;
    return;
  }
}

std::optional<int> PtySession::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    reap(false);
    if (status_) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What it wrote before it ended is still to be read: wait until the reader has seen the
  // end of the terminal (or a short while, should a grandchild still hold it).
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(1000),
                      [&] { return eof_; });
  return status_;
}

int PtySession::exit_code() const {
  std::lock_guard lock(mutex_);
  if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
  return -1;
}

bool PtySession::running() const {
  auto* self = const_cast<PtySession*>(this);
  self->reap(false);
  return pid_ > 0 && !status_;
}

termios PtySession::current_termios() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

bool same_terminal_mode(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag) {
    return false;
  }
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) return false;
  for (int i : {VINTR, VQUIT, VERASE, VKILL, VEOF, VMIN, VTIME, VSTART, VSTOP, VSUSP}) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

std::string describe_terminal_mode(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
    << " lflag=" << t.c_lflag << std::dec << " VMIN=" << int(t.c_cc[VMIN])
    << " VTIME=" << int(t.c_cc[VTIME]);
  return s.str();
}

}  // namespace talvik
