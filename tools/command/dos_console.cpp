#include "tools/command/dos_console.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"

namespace talvik::command {

namespace {

constexpr int columns = 80;
constexpr int tab_width = 8;
constexpr std::size_t longest_sequence = 64;

// The parameters of a control sequence: numbers separated by ';', an empty one being 0.
std::vector<int> numbers_of(std::string_view params) {
  std::vector<int> out;
  while (true) {
    std::size_t semicolon = params.find(';');
    std::string_view part = params.substr(0, semicolon);
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) value = 0;
    out.push_back(value);
    if (semicolon == std::string_view::npos) break;
    params.remove_prefix(semicolon + 1);
  }
  return out;
}

int first_or(std::string_view params, int fallback) {
  int value = numbers_of(params).front();
  return value == 0 ? fallback : value;
}

class Translator {
 public:
  explicit Translator(int start_column) : column_(std::clamp(start_column, 1, columns)) {}

  // The terminal bytes for the next piece of the file. A sequence cut off by the end of the
  // piece waits for the next one; after the last piece it is dropped.
  std::string feed(std::string_view piece, bool last) {
    std::string joined;
    std::string_view bytes = piece;
    if (!held_.empty()) {
      joined = std::move(held_);
      held_.clear();
      joined.append(piece);
      bytes = joined;
    }
    out_.clear();
    out_.reserve(bytes.size() * 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        const std::size_t next = escape(bytes, i, last);
        if (next == std::string_view::npos) {
          hold(bytes.substr(i));
          break;
        }
        i = next;
        continue;
      }
      text(b);
      ++i;
    }
    return std::move(out_);
  }

 private:
  // One byte that is not the start of an escape sequence.
  void text(unsigned char b) {
    const bool after_cr = last_was_cr_;
    last_was_cr_ = false;
    switch (b) {
      case 0x07:
        out_ += '\a';
        return;
      case 0x08:
        out_ += '\b';
        column_ = std::max(1, column_ - 1);
        return;
      case 0x09:
        // Spaces up to the next multiple of eight, each written as any other character.
        // With the wrap switched off the cursor stays in column 80, and the tab ends there.
        for (int before = column_;; before = column_) {
          put(' ');
          if ((column_ - 1) % tab_width == 0 || column_ == before) break;
        }
        return;
      case 0x0A:
        // Down only. After a CR the plain LF says the same, also through a terminal that adds
        // a CR to every LF; alone it is IND (ESC D), which never returns the carriage.
        out_ += after_cr ? "\n" : "\x1b" "D";
        return;
      case 0x0D:
        out_ += '\r';
        column_ = 1;
        last_was_cr_ = true;
        return;
      default:
        put(cp437::glyph[b]);
        return;
    }
  }

  // A character goes to the cursor's cell; in column 80 the cursor goes on to the next row at
  // once (scrolling on the last row), where a VT terminal would wait for the next character.
  void put(char32_t glyph) {
    utf8::append(out_, glyph);
    if (column_ < columns) {
      ++column_;
    } else if (wrap_) {
      out_ += "\r\n";
      column_ = 1;
    }
  }

  // Handles the escape sequence at `start`; returns the index behind it, or npos when the bytes
  // end inside it and more are to come.
  std::size_t escape(std::string_view bytes, std::size_t start, bool last) {
    constexpr std::size_t more = std::string_view::npos;
    last_was_cr_ = false;
    if (start + 1 >= bytes.size()) return last ? bytes.size() : more;  // cut off: dropped
    if (bytes[start + 1] != '[') {
      // The console driver knows only ESC [; a lone ESC is its glyph, and the byte behind it
      // is text again.
      put(cp437::glyph[0x1B]);
      return start + 1;
    }
    std::size_t i = start + 2;
    const std::size_t params_start = i;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= bytes.size()) return last ? bytes.size() : more;  // cut off: dropped
    const auto final_byte = static_cast<unsigned char>(bytes[i]);
    if (final_byte < 0x40 || final_byte > 0x7E) {
      // Not a sequence after all: what was gathered is dropped, the byte is text again.
      return i;
    }
    if (i - start > longest_sequence) return i + 1;  // no console sequence is this long
    const std::string_view whole = bytes.substr(start, i + 1 - start);
    const std::string_view params = bytes.substr(params_start, params_end - params_start);
    const bool plain = params_end == i;  // no intermediate bytes
    sequence(whole, params, plain ? static_cast<char>(final_byte) : '\0');
    return i + 1;
  }

  void sequence(std::string_view whole, std::string_view params, char final_byte) {
    const char mark = params.empty() ? '\0' : params.front();
    if (mark == '=' || mark == '?') {
      private_mode(whole, params.substr(1), final_byte);
      return;
    }
    if (mark >= 0x3C && mark <= 0x3F) {  // other private forms: not the console's
      out_ += whole;
      return;
    }
    switch (final_byte) {
      case 'm':
        select_graphic_rendition(params);
        return;
      case 'J':
        out_ += whole;
        // The console's erase of the display also homes the cursor.
        if (numbers_of(params).front() == 2) {
          out_ += "\x1b[H";
          column_ = 1;
        }
        return;
      case 's':
        // SCP, save cursor position: DECSC (ESC 7) is the VT form, and the one every VT
        // terminal knows.
        out_ += "\x1b" "7";
        saved_column_ = column_;
        return;
      case 'u':
        // RCP, restore cursor position. DECRC (ESC 8) restores the colours of the save too,
        // and without a save whatever pen the terminal starts with (libvterm's is black on
        // black); the console keeps the present ones, so they are sent again.
        out_ += "\x1b" "8";
        if (colours_sent_ || !saved_column_) send_colours();
        column_ = saved_column_.value_or(1);
        return;
      case 'H':
      case 'f': {
        out_ += whole;
        std::vector<int> n = numbers_of(params);
        column_ = std::clamp(n.size() > 1 && n[1] > 0 ? n[1] : 1, 1, columns);
        return;
      }
      case 'C':
        out_ += whole;
        column_ = std::min(columns, column_ + first_or(params, 1));
        return;
      case 'D':
        out_ += whole;
        column_ = std::max(1, column_ - first_or(params, 1));
        return;
      case 'G':
        out_ += whole;
        column_ = std::clamp(first_or(params, 1), 1, columns);
        return;
      default:
        out_ += whole;
        return;
    }
  }

  // ESC[=7h / ESC[=7l switch the wrap at column 80 (ESC[?7h and ESC[?7l are the VT form); the
  // other ESC[=...h are video modes, which a terminal does not have.
  void private_mode(std::string_view whole, std::string_view params, char final_byte) {
    if ((final_byte == 'h' || final_byte == 'l') && numbers_of(params).front() == 7) {
      wrap_ = final_byte == 'h';
      out_ += wrap_ ? "\x1b[?7h" : "\x1b[?7l";
      return;
    }
    if (whole[2] == '?') out_ += whole;
  }

  // SGR, select graphic rendition, as the console keeps it: 0 white on black, 1 bright
  // foreground, 5 blink, 7 reverse, 8 concealed, 30-37 and 40-47 the colours, 4 (underline)
  // nothing on a colour screen; the rest (22, 25, 39 and the like too) is ignored. The result is sent as explicit colours (90-97 for the bright ones), so that no
  // terminal's idea of bold or of its default colours comes in.
  void select_graphic_rendition(std::string_view params) {
    for (int p : numbers_of(params)) {
      if (p == 0) {
        foreground_ = 7;
        background_ = 0;
        bright_ = blink_ = reverse_ = concealed_ = false;
      } else if (p == 1) {
        bright_ = true;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 8) {
        concealed_ = true;
      } else if (p >= 30 && p <= 37) {
        foreground_ = p - 30;
      } else if (p >= 40 && p <= 47) {
        background_ = p - 40;
      }
    }
    send_colours();
  }

  void send_colours() {
    int fg = reverse_ ? background_ : foreground_;
    const int bg = reverse_ ? foreground_ : background_;
    bool bright = bright_;
    if (concealed_) {
      fg = bg;
      bright = false;
    }
    out_ += "\x1b[0;";
    out_ += std::to_string((bright ? 90 : 30) + fg);
    out_ += ';';
    out_ += std::to_string(40 + bg);
    if (blink_) out_ += ";5";
    out_ += 'm';
    colours_sent_ = true;
  }

  // The start of a sequence that the piece ended in. One longer than any the console knows is
  // dropped whatever follows, so only that, and whether it had come to its intermediate bytes,
  // is kept of it: the bytes held stay few however long it runs.
  void hold(std::string_view rest) {
    if (rest.size() <= longest_sequence + 2) {
      held_ = rest;
      return;
    }
    std::size_t i = 2;
    while (i < rest.size() && rest[i] >= 0x30 && rest[i] <= 0x3F) ++i;
    held_ = "\x1b[" + std::string(longest_sequence + 1, '0') + (i < rest.size() ? " " : "");
  }

  std::string out_;
  std::string held_;
  int column_;
  std::optional<int> saved_column_;
  bool wrap_ = true;
  bool last_was_cr_ = false;
  // The colours in ANSI order (0 black, 1 red, ... 7 white).
  int foreground_ = 7;
  int background_ = 0;
  bool bright_ = false, blink_ = false, reverse_ = false, concealed_ = false;
  bool colours_sent_ = false;
};

}  // namespace

std::string_view before_end_of_file(std::string_view data) {
  return data.substr(0, data.find('\x1A'));
}

std::string translate_dos_console(std::string_view bytes, int start_column) {
  return Translator(start_column).feed(bytes, true);
}

struct DosConsoleStream::Impl {
  explicit Impl(int start_column) : translator(start_column) {}
  Translator translator;
};

DosConsoleStream::DosConsoleStream(int start_column)
    : impl_(std::make_unique<Impl>(start_column)) {}
DosConsoleStream::~DosConsoleStream() = default;

std::string DosConsoleStream::feed(std::string_view bytes) {
  return impl_->translator.feed(bytes, false);
}

std::string DosConsoleStream::finish() { return impl_->translator.feed({}, true); }

}  // namespace talvik::command
