#include "tools/picture/ansi_interpreter.hpp"

#include <algorithm>
#include <cstring>

#include "console/pc_colour.hpp"

namespace talvik::picture {

namespace {

constexpr std::size_t sauce_size = 128;
constexpr std::size_t max_kept_ignored = 16;
constexpr std::size_t max_sequence = 64;  // longer "sequences" are garbage, not commands
constexpr int max_parameters = 16;

bool is_sauce_at(std::string_view bytes, std::size_t at) {
  return bytes.size() >= at + 7 && bytes.compare(at, 5, "SAUCE") == 0;
}

class Console {
 public:
  explicit Console(AnsiScreen& out) : out_(out) { clear(); }

  void type(std::string_view data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      auto b = static_cast<std::uint8_t>(data[i]);
      if (b == 0x1A) {
        out_.end_mark = true;
        out_.typed = i;
        return;
      }
      if (b == 0x1B) {
        if (i + 1 == data.size()) {
          ignore(data.substr(i));  // cut off: the driver waits for the byte that never comes
          continue;
        }
        if (data[i + 1] == '[') {
          i = sequence(data, i);
          continue;
        }
        ++out_.lone_escapes;
        lone_escapes_.push_back({row_, column_, out_.scrolled});
      }
      if (b == 0 && doorway_ && i + 1 < data.size()) {
        put(static_cast<std::uint8_t>(data[++i]));  // any byte's glyph, a control byte's too
        continue;
      }
      byte(b);
    }
    out_.typed = data.size();
  }

  void finish() {
    out_.row = row_ + 1;
    out_.column = column_ + 1;
    // Where each lone ESC stands now that the typing is over: the rows scrolled since moved it
    // up, maybe off the picture, and a later character may have taken its cell.
    std::vector<bool> counted(out_.cells.size(), false);
    for (const LoneEscape& e : lone_escapes_) {
      const int row = e.row - (out_.scrolled - e.scrolled);
      if (row < 0 || at(row, e.column).ch != 0x1B) continue;
      const auto index = static_cast<std::size_t>(row * 80 + e.column);
      if (counted[index]) continue;
      counted[index] = true;
      if (out_.lone_escapes_shown++ == 0) {
        out_.first_lone_escape_row = row + 1;
        out_.first_lone_escape_column = e.column + 1;
      }
    }
  }

 private:
  std::uint8_t attribute() const {
    int fg = reverse_ ? background_ : foreground_;
    int bg = reverse_ ? foreground_ : background_;
    if (conceal_) fg = bg;
    return static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | (bold_ ? 8 : 0) | fg);
  }

  Cell& at(int row, int column) { return out_.cells[static_cast<std::size_t>(row * 80 + column)]; }

  void clear() {
    for (auto& c : out_.cells) c = Cell{' ', attribute()};
    row_ = 0;
    column_ = 0;
  }

  void erase(int row, int from, int to) {
    for (int c = from; c < to; ++c) at(row, c) = Cell{' ', attribute()};
  }

  void scroll() {
    std::copy(out_.cells.begin() + 80, out_.cells.end(), out_.cells.begin());
    erase(24, 0, 80);
    ++out_.scrolled;
  }

  void line_feed() {
    if (row_ == 24) {
      scroll();
    } else {
      ++row_;
    }
  }

  void put(std::uint8_t b) {
    at(row_, column_) = Cell{b, attribute()};
    if (column_ < 79) {
      ++column_;
    } else if (wrap_) {
      // The driver wraps the moment column 80 is written, not when the next character comes.
      column_ = 0;
      line_feed();
    }
  }

  void byte(std::uint8_t b) {
    switch (b) {
      case 7:  // the bell sounds; the screen does not change
        return;
      case 8:
        if (column_ > 0) --column_;
        return;
      case 9:
        // With the wrap switched off the cursor stays in column 80, and the tab ends there.
        for (int before = column_;; before = column_) {
          put(' ');
          if (column_ % 8 == 0 || column_ == before) break;
        }
        return;
      case 10:
        line_feed();
        return;
      case 13:
        column_ = 0;
        return;
      default:
        put(b);
    }
  }

  static void keep(std::vector<std::string>& list, std::string text) {
    if (list.size() < max_kept_ignored && std::find(list.begin(), list.end(), text) == list.end()) {
      list.push_back(std::move(text));
    }
  }

  static std::string readable(std::string_view sequence) {
    std::string text = "ESC";
    text.append(sequence.substr(1));
    return text;
  }

  void ignore(std::string_view sequence) {
    ++out_.ignored_count;
    keep(out_.ignored, readable(sequence));
  }

  // Acts on the control sequence that starts with ESC [ at `start`; returns the index of its
  // last byte. A sequence cut off by a byte that cannot belong to it is dropped, and that
  // byte is typed as usual.
  std::size_t sequence(std::string_view data, std::size_t start) {
    std::size_t i = start + 2;
    while (i < data.size() && i - start < max_sequence) {
      auto b = static_cast<std::uint8_t>(data[i]);
      if (b >= 0x40 && b <= 0x7E) {
        control(data.substr(start, i - start + 1));
        return i;
      }
      if (b < 0x20 || b > 0x3F) break;
      ++i;
    }
    ignore(data.substr(start, i - start));
    return i - 1;
  }

  void control(std::string_view seq) {
    // seq is ESC [ <parameters and intermediates> <final>
    char final = seq.back();
    std::string_view body = seq.substr(2, seq.size() - 3);
    char marker = 0;
    if (!body.empty() && (body[0] == '=' || body[0] == '?' || body[0] == '>' || body[0] == '<')) {
      marker = body[0];
      body.remove_prefix(1);
    }
    std::array<int, max_parameters> p{};
    int count = 0;
    bool bad = false;
    bool have_digit = false;
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        if (count < max_parameters) p[count] = std::min(p[count] * 10 + (c - '0'), 9999);
        have_digit = true;
      } else if (c == ';') {
        ++count;
        have_digit = false;
      } else {
        bad = true;
      }
    }
    if (have_digit || count > 0 || !body.empty()) ++count;
    count = std::min(count, max_parameters);
    if (bad) return ignore(seq);
    auto arg = [&](int n, int fallback) { return n < count && p[n] != 0 ? p[n] : fallback; };

    if (marker != 0) {
      // Of the mode settings only the line wrap changes what is drawn (ESC[=7h, ESC[=7l, or
      // with ? for =), and doorway mode, which BBS terminals add (ESC[=255h): the byte 0 then
      // makes the byte after it a glyph. The video modes and the rest are ignored.
      if ((final == 'h' || final == 'l') && count == 1 && p[0] == 7 &&
          (marker == '=' || marker == '?')) {
        wrap_ = final == 'h';
      } else if ((final == 'h' || final == 'l') && count == 1 && p[0] == 255 && marker == '=') {
        doorway_ = final == 'h';
      } else {
        ignore(seq);
      }
      return;
    }
    switch (final) {
      case 'H':
      case 'f':
        row_ = std::clamp(arg(0, 1), 1, 25) - 1;
        column_ = std::clamp(arg(1, 1), 1, 80) - 1;
        return;
      case 'A':
        row_ = std::max(0, row_ - arg(0, 1));
        return;
      case 'B':
        row_ = std::min(24, row_ + arg(0, 1));
        return;
      case 'C':
        column_ = std::min(79, column_ + arg(0, 1));
        return;
      case 'D':
        column_ = std::max(0, column_ - arg(0, 1));
        return;
      case '@': {
        // ICH, which BBS terminals add: blanks inserted at the cursor push the rest of the
        // row to the right, the cursor staying.
        const int n = std::min(arg(0, 1), 80 - column_);
        for (int c = 79; c >= column_ + n; --c) at(row_, c) = at(row_, c - n);
        erase(row_, column_, column_ + n);
        return;
      }
      case 's':
        saved_row_ = row_;
        saved_column_ = column_;
        return;
      case 'u':
        row_ = saved_row_;
        column_ = saved_column_;
        return;
      case 'J':
        switch (count == 0 ? 0 : p[0]) {
          case 2:
            clear();
            return;
          case 0:
            erase(row_, column_, 80);
            for (int r = row_ + 1; r < 25; ++r) erase(r, 0, 80);
            return;
          case 1:
            for (int r = 0; r < row_; ++r) erase(r, 0, 80);
            erase(row_, 0, column_ + 1);
            return;
          default:
            return ignore(seq);
        }
      case 'K':
        switch (count == 0 ? 0 : p[0]) {
          case 0:
            return erase(row_, column_, 80);
          case 1:
            return erase(row_, 0, column_ + 1);
          case 2:
            return erase(row_, 0, 80);
          default:
            return ignore(seq);
        }
      case 'm': {
        if (count == 0) count = 1;  // ESC[m is ESC[0m
        std::string skipped;
        int acted = 0;
        for (int n = 0; n < count; ++n) {
          if (rendition(p[n])) {
            ++acted;
          } else {
            skipped += (skipped.empty() ? "" : ", ") + std::to_string(p[n]);
          }
        }
        if (acted == 0) {
          ignore(seq);
        } else if (!skipped.empty()) {
          ++out_.partly_ignored_count;
          keep(out_.partly_ignored, readable(seq) + " (" + skipped + ")");
        }
        return;
      }
      default:
        ignore(seq);
    }
  }

  // Applies one rendition code; false for a code the driver does not know (it skips it and
  // goes on with the next, so ESC[38;5;1m turns blinking on, as on DOS). It knows 0, 1, 4, 5,
  // 7, 8 and the colours 30 to 37 and 40 to 47; nothing ends bold, blinking, reverse or
  // concealed but 0.
  bool rendition(int code) {
    if (code >= 30 && code <= 37) {
      foreground_ = pc_colour::pc_of(code - 30);
    } else if (code >= 40 && code <= 47) {
      background_ = pc_colour::pc_of(code - 40);
    } else {
      switch (code) {
        case 0:
          foreground_ = 7;
          background_ = 0;
          bold_ = blink_ = reverse_ = conceal_ = false;
          break;
        case 1: bold_ = true; break;
        case 4: break;  // underline shows only on a monochrome screen
        case 5: blink_ = true; break;
        case 7: reverse_ = true; break;
        case 8: conceal_ = true; break;
        default: return false;
      }
    }
    return true;
  }

  // Where a lone ESC was typed, and how many rows had scrolled by then.
  struct LoneEscape {
    int row, column, scrolled;
  };

  AnsiScreen& out_;
  std::vector<LoneEscape> lone_escapes_;
  int row_ = 0;
  int column_ = 0;
  int saved_row_ = 0;
  int saved_column_ = 0;
  int foreground_ = 7;
  int background_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  bool conceal_ = false;
  bool wrap_ = true;
  bool doorway_ = false;
};

}  // namespace

AnsiScreen interpret_ansi(std::string_view bytes) {
  AnsiScreen out;
  // A SAUCE record (and the comment block before it) is metadata, even in a file that lacks
  // the Ctrl+Z in front of it.
  if (bytes.size() >= sauce_size && is_sauce_at(bytes, bytes.size() - sauce_size)) {
    out.sauce = true;
    std::size_t data_end = bytes.size() - sauce_size;
    auto comments = static_cast<std::uint8_t>(bytes[bytes.size() - sauce_size + 104]);
    std::size_t block = 5 + 64 * static_cast<std::size_t>(comments);
    if (comments > 0 && data_end >= block && bytes.compare(data_end - block, 5, "COMNT") == 0) {
      data_end -= block;
    }
    bytes = bytes.substr(0, data_end);
  }
  Console console(out);
  console.type(bytes);
  console.finish();
  return out;
}

}  // namespace talvik::picture
