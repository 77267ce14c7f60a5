// Random keys through Keyboard::read_line on a screen full of a pattern, the cursor placed where
// the input says (rows 1 to 20, so that no line of 255 bytes scrolls the screen), over
// the scripted key source and the fake clock of the tests.
//
// A small model of the editor runs beside it, written from the key table of the line editor
// (character groups, their refusal at 255 bytes, the editing keys, the bell, the requests
// carried out when the type-ahead runs empty). The line the editor stores, the rings of the
// bell, the printer echo and the label line must be the model's. Besides: the cells before
// the anchor keep the pattern (the prompt aside), the line stands from the anchor in the current
// colours, the cells behind it hold the pattern or blanks, and the cursor stays on the line.
//
// Input: a few bytes of set-up (row, column, colours, prompt, flags), then the keys: a byte 0
// is followed by a scan code (0: a press of Shift alone), 3 is a gap in time (the keys before
// and after it arrive apart), 13 is a Ctrl+NumLock pause; every other byte is that character
// key. Enter ends the script.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/error.hpp"
#include "console/key_event.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "fuzz_check.hpp"
#include "support/fake_devices.hpp"

namespace {

using talvik::Cell;
using talvik::KeyEvent;
using talvik::KeyInput;
using talvik::TextScreen;
using talvik::Time;
using talvik::fuzz::check;
namespace scan = talvik::scan;

constexpr int columns = TextScreen::columns;

struct Batch {
  Time at;
  std::vector<KeyInput> inputs;
};

bool is_word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool is_group_character(std::uint8_t c) {
  switch (c) {
    case 1: case 4: case 15: case 16: case 17: case 19: case 22: case 23: case 24: case 25:
    case 26:
      return true;
    default:
      return c >= 32;
  }
}

// The editor as the key table describes it, fed the same batches of arrivals.
class Model {
 public:
  explicit Model(const std::vector<Batch>& batches, bool echo, bool labels)
      : batches_(batches), echo_(echo), labels_(labels) {}

  // Runs to Enter; false when the script ran out first.
  bool run() {
    for (;;) {
      deliver_due();
      if (!group_.empty() && type_ahead_.empty()) put_group();
      KeyEvent key;
      if (!next_key(key)) return false;
      if (!key.is_special() && is_group_character(key.code)) {
        if (group_.size() == 16) put_group();
        group_.push_back(static_cast<char>(key.code));
        continue;
      }
      if (!group_.empty()) put_group();
      if (act(key)) return true;
    }
  }

  const std::string& line() const { return line_; }
  int bells() const { return bells_; }
  bool echo() const { return echo_; }
  bool labels() const { return labels_; }

 private:
  void deliver(const Batch& b) {
    now_ = b.at;
    for (const KeyInput& in : b.inputs) {
      if (in.kind == KeyInput::Kind::pause_request) {
        pause_pending_ = true;
      } else if (in.kind == KeyInput::Kind::key) {
        if (pausing_ && !(in.key.is_special() && in.key.scan == scan::insert)) {
          pausing_ = false;
          continue;
        }
        type_ahead_.push_back(in.key);
        if (in.key.is_special() && in.key.scan == scan::ctrl_prtsc) echo_switch_ = true;
      }
    }
  }
  void deliver_due() {
    while (next_ < batches_.size() && batches_[next_].at <= now_) deliver(batches_[next_++]);
  }
  bool wait() {
    if (next_ == batches_.size()) return false;
    deliver(batches_[next_++]);
    deliver_due();
    return true;
  }
  bool next_key(KeyEvent& key) {
    for (;;) {
      if (!type_ahead_.empty()) {
        key = type_ahead_.front();
        type_ahead_.pop_front();
        return true;
      }
      if (echo_switch_) {
        echo_switch_ = false;
        echo_ = !echo_;
      }
      if (pause_pending_) {
        pause_pending_ = false;
        pausing_ = true;
        while (pausing_) {
          if (!wait()) return false;
        }
        continue;
      }
      if (!wait()) return false;
    }
  }

  void put(const std::string& group) {
    std::string grown = line_;
    if (insert_) {
      grown.insert(pos_, group);
    } else {
      grown.replace(pos_, std::min(group.size(), grown.size() - pos_), group);
    }
    if (grown.size() > 255) {
      ++bells_;
      return;
    }
    line_ = grown;
    pos_ += group.size();
  }
  void put_group() {
    put(group_);
    group_.clear();
  }

  // Acts on a key that is not a typed character; true on Enter.
  bool act(KeyEvent key) {
    const std::uint8_t code = key.code, s = key.scan;
    const bool special = key.is_special();
    auto is = [&](std::uint8_t c, std::uint8_t sc) {
      return special ? (sc != 0 && s == sc) : (c != 0 && code == c);
    };
    if (!special && code == 13) return true;
    if (!special && code == 8) {
      if (pos_ > 0) {
        line_.erase(--pos_, 1);
      } else if (!line_.empty()) {
        line_.erase(0, 1);
      }
    } else if (is(0, scan::del)) {
      if (pos_ < line_.size()) line_.erase(pos_, 1);
    } else if (is(29, scan::left)) {
      insert_ = false;
      if (pos_ > 0) --pos_;
    } else if (is(28, scan::right)) {
      insert_ = false;
      if (pos_ < line_.size()) {
        ++pos_;
      } else {
        put(" ");
      }
    } else if (is(11, scan::home)) {
      insert_ = false;
      pos_ = 0;
    } else if (is(14, scan::end)) {
      insert_ = false;
      pos_ = line_.size();
    } else if (is(2, scan::ctrl_left)) {
      insert_ = false;
      while (pos_ > 0 && !is_word_byte(static_cast<unsigned char>(line_[pos_ - 1]))) --pos_;
      while (pos_ > 0 && is_word_byte(static_cast<unsigned char>(line_[pos_ - 1]))) --pos_;
    } else if (is(6, scan::ctrl_right)) {
      insert_ = false;
      while (pos_ < line_.size() && is_word_byte(static_cast<unsigned char>(line_[pos_]))) ++pos_;
      while (pos_ < line_.size() && !is_word_byte(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    } else if (is(5, scan::ctrl_end)) {
      insert_ = false;
      line_.resize(pos_);
    } else if (!special && (code == 27 || code == 21)) {
      insert_ = false;
      line_.clear();
      pos_ = 0;
    } else if (is(18, scan::insert)) {
      insert_ = !insert_;
    } else if (!special && code == 9) {
      put(std::string(8 - pos_ % 8, ' '));
    } else if (!special && code == 10) {
      insert_ = false;
    } else if (!special && code == 20) {
      labels_ = !labels_;
    } else if (special && ((s >= 59 && s <= 68) || s == 133 || s == 134)) {
      // function keys: nothing
    } else if (special && !talvik::is_known_special_key(s)) {
      // a key the PC does not have: nothing
    } else {
      ++bells_;  // 7, 12, 30, 31 and every other special key of the PC
    }
    return false;
  }

  const std::vector<Batch>& batches_;
  std::size_t next_ = 0;
  Time now_{0};
  std::deque<KeyEvent> type_ahead_;
  bool pause_pending_ = false;
  bool pausing_ = false;
  bool echo_switch_ = false;
  bool echo_;
  bool labels_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  std::string group_;
  int bells_ = 0;
};

Cell pattern_cell(int index) {
  return Cell{static_cast<std::uint8_t>(index * 7 + 0x21), static_cast<std::uint8_t>(index * 3)};
}

int linear(int row, int column) { return (row - 1) * columns + (column - 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvik::fuzz::Reader in(data, size);
  const std::uint8_t row_byte = in.byte();
  const int start_column = 1 + in.below(81);
  const int foreground = in.below(32);
  const int background = in.below(16);
  const std::uint8_t flags = in.byte();
  const bool line_end = flags & 1;
  // A line end after a line that reaches row 24 would scroll: then the line starts by row 19.
  const int start_row = 1 + row_byte % (line_end ? 19 : 20);
  const bool echo_at_start = flags & 2;
  const bool labels_at_start = flags & 4;
  std::string prompt;
  for (int n = (flags >> 3) % 12; n > 0; --n) {
    prompt.push_back(static_cast<char>(32 + in.byte() % 224));  // no control codes
  }

  // The script: batches of arrivals, a new one after each gap.
  std::vector<Batch> batches(1, Batch{Time{0}, {}});
  int pauses = 0;
  while (!in.empty()) {
    const std::uint8_t b = in.byte();
    std::vector<KeyInput>& inputs = batches.back().inputs;
    if (b == 0) {
      const std::uint8_t s = in.byte();
      inputs.push_back(s == 0 ? KeyInput::of(KeyInput::Kind::press_only)
                              : KeyInput::of(KeyEvent::special(s)));
    } else if (b == 3) {
      batches.push_back(Batch{batches.back().at + std::chrono::milliseconds(1), {}});
    } else if (b == 13) {
      inputs.push_back(KeyInput::of(KeyInput::Kind::pause_request));
      ++pauses;
    } else {
      inputs.push_back(KeyInput::of(KeyEvent::character(b)));
    }
  }
  // Enough Enters, each on its own, to end every pause and then the line.
  for (int i = 0; i <= pauses; ++i) {
    batches.push_back(Batch{batches.back().at + std::chrono::milliseconds(1),
                            {KeyInput::of(KeyEvent::character(13))}});
  }

  talvik::FakeClock clock;
  talvik::ScriptedKeySource source(clock);
  for (const Batch& b : batches) {
    for (const KeyInput& k : b.inputs) source.add(k, b.at);
  }
  talvik::RecordingBell bell;
  talvik::RecordingPrinter printer;
  TextScreen screen;
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= columns; ++c) screen.set_cell(r, c, pattern_cell(linear(r, c)));
  }
  screen.set_color(foreground, background);
  if (labels_at_start) screen.show_label_line(true);
  if (echo_at_start) screen.set_printer_echo(&printer);
  screen.set_cursor(start_row, start_column);
  const std::uint8_t attr = screen.attribute();
  talvik::Keyboard keyboard(screen, source, clock, bell, printer);

  // Where the prompt lands and where the line starts.
  const int start = linear(start_row, start_column);
  const int anchor = start + static_cast<int>(prompt.size());
  std::vector<Cell> before(static_cast<std::size_t>(anchor));
  for (int i = 0; i < anchor; ++i) {
    before[static_cast<std::size_t>(i)] =
        i < start ? pattern_cell(i)
                  : Cell{static_cast<std::uint8_t>(prompt[static_cast<std::size_t>(i - start)]),
                         attr};
  }
  auto cell_at = [&](int i) -> const Cell& { return screen.cell(i / columns + 1, i % columns + 1); };

  bool prompt_written = false;
  source.set_on_wait([&] {
    // The first wait comes after the prompt is on the screen.
    prompt_written = true;
    check(std::equal(before.begin(), before.end(), &screen.cell(1, 1)),
          "a cell before the line changed");
    const int at = linear(screen.cursor_row(), screen.cursor_column());
    check(screen.cursor_column() <= columns, "the cursor waits in column 81");
    check(at >= anchor && at <= anchor + 255, "the cursor left the line");
  });

  std::string destination = "unchanged";
  try {
    keyboard.read_line(prompt, destination, line_end);
  } catch (const talvik::ScriptExhausted&) {
    check(false, "read_line waited past the last Enter");
  } catch (const talvik::BreakRequested&) {
    check(false, "a Break without a break key");
  } catch (const talvik::ConsoleError&) {
    check(false, "read_line failed");
  }
  check(prompt_written, "read_line took no key");

  Model model(batches, echo_at_start, labels_at_start);
  check(model.run(), "the model ran out of keys");
  check(destination.size() <= 255, "a line longer than 255 bytes");
  check(destination == model.line(), "the line differs from the model's");
  check(bell.rings() == model.bells(), "the bell rang a different number of times");
  check(screen.printer_echo() == model.echo(), "the printer echo switched otherwise");
  check(screen.label_line_shown() == model.labels(), "the label line switched otherwise");
  if (screen.printer_echo()) {
    check(printer.bytes() == destination + (line_end ? "\r\n" : ""),
          "the printer did not get the finished line");
  } else {
    check(printer.bytes().empty(), "the printer got bytes with the echo off");
  }

  const int length = static_cast<int>(destination.size());
  for (int i = 0; i < anchor; ++i) {
    check(cell_at(i) == before[static_cast<std::size_t>(i)], "a cell before the line changed");
  }
  for (int i = 0; i < length; ++i) {
    check(cell_at(anchor + i) ==
              Cell{static_cast<std::uint8_t>(destination[static_cast<std::size_t>(i)]), attr},
          "the line is not shown from the anchor in the current colours");
  }
  for (int i = anchor + length; i < TextScreen::scroll_rows * columns; ++i) {
    check(cell_at(i) == pattern_cell(i) || cell_at(i) == Cell{' ', attr},
          "a cell behind the line holds neither the picture nor a blank");
  }
  const int at = linear(screen.cursor_row(), screen.cursor_column());
  if (line_end) {
    check(screen.cursor_column() == 1, "no line end after the line");
  } else {
    check(screen.cursor_column() <= columns, "the cursor left in column 81");
    check(at >= anchor && at <= anchor + length, "the cursor left off the line");
  }
  check(screen.cursor_shape() == talvik::CursorShape::hidden, "the cursor left shown");
  return 0;
}
