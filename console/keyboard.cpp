// The type-ahead, the requests of the system keys, the line editor and the waits.
//
// Keys reach the type-ahead only through collect(): every operation first takes what the key
// source has (without waiting), so a key pressed while the program was busy is in the type-ahead
// by the time the program looks, as it would be had it been queued the moment it was pressed.
//
// The line editor remembers for every byte of the line the cell it was last written to, rather
// than computing cells from the anchor: the bytes are placed by the screen's character rule, a
// wrap on row 24 scrolls the line up under the editor's feet, and the remembered cells move up
// with it.
#include "console/keyboard.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/error.hpp"

namespace talvik {

std::optional<std::int64_t> tick_limit(std::int32_t seconds) {
  if (seconds <= 0 || seconds >= 131072) return std::nullopt;
  // n / 5 never ends in exactly one half, so adding 2 before dividing rounds to the nearest.
  return std::int64_t{18} * seconds + (seconds + 2) / 5;
}

namespace {

constexpr std::uint8_t key_ctrl_b = 2, key_ctrl_c = 3, key_ctrl_e = 5, key_ctrl_f = 6,
                       key_ctrl_g = 7, key_backspace = 8, key_tab = 9, key_ctrl_j = 10,
                       key_ctrl_k = 11, key_ctrl_l = 12, key_enter = 13, key_ctrl_n = 14,
                       key_ctrl_r = 18, key_ctrl_t = 20, key_ctrl_u = 21, key_escape = 27,
                       key_ctrl_backslash = 28, key_ctrl_bracket = 29, key_ctrl_6 = 30,
                       key_ctrl_minus = 31;

bool is_text_key(KeyEvent key) { return !key.is_special() && is_text_byte(key.code); }

bool is_word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool is_function_key(std::uint8_t scan_code) {
  return (scan_code >= scan::f1 && scan_code <= scan::f10) || scan_code == scan::f11 ||
         scan_code == scan::f12;
}

bool is_press(KeyInput::Kind kind) { return kind != KeyInput::Kind::end_of_input; }

// Floor division, so that a clock before its zero still counts whole ticks downwards.
std::int64_t ticks_at(Time t) {
  const std::int64_t q = t.count() / tick_period.count();
  return (t.count() % tick_period.count() < 0) ? q - 1 : q;
}

struct Spot {
  int row;
  int column;
};

// Shows the cursor in the editor's shape while a key is awaited, and hides it on every way out.
class CursorShown {
 public:
  explicit CursorShown(TextScreen& screen) : screen_(screen) {}
  ~CursorShown() { screen_.set_cursor_shape(CursorShape::hidden); }
  CursorShown(const CursorShown&) = delete;
  CursorShown& operator=(const CursorShown&) = delete;

 private:
  TextScreen& screen_;
};

// One line being edited, and how it stands on the screen.
class LineEditor {
 public:
  enum class Outcome { go_on, enter, break_line };

  LineEditor(TextScreen& screen, Bell& bell) : screen_(screen), bell_(bell) {
    // A row filled to its end by the prompt: the wrap is made now, so that the line starts at
    // column 1 of the next row.
    end_ = {screen_.cursor_row(), screen_.cursor_column()};
    if (end_.column > TextScreen::columns) wrap_at_end();
  }

  const std::string& line() const { return line_; }
  bool insert_mode() const { return insert_; }

  // The cell of the editing position.
  Spot cursor_cell() const { return pos_ < spots_.size() ? spots_[pos_] : end_; }

  // Puts a group of characters into the line at the editing position, or refuses it whole
  // with the bell when the line would grow past its limit.
  void put_group(std::string_view group) {
    const std::size_t n = group.size();
    if (n == 0) return;
    const std::size_t new_length = insert_ ? line_.size() + n : std::max(line_.size(), pos_ + n);
    if (new_length > Keyboard::max_line) {
      bell_.ring();
      return;
    }
    const std::size_t from = pos_;
    if (insert_) {
      line_.insert(pos_, group);
    } else {
      line_.replace(pos_, std::min(n, line_.size() - pos_), group);
    }
    pos_ += n;
    redraw(from);
  }

  Outcome act(KeyEvent key) {
    if (key.is_special()) return act_special(key.scan);
    switch (key.code) {
      case key_enter: return Outcome::enter;
      case key_ctrl_c: return Outcome::break_line;
      case key_backspace: backspace(); break;
      case key_ctrl_bracket: insert_ = false; left(); break;
      case key_ctrl_backslash: insert_ = false; right(); break;
      case key_ctrl_k: insert_ = false; move_to(0); break;
      case key_ctrl_n: insert_ = false; move_to(line_.size()); break;
      case key_ctrl_b: insert_ = false; word_left(); break;
      case key_ctrl_f: insert_ = false; word_right(); break;
      case key_ctrl_e: insert_ = false; delete_to_end(); break;
      case key_escape:
      case key_ctrl_u: insert_ = false; delete_line(); break;
      case key_ctrl_r: insert_ = !insert_; break;
      case key_tab: put_group(std::string(8 - pos_ % 8, ' ')); break;
      case key_ctrl_j: insert_ = false; break;
      case key_ctrl_t: screen_.show_label_line(!screen_.label_line_shown()); break;
      case key_ctrl_g:
      case key_ctrl_l:
      case key_ctrl_6:
      case key_ctrl_minus: bell_.ring(); break;
      default: break;  // text keys come through put_group, never here
    }
    return Outcome::go_on;
  }

 private:
  Outcome act_special(std::uint8_t scan_code) {
    switch (scan_code) {
      case scan::del: delete_at_position(); break;
      case scan::left: insert_ = false; left(); break;
      case scan::right: insert_ = false; right(); break;
      case scan::home: insert_ = false; move_to(0); break;
      case scan::end: insert_ = false; move_to(line_.size()); break;
      case scan::ctrl_left: insert_ = false; word_left(); break;
      case scan::ctrl_right: insert_ = false; word_right(); break;
      case scan::ctrl_end: insert_ = false; delete_to_end(); break;
      case scan::insert: insert_ = !insert_; break;
      default:
        if (is_function_key(scan_code) || !is_known_special_key(scan_code)) break;
        bell_.ring();
        break;
    }
    return Outcome::go_on;
  }

  void backspace() {
    if (pos_ > 0) {
      --pos_;
    } else if (line_.empty()) {
      return;
    }
    line_.erase(pos_, 1);
    redraw(pos_);
  }

  void delete_at_position() {
    if (pos_ >= line_.size()) return;
    line_.erase(pos_, 1);
    redraw(pos_);
  }

  void left() {
    if (pos_ > 0) move_to(pos_ - 1);
  }

  void right() {
    if (pos_ < line_.size()) {
      move_to(pos_ + 1);
    } else {
      put_group(" ");
    }
  }

  void word_left() {
    std::size_t p = pos_;
    while (p > 0 && !is_word_byte(line_[p - 1])) --p;
    while (p > 0 && is_word_byte(line_[p - 1])) --p;
    move_to(p);
  }

  void word_right() {
    std::size_t p = pos_;
    while (p < line_.size() && is_word_byte(line_[p])) ++p;
    while (p < line_.size() && !is_word_byte(line_[p])) ++p;
    move_to(p);
  }

  void delete_to_end() {
    if (pos_ >= line_.size()) return;
    line_.erase(pos_);
    redraw(pos_);
  }

  void delete_line() {
    line_.clear();
    pos_ = 0;
    redraw(0);
  }

  void move_to(std::size_t p) {
    pos_ = p;
    place_cursor();
  }

  // Writes the line again from position `from` on, blanks the cells it no longer covers, and
  // puts the cursor back at the editing position.
  void redraw(std::size_t from) {
    const Spot start = from < spots_.size() ? spots_[from] : end_;
    std::vector<Spot> uncovered;
    if (spots_.size() > line_.size()) {
      uncovered.assign(spots_.begin() + static_cast<std::ptrdiff_t>(line_.size()), spots_.end());
    }
    spots_.resize(std::min(from, spots_.size()));
    screen_.set_cursor(start.row, start.column);
    for (std::size_t i = from; i < line_.size(); ++i) {
      spots_.push_back(put(static_cast<std::uint8_t>(line_[i]), uncovered));
    }
    end_ = {screen_.cursor_row(), screen_.cursor_column()};
    const Cell blank{' ', screen_.attribute()};
    for (const Spot& s : uncovered) screen_.set_cell(s.row, s.column, blank);
    place_cursor();
  }

  void place_cursor() {
    if (pos_ >= line_.size() && end_.column > TextScreen::columns) wrap_at_end();
    const Spot s = cursor_cell();
    screen_.set_cursor(s.row, s.column);
  }

  // The line ends exactly at column 80: the wrap is made at once, with a blank in column 1 of
  // the next row, where the cursor then stands.
  void wrap_at_end() {
    std::vector<Spot> none;
    screen_.set_cursor(end_.row, end_.column);
    end_ = put(' ', none);
    screen_.set_cursor(end_.row, end_.column);
  }

  // Places one byte by the character rule and returns the cell it went to. When the wrap
  // scrolls the scrolling area, every remembered cell in it moves up one row with it.
  Spot put(std::uint8_t b, std::vector<Spot>& also_moving) {
    const int row = screen_.cursor_row();
    Spot landing{row, screen_.cursor_column()};
    if (landing.column > TextScreen::columns) {
      if (row >= TextScreen::scroll_rows) {
        scrolled(spots_);
        scrolled(also_moving);
        landing = {TextScreen::scroll_rows, 1};
      } else {
        landing = {row + 1, 1};
      }
    }
    screen_.put_char(b);
    return landing;
  }

  static void scrolled(std::vector<Spot>& spots) {
    for (Spot& s : spots) {
      // A cell scrolled off the top can no longer be reached; keeping it on row 1 keeps every
      // later cursor move on the screen (a line of 255 bytes never gets there).
      if (s.row <= TextScreen::scroll_rows) s.row = std::max(1, s.row - 1);
    }
  }

  TextScreen& screen_;
  Bell& bell_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  std::vector<Spot> spots_;  // the cell of every byte of the line, as last written
  Spot end_{1, 1};           // where the cursor stands after the line's last byte
};

}  // namespace

Keyboard::Keyboard(TextScreen& screen, KeySource& source, Clock& clock, Bell& bell,
                   Printer& printer)
    : screen_(screen), source_(source), clock_(clock), bell_(bell), printer_(printer) {}

bool Keyboard::collect(std::optional<Time> deadline, bool pacing) {
  arrivals_.clear();
  if (pacing && deadline) {
    source_.pace(*deadline, arrivals_);
  } else {
    source_.wait_for_input(deadline, arrivals_);
  }
  // Bytes of redirected standard input are keys for poll_key and read_line, but nobody pressed
  // them: only the keyboard's own presses (reported as press_only then) end a wait.
  const bool from_file = source_.input_redirected();
  bool pressed = false;
  for (const KeyInput& input : arrivals_) {
    if (!(from_file && input.kind == KeyInput::Kind::key)) {
      pressed = pressed || is_press(input.kind);
    }
    queue(input);
  }
  arrivals_.clear();
  return pressed;
}

void Keyboard::queue(const KeyInput& input) {
  switch (input.kind) {
    case KeyInput::Kind::key:
      if (pausing_ && !(input.key.is_special() && input.key.scan == scan::insert)) {
        pausing_ = false;  // the key that ends a pause is not typed
        return;
      }
      type_ahead_.push_back(input.key);
      if (input.key.is_special() && input.key.scan == scan::ctrl_prtsc) {
        echo_switch_pending_ = true;
      }
      return;
    case KeyInput::Kind::press_only:
      return;
    case KeyInput::Kind::break_request:
      break_pending_ = true;
      pausing_ = false;
      return;
    case KeyInput::Kind::pause_request:
      pause_pending_ = true;
      return;
    case KeyInput::Kind::end_of_input:
      input_ended_ = true;
      pausing_ = false;
      return;
    case KeyInput::Kind::unusable_char:
      // As for a key the line editor refuses: the bell, and the line stays as it was.
      bell_.ring();
      return;
  }
}

void Keyboard::discard_type_ahead() {
  collect(clock_.now());
  type_ahead_.clear();
}

std::string Keyboard::poll_key() {
  const Time frame = source_.frame();
  // A loop that is ahead of its frame goes straight to the wait for the next one: that wait
  // takes whatever has arrived at once, so a look before it would only cost a second poll.
  const bool ahead = type_ahead_.empty() && empty_poll_ && !source_.input_redirected() &&
                     clock_.now() < *empty_poll_ + frame;
  if (!ahead) collect(clock_.now());
  if (source_.input_redirected()) {
    while (type_ahead_.empty()) {
      if (input_ended_) throw EndOfInput{};
      collect(std::nullopt);
    }
  }
  if (type_ahead_.empty() && empty_poll_) {
    const Time next = *empty_poll_ + frame;
    if (ahead || clock_.now() < next) collect(next, true);
    if (type_ahead_.empty()) {
      // The passes keep to the schedule of the frames as long as the loop keeps up with it;
      // a request or a press that ends the wait early leaves the schedule as it is.
      const Time now = clock_.now();
      if (now >= next) empty_poll_ = now - next < frame ? next : now;
      return {};
    }
  }
  if (type_ahead_.empty()) {
    empty_poll_ = clock_.now();
    return {};
  }
  empty_poll_.reset();
  const KeyEvent key = type_ahead_.front();
  type_ahead_.pop_front();
  if (key.is_special() && !is_known_special_key(key.scan)) return {};
  return key.text();
}

void Keyboard::beep() { bell_.ring(); }

void Keyboard::sleep_or_key(std::int32_t seconds) {
  // Keys typed before the call are already in the type-ahead: they do not end the wait.
  collect(clock_.now());
  const std::optional<std::int64_t> limit = tick_limit(seconds);
  if (!limit && !source_.has_keyboard()) return;
  std::optional<Time> deadline;
  if (limit) deadline = (ticks_at(clock_.now()) + *limit) * tick_period;
  for (;;) {
    if (collect(deadline)) return;
    if (deadline && clock_.now() >= *deadline) return;
    // Nothing can end an endless wait once the input is gone.
    if (!deadline && input_ended_) return;
  }
}

void Keyboard::pause() {
  pausing_ = true;
  while (pausing_ && !input_ended_) collect(std::nullopt);
  pausing_ = false;
}

std::optional<KeyEvent> Keyboard::next_line_key(std::source_location where) {
  for (;;) {
    if (!type_ahead_.empty()) {
      const KeyEvent key = type_ahead_.front();
      type_ahead_.pop_front();
      return key;
    }
    // The type-ahead is empty: the operator has caught up, and the requests act now.
    if (echo_switch_pending_) {
      echo_switch_pending_ = false;
      screen_.set_printer_echo(screen_.printer_echo() ? nullptr : &printer_);
    }
    if (break_pending_) {
      break_pending_ = false;
      return std::nullopt;
    }
    if (pause_pending_) {
      pause_pending_ = false;
      pause();
      continue;
    }
    if (input_ended_) fail(error::input_past_end, where);
    collect(std::nullopt);
  }
}

void Keyboard::read_line(std::string_view prompt, std::string& destination, bool line_end,
                         std::source_location where) {
  CursorShown cursor(screen_);
  for (char c : prompt) screen_.write_byte(static_cast<std::uint8_t>(c));

  LineEditor editor(screen_, bell_);
  std::string group;
  const auto put_group = [&] {
    editor.put_group(group);
    group.clear();
  };
  for (;;) {
    collect(clock_.now());
    if (!group.empty() && type_ahead_.empty()) put_group();

    const Spot at = editor.cursor_cell();
    screen_.set_cursor(at.row, at.column);
    screen_.set_cursor_shape(editor.insert_mode() ? CursorShape::half_block
                                                  : CursorShape::underline);
    const std::optional<KeyEvent> key = next_line_key(where);
    screen_.set_cursor_shape(CursorShape::hidden);

    // No key: a Ctrl+Break was pending when the type-ahead ran empty.
    LineEditor::Outcome outcome = LineEditor::Outcome::break_line;
    if (key) {
      if (is_text_key(*key)) {
        if (group.size() == max_group) put_group();
        group.push_back(static_cast<char>(key->code));
        continue;
      }
      if (!group.empty()) put_group();
      outcome = editor.act(*key);
    }

    if (outcome == LineEditor::Outcome::break_line) {
      // The keys typed after the Break are not for this program any more; "*Break*" is
      // written where the cursor is left, at the editing position.
      discard_type_ahead();
      break_pending_ = false;
      const Spot s = editor.cursor_cell();
      screen_.set_cursor(s.row, s.column);
      throw BreakRequested{};
    }
    if (outcome == LineEditor::Outcome::enter) {
      const Spot s = editor.cursor_cell();
      screen_.set_cursor(s.row, s.column);
      if (screen_.printer_echo()) {
        try {
          printer_.write(editor.line());
          if (line_end) printer_.write("\r\n");
        } catch (const ConsoleError& e) {
          fail(e.number(), where);
        }
      }
      if (line_end) screen_.line_end();
      destination = editor.line();
      return;
    }
  }
}

}  // namespace talvik
