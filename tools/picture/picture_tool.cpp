#include "tools/picture/picture_tool.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "app/places/screen_places.hpp"
#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "console/pc_colour.hpp"

namespace talvik::picture {

namespace {

constexpr std::uint8_t blank_attribute = 0x07;
constexpr std::size_t sauce_size = 128;

std::string hex4(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", value & 0xFFFFu);
  return buf;
}

std::string hex5(std::uint64_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05llX", static_cast<unsigned long long>(value));
  return buf;
}

bool is_blank(std::uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

// Without a SAUCE record (and its comment block and the Ctrl+Z before them) at the end.
std::span<const std::uint8_t> without_sauce(std::span<const std::uint8_t> file) {
  if (file.size() < sauce_size) return file;
  auto record = file.last(sauce_size);
  if (!std::equal(record.begin(), record.begin() + 5, "SAUCE")) return file;
  std::size_t end = file.size() - sauce_size;
  const std::size_t comments = record[104];
  const std::size_t block = 5 + 64 * comments;
  if (comments > 0 && end >= block && std::equal(file.begin() + static_cast<long>(end - block),
                                                  file.begin() + static_cast<long>(end - block + 5),
                                                  "COMNT")) {
    end -= block;
  }
  if (end > 0 && file[end - 1] == 0x1A) --end;
  return file.first(end);
}

std::string colour_name(int c) {
  static constexpr std::array<const char*, 16> names = {
      "black", "blue", "green", "cyan", "red", "magenta", "brown", "white",
      "grey", "light blue", "light green", "light cyan", "light red", "light magenta",
      "yellow", "bright white"};
  return names[static_cast<std::size_t>(c & 15)];
}

}  // namespace

Cells blank_cells() {
  Cells cells;
  cells.fill(Cell{' ', blank_attribute});
  return cells;
}

// --- Pictures ---------------------------------------------------------------------------

Result<Cells> picture_cells(std::span<const std::uint8_t> file) {
  const Parsed parsed = parse(file);
  if (parsed.completeness == Completeness::short_header) {
    return {std::nullopt, "the file is " + std::to_string(file.size()) +
                              " bytes long, shorter than the 7-byte header"};
  }
  if (parsed.completeness == Completeness::short_data) {
    return {std::nullopt, "the header announces " + std::to_string(parsed.header.length) +
                              " data bytes but the file holds only " +
                              std::to_string(parsed.data.size())};
  }
  Cells cells = blank_cells();
  store(parsed.header, 0, parsed.data, cells);
  return {cells, {}};
}

InfoReport picture_info(std::span<const std::uint8_t> file) {
  InfoReport report;
  std::string& out = report.text;
  auto warn = [&](const std::string& text) {
    out += "warning: " + text + "\n";
    report.clean = false;
  };
  out += "file size: " + std::to_string(file.size()) + " bytes\n";
  const Parsed parsed = parse(file);
  if (parsed.completeness == Completeness::short_header) {
    warn("shorter than the 7-byte header: no picture at all (the program stops with "
         "\"Bad file mode\")");
    return report;
  }
  const Header& h = parsed.header;
  out += "type:      0x" + hex4(h.type).substr(2) +
         (h.type == usual_type ? "\n" : " (usually 0xFD; it loads the same)\n");
  out += "segment:   0x" + hex4(h.segment) + "\n";
  out += "offset:    0x" + hex4(h.offset) + "\n";
  out += "length:    " + std::to_string(h.length) + " data bytes\n";
  const std::uint64_t start = h.start_address();
  const std::uint64_t end = start + h.length;
  if (h.length > 0) out += "address:   " + hex5(start) + " to " + hex5(end - 1) + "\n";

  const std::size_t present = parsed.data.size();
  if (parsed.completeness == Completeness::short_data) {
    warn("the file holds " + std::to_string(present) + " data bytes, " +
         std::to_string(h.length - present) + " fewer than the length says: the program "
         "shows the first part and stops with \"Bad file mode\"");
  } else if (file.size() > header_size + h.length) {
    warn(std::to_string(file.size() - header_size - h.length) +
         " bytes after the data are never read (the length does not match the file size)");
  }

  // Where the data bytes that are there go.
  const ScreenRun run = screen_run(h, present);
  if (run.count == 0) {
    out += "rows:      none (no byte reaches the screen)\n";
  } else {
    const std::size_t first_cell = run.first_screen_byte / 2;
    const std::size_t last_cell = (run.first_screen_byte + run.count - 1) / 2;
    const std::size_t first_row = first_cell / 80 + 1;
    const std::size_t last_row = last_cell / 80 + 1;
    out += "rows:      " + std::to_string(first_row) + " (column " +
           std::to_string(first_cell % 80 + 1) + ") to " + std::to_string(last_row) +
           " (column " + std::to_string(last_cell % 80 + 1) + ")";
    out += run.count == screen_bytes ? ", the whole screen\n" : "\n";
    if (run.first_screen_byte % 2 != 0) {
      warn("the data starts on an attribute byte: characters and attributes are swapped");
    }
  }
  std::size_t below = 0;
  std::size_t hidden = 0;
  std::size_t beyond = 0;
  if (present > 0) {
    const std::uint64_t last = start + present;  // one past
    auto overlap = [&](std::uint64_t lo, std::uint64_t hi) -> std::size_t {
      const std::uint64_t a = std::max(lo, start);
      const std::uint64_t b = std::min(hi, last);
      return a < b ? static_cast<std::size_t>(b - a) : 0;
    };
    below = overlap(0, screen_address);
    hidden = overlap(screen_address + screen_bytes, screen_memory_end);
    beyond = overlap(screen_memory_end, UINT64_MAX);
  }
  if (below + beyond > 0) {
    warn(std::to_string(below + beyond) + " data bytes are aimed outside the screen memory "
         "(below B8000 or above BFFFF) and are skipped");
  }
  if (hidden > 0) {
    warn(std::to_string(hidden) + " data bytes land in screen memory beyond the 2,000 cells "
         "(B8FA0 to BFFFF) and are never shown");
  }
  return report;
}

// --- BIN -------------------------------------------------------------------------------

Result<Cells> bin_cells(std::span<const std::uint8_t> file) {
  // A file of exactly one screen is the screen, even when its last 128 bytes happen to begin
  // with "SAUCE": a record can only stand behind the 4,000 bytes.
  const auto data = file.size() == screen_bytes ? file : without_sauce(file);
  if (data.size() != screen_bytes) {
    return {std::nullopt, "a screen dump holds 4000 bytes (80 x 25 cells), this one " +
                              std::to_string(data.size()) +
                              (data.size() == file.size() ? "" : " before its SAUCE record")};
  }
  Cells cells;
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = Cell{data[2 * i], data[2 * i + 1]};
  return {cells, {}};
}

std::vector<std::uint8_t> bin_of(const Cells& cells) {
  std::vector<std::uint8_t> out;
  out.reserve(screen_bytes);
  for (const Cell& c : cells) {
    out.push_back(c.ch);
    out.push_back(c.attr);
  }
  return out;
}

// --- ANSI ------------------------------------------------------------------------------

namespace {

// Whether the console driver shows the byte as its glyph. NUL shows as a blank there, but the
// terminals and viewers of today drop it as a fill character, so it could not be read back as
// 0x00 and a space stands in for it; the others move the cursor or end the typing. ESC shows
// as its glyph when no [ follows it.
bool typable(std::uint8_t ch) {
  return !(ch == 0x00 || ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 13 || ch == 0x1A);
}

bool is_space(std::uint8_t ch) { return ch == ' ' || ch == 0x00; }

}  // namespace

std::string terminal_ansi(const Cells& cells) {
  std::string out;
  out.reserve(16000);
  for (int row = 1; row <= screen_rows; ++row) {
    int last = -1;
    for (int column = 1; column <= screen_columns; ++column) {
      const Cell& c = cell_at(cells, row, column);
      if (c.attr != last) {
        out += pc_colour::sgr(c.attr, {.blink_last = true});
        last = c.attr;
      }
      utf8::append(out, cp437::glyph[c.ch]);
    }
    out += "\x1b[0m\n";
  }
  return out;
}

std::string dos_ansi(const Cells& cells, const Sauce& sauce) {
  // The screen is cleared in the colours of the bottom-right cell when it is a blank, so that
  // cell never needs typing (typing it would scroll the screen); otherwise it is typed with
  // the wrap switched off (ESC[=7l), which leaves the cursor in column 80.
  const Cell corner = cell_at(cells, screen_rows, screen_columns);
  const std::uint8_t clear_attr = is_space(corner.ch) ? corner.attr : blank_attribute;
  const auto sgr = [](std::uint8_t attr) {
    return pc_colour::sgr(attr, {.bold_for_bright = true});
  };
  std::string out = clear_attr == blank_attribute ? std::string("\x1b[0m") : sgr(clear_attr);
  out += "\x1b[2J";
  for (int row = 1; row <= screen_rows; ++row) {
    // Cells as the clear screen leaves them need not be typed.
    int end = screen_columns;
    while (end > 0 && cell_at(cells, row, end) == Cell{' ', clear_attr}) --end;
    if (end == 0) continue;
    const bool corner_typed = row == screen_rows && end == screen_columns;
    out += "\x1b[" + std::to_string(row) + ";1H";
    if (corner_typed) out += "\x1b[=7l";
    int last = -1;
    for (int column = 1; column <= end; ++column) {
      const Cell& c = cell_at(cells, row, column);
      if (c.attr != last) {
        out += sgr(c.attr);
        last = c.attr;
      } else if (c.ch == '[' && out.back() == '\x1b') {
        // ESC and [ would start a sequence: the colours again come between, so that the ESC
        // stands alone and shows as its glyph.
        out += sgr(c.attr);
      }
      out += static_cast<char>(typable(c.ch) ? c.ch : ' ');
    }
    if (corner_typed) out += "\x1b[=7h";
  }
  out += "\x1b[0m\x1b[1;1H";
  const std::size_t data_size = out.size();
  out += '\x1a';

  std::string record(sauce_size, ' ');
  auto put = [&](std::size_t at, std::size_t width, std::string_view text) {
    record.replace(at, std::min(width, text.size()), text.substr(0, width));
  };
  auto put_le = [&](std::size_t at, std::size_t bytes, std::uint32_t v) {
    for (std::size_t i = 0; i < bytes; ++i) record[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, 5, "SAUCE");
  put(5, 2, "00");
  put(7, 35, sauce.title);
  put(42, 20, sauce.author);
  put(62, 20, sauce.group);
  put(82, 8, sauce.date.size() == 8 ? sauce.date : std::string(8, '0'));
  put_le(90, 4, static_cast<std::uint32_t>(data_size));
  put_le(94, 1, 1);   // character data
  put_le(95, 1, 1);   // ANSi
  put_le(96, 2, 80);  // columns
  put_le(98, 2, 25);  // rows
  put_le(100, 2, 0);
  put_le(102, 2, 0);
  put_le(104, 1, 0);  // no comment block
  put_le(105, 1, 0x02);  // blink, not bright backgrounds; 8-pixel letter spacing
  std::string font = "IBM VGA";
  font.resize(22, '\0');
  record.replace(106, 22, font);
  out += record;
  return out;
}

std::vector<Warning> dos_ansi_losses(const Cells& cells) {
  std::vector<Warning> losses;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      const std::uint8_t ch = cell_at(cells, row, column).ch;
      if (!typable(ch)) {
        losses.push_back({row, column, "the glyph of byte " + std::to_string(ch) + " at " +
                                           "row " + std::to_string(row) + ", column " +
                                           std::to_string(column) +
                                           " cannot be typed: it becomes a space"});
      }
    }
  }
  return losses;
}

// --- Compiling --------------------------------------------------------------------------

namespace {

// The code points of one UTF-8 line; nullopt at a malformed sequence (an overlong form, a
// surrogate and a code point past U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded c = utf8::decode(s.substr(i));
    if (c.status != utf8::Decoded::ok) return std::nullopt;
    out += c.code_point;
    i += c.length;
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::optional<int> number_of(std::string_view word) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<Cells> compile_source(std::string_view source) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= source.size();) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  auto error = [](std::size_t line, const std::string& text) {
    return Result<Cells>{std::nullopt, "line " + std::to_string(line + 1) + ": " + text};
  };

  std::array<std::optional<std::uint8_t>, 128> legend{};
  std::optional<std::uint8_t> default_key;
  std::optional<std::vector<std::u32string>> text_layer;
  std::optional<std::vector<std::u32string>> colour_layer;
  std::size_t text_line = 0;  // the source line of each layer's first row, for the messages
  std::size_t colour_line = 0;

  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto words = words_of(lines[n]);
    if (words.empty()) continue;
    const std::string_view keyword = words[0];
    if (keyword == "colour") {
      if (words.size() != 4 || words[1].size() != 1 ||
          static_cast<unsigned char>(words[1][0]) < 0x21 ||
          static_cast<unsigned char>(words[1][0]) > 0x7E || words[1][0] == '|') {
        return error(n, "expected: colour KEY FOREGROUND BACKGROUND, KEY one printable "
                        "character other than | and #");
      }
      const auto fg = number_of(words[2]);
      const auto bg = number_of(words[3]);
      if (!fg || *fg < 0 || *fg > 31) return error(n, "the foreground must be 0 to 31");
      if (!bg || *bg < 0 || *bg > 7) return error(n, "the background must be 0 to 7");
      auto& slot = legend[static_cast<std::size_t>(words[1][0])];
      if (slot) return error(n, "colour key '" + std::string(words[1]) + "' given twice");
      slot = attribute_of(*fg, *bg);
    } else if (keyword == "default") {
      if (words.size() != 2 || words[1].size() != 1) return error(n, "expected: default KEY");
      default_key = static_cast<std::uint8_t>(words[1][0]);
    } else if (keyword == "text" || keyword == "colours") {
      if (words.size() != 1) return error(n, "nothing may follow '" + std::string(keyword) + "'");
      auto& layer = keyword == "text" ? text_layer : colour_layer;
      if (layer) return error(n, "a second '" + std::string(keyword) + "' layer");
      layer.emplace();
      (keyword == "text" ? text_line : colour_line) = n + 1;
      for (int r = 0; r < screen_rows; ++r) {
        const std::size_t at = n + 1 + static_cast<std::size_t>(r);
        if (at >= lines.size() || lines[at].empty() || lines[at][0] != '|') {
          return error(std::min(at, lines.size() - 1),
                       "the '" + std::string(keyword) + "' layer needs 25 lines starting with |");
        }
        auto decoded = decode_utf8(lines[at].substr(1));
        if (!decoded) return error(at, "not valid UTF-8");
        if (decoded->size() == 81 && decoded->back() == U'|') decoded->pop_back();
        if (decoded->size() > 80) {
          return error(at, std::to_string(decoded->size()) + " cells, more than 80");
        }
        layer->push_back(std::move(*decoded));
      }
      n += screen_rows;
    } else {
      return error(n, "unknown keyword '" + std::string(keyword) + "'");
    }
  }
  if (!text_layer) return {std::nullopt, "no 'text' layer"};
  if (!colour_layer) return {std::nullopt, "no 'colours' layer"};
  std::uint8_t fill = blank_attribute;
  if (default_key) {
    const auto& slot = legend[*default_key & 0x7Fu];
    if (*default_key > 0x7E || !slot) return {std::nullopt, "the default colour key has no colour"};
    fill = *slot;
  }

  Cells cells = blank_cells();
  for (int r = 1; r <= screen_rows; ++r) {
    const auto& text = (*text_layer)[static_cast<std::size_t>(r - 1)];
    const auto& colours = (*colour_layer)[static_cast<std::size_t>(r - 1)];
    for (int c = 1; c <= screen_columns; ++c) {
      const auto i = static_cast<std::size_t>(c - 1);
      std::uint8_t ch = ' ';
      if (i < text.size()) {
        const auto byte = cp437::from_unicode(text[i]);
        if (!byte) {
          return error(text_line + static_cast<std::size_t>(r - 1),
                       "column " + std::to_string(c) + ": no code page 437 character for U+" +
                           hex4(static_cast<unsigned>(text[i])));
        }
        ch = *byte;
      }
      std::uint8_t attr = fill;
      if (i < colours.size()) {
        const char32_t key = colours[i];
        if (key > 0x7E || !legend[static_cast<std::size_t>(key)]) {
          return error(colour_line + static_cast<std::size_t>(r - 1),
                       "column " + std::to_string(c) + ": no colour for key '" +
                           (key < 0x80 ? std::string(1, static_cast<char>(key)) : "?") + "'");
        }
        attr = *legend[static_cast<std::size_t>(key)];
      }
      cell_at(cells, r, c) = Cell{ch, attr};
    }
  }
  return {cells, {}};
}

// --- Checks ---------------------------------------------------------------------------------

namespace {

constexpr int box_minimum = 8;  // a field box narrower than this looks like a mistake

// The program's text at a place: the cells it covers for certain.
Spot text_spot(const places::Text& t, const char* what, int typed = 0) {
  return {t.row, t.column, static_cast<int>(t.text.size()) + typed,
          attribute_of(t.foreground, t.background), what, false};
}

// The input fields of a question page: each should show a box in its background.
template <std::size_t n>
std::vector<Spot> field_spots(const std::array<places::Field, n>& fields) {
  std::vector<Spot> spots;
  for (const places::Field& f : fields) {
    spots.push_back({f.row, f.column, 1, attribute_of(f.foreground, f.background), f.what.data(),
                     true});
  }
  return spots;
}

std::vector<Spot> review_spots() {
  std::vector<Spot> spots;
  for (const places::Field& v : places::review_values) {
    spots.push_back({v.row, v.column, std::min(box_minimum, 81 - v.column),
                     attribute_of(v.foreground, v.background), v.what.data(), false});
  }
  spots.push_back(text_spot(places::confirmation_prompt, "confirmation prompt and the answer", 1));
  return spots;
}

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = [] {
    std::vector<Profile> p;
    std::vector<Spot> menu;
    for (int choice = 1; choice <= 5; ++choice) {
      Spot marker = text_spot(places::menu_marker, "selection marker");
      marker.row += choice - 1;
      menu.push_back(marker);
    }
    menu.push_back(text_spot(places::menu_prompt, "menu prompt and the typed choice", 1));
    const auto name = [](std::string_view picture) { return picture.data(); };
    p.push_back({name(places::menu_picture), menu});
    const Spot page_prompt = text_spot(places::page_prompt, "page prompt");
    p.push_back({name(places::echo1_picture), {page_prompt}});
    p.push_back({name(places::echo2_picture), {page_prompt}});
    p.push_back({name(places::file_picture), {page_prompt}});
    p.push_back({name(places::end_picture), {}});
    p.push_back({name(places::first_page_picture), field_spots(places::first_page)});
    p.push_back({name(places::second_page_picture), field_spots(places::second_page)});
    p.push_back({name(places::third_page_picture), field_spots(places::third_page)});
    p.push_back({name(places::review_picture), review_spots()});
    p.push_back({name(places::title_art), {text_spot(places::title_name, "network name"),
                                           text_spot(places::title_continue_first, "\"Press 'J'\""),
                                           text_spot(places::title_continue_second,
                                                     "\"To Continue\"")}});
    return p;
  }();
  return all;
}

std::string lower_base_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string where(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

std::string glyph_text(std::uint8_t ch) {
  std::string s;
  utf8::append(s, cp437::glyph[ch]);
  return s;
}

}  // namespace

const Profile* profile_for(std::string_view name) {
  std::string base = lower_base_name(name);
  if (base.find('.') == std::string::npos) base += ".dat";
  for (const Profile& p : profiles()) {
    if (base == p.name) return &p;
  }
  return nullptr;
}

std::vector<std::string> profile_names() {
  std::vector<std::string> names;
  for (const Profile& p : profiles()) names.emplace_back(p.name);
  return names;
}

std::vector<Warning> check_cells(const Cells& cells, const Profile& profile) {
  std::vector<Warning> warnings;
  for (const Spot& s : profile.spots) {
    const int bg = (s.attr >> 4) & 7;
    const int last = std::min(80, s.column + s.width - 1);
    // Art under the text: it would be covered (and a label reaching into a field is cut off).
    for (int c = s.column; c <= last; ++c) {
      const Cell& cell = cell_at(cells, s.row, c);
      if (!is_blank(cell.ch)) {
        warnings.push_back({s.row, c, std::string(s.field ? "a label runs into the " : "art under the ") +
                                          s.what + " at " + where(s.row, c) + " ('" +
                                          glyph_text(cell.ch) + "') would be covered"});
        break;
      }
    }
    // The text's background against the picture's: a strip of another colour shows.
    for (int c = s.column; c <= last; ++c) {
      const Cell& cell = cell_at(cells, s.row, c);
      const int cell_bg = (cell.attr >> 4) & 7;
      if (cell_bg != bg) {
        warnings.push_back({s.row, c, std::string("the ") + s.what + " is written on " +
                                          colour_name(bg) + " but the picture is " +
                                          colour_name(cell_bg) + " at " + where(s.row, c)});
        break;
      }
    }
    if (s.field) {
      int width = 0;
      while (s.column + width <= 80) {
        const Cell& cell = cell_at(cells, s.row, s.column + width);
        if (!is_blank(cell.ch) || ((cell.attr >> 4) & 7) != bg) break;
        ++width;
      }
      const int wanted = std::min(box_minimum, 81 - s.column);
      if (width > 0 && width < wanted) {
        warnings.push_back({s.row, s.column, std::string("the box of the ") + s.what + " at " +
                                                 where(s.row, s.column) + " is only " +
                                                 std::to_string(width) + " cells wide"});
      }
    }
  }
  return warnings;
}

std::vector<Warning> check_title_art(const AnsiScreen& screen) {
  std::vector<Warning> warnings = check_cells(screen.cells, *profile_for("talvik.ans"));
  if (screen.scrolled > 0) {
    warnings.push_back({0, 0, "the art scrolls the screen by " + std::to_string(screen.scrolled) +
                                  (screen.scrolled == 1 ? " row" : " rows") + ": its top is lost"});
  }
  if (screen.row == 25) {
    warnings.push_back({25, screen.column, "the art leaves the cursor on row 25: the program "
                                           "scrolls the screen up a row after typing it"});
  }
  for (std::string& message : typing_warnings(screen)) warnings.push_back({0, 0, std::move(message)});
  return warnings;
}

std::vector<std::string> typing_warnings(const AnsiScreen& screen) {
  std::vector<std::string> messages;
  const auto listed = [](const std::vector<std::string>& items, std::size_t count) {
    std::string list;
    for (const auto& s : items) list += (list.empty() ? "" : ", ") + s;
    if (count > items.size()) list += ", ...";
    return list;
  };
  if (screen.ignored_count > 0) {
    messages.push_back(std::to_string(screen.ignored_count) +
                       (screen.ignored_count == 1 ? " escape sequence" : " escape sequences") +
                       " the console ignores, not acted on at all: " +
                       listed(screen.ignored, screen.ignored_count));
  }
  if (screen.partly_ignored_count > 0) {
    messages.push_back(std::to_string(screen.partly_ignored_count) +
                       (screen.partly_ignored_count == 1 ? " colour sequence" : " colour sequences") +
                       " acted on in part: the console skips the parameters in brackets: " +
                       listed(screen.partly_ignored, screen.partly_ignored_count));
  }
  if (screen.lone_escapes > 0) {
    const std::size_t total = screen.lone_escapes, shown = screen.lone_escapes_shown;
    std::string m = std::to_string(total) + (total == 1 ? " ESC starts" : " ESCs start") +
                    " no escape sequence (no [ follows)";
    const std::string first = "the first at row " + std::to_string(screen.first_lone_escape_row) +
                              ", column " + std::to_string(screen.first_lone_escape_column);
    if (shown == total) {
      m += std::string(" and") + (total == 1 ? " is" : " are") + " shown as the glyph \u2190, " +
           first;
    } else if (shown == 0) {
      m += total == 1 ? "; it scrolled off the picture or was typed over"
                      : "; they all scrolled off the picture or were typed over";
    } else {
      m += ": " + std::to_string(shown) + " shown as the glyph \u2190, " + first + "; " +
           std::to_string(total - shown) + " scrolled off the picture or typed over";
    }
    messages.push_back(m);
  }
  return messages;
}

}  // namespace talvik::picture
