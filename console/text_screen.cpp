#include "console/text_screen.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/error.hpp"
#include "console/file_lookup.hpp"
#include "console/screen_picture.hpp"

namespace talvik {

namespace {

constexpr std::uint8_t bel = 7, tab = 9, line_feed = 10, home = 11, form_feed = 12,
                       carriage_return = 13, cursor_right = 28, cursor_left = 29, cursor_up = 30,
                       cursor_down = 31;

// The bytes below 32 that act as controls in printed text; all others are glyphs.
constexpr std::uint32_t control_mask = (1u << bel) | (1u << tab) | (1u << line_feed) |
                                       (1u << home) | (1u << form_feed) |
                                       (1u << carriage_return) | (1u << cursor_right) |
                                       (1u << cursor_left) | (1u << cursor_up) |
                                       (1u << cursor_down);

constexpr bool is_control(std::uint8_t b) { return b < 32 && ((control_mask >> b) & 1u) != 0; }

bool holds_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control(static_cast<std::uint8_t>(c)); });
}

// --- Picture files ----------------------------------------------------------------------------

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a picture for reading. The open never waits (a FIFO would block it for ever until
// something writes to it), and only a regular file is taken: anything else is refused as a
// directory is, with errno EISDIR.
std::FILE* open_picture(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

std::uint16_t read_error_number() {
  return error_number_for_errno(errno != 0 ? errno : EIO, FileStep::read);
}

}  // namespace

TextScreen::TextScreen() = default;

// --- Bookkeeping --------------------------------------------------------------------------------

void TextScreen::changed() {
  ++generation_;
  notify();
}

void TextScreen::notify() {
  if (observer_ != nullptr) observer_->screen_changed();
}

// --- The steps ---------------------------------------------------------------------------------

void TextScreen::fill_row(int row, std::uint8_t ch) {
  const Cell blank{ch, attribute_};
  std::fill_n(cells_.begin() + index(row, 1), columns, blank);
}

void TextScreen::scroll_up() {
  std::copy(cells_.begin() + index(2, 1), cells_.begin() + index(scroll_rows + 1, 1),
            cells_.begin());
  fill_row(scroll_rows, ' ');
}

void TextScreen::do_line_end() {
  column_ = 1;
  if (row_ < scroll_rows) {
    ++row_;
  } else {
    // Row 24, or row 25 which lies outside the scrolling area: the area scrolls and the
    // cursor lands on its last row.
    scroll_up();
    row_ = scroll_rows;
  }
}

void TextScreen::place(std::uint8_t b) {
  if (column_ > columns) do_line_end();
  cells_[index(row_, column_)] = Cell{b, attribute_};
  ++column_;
}

// Ten labels of eight columns: the key numbers 1 to 9 at columns 1, 9, 17, ..., and 10 at
// columns 73 and 74; the keys carry no texts, so the rest is blank.
void TextScreen::write_labels() {
  fill_row(rows, ' ');
  for (int key = 1; key <= 10; ++key) {
    const int column = 1 + 8 * (key - 1);
    if (key < 10) {
      cells_[index(rows, column)].ch = static_cast<std::uint8_t>('0' + key);
    } else {
      cells_[index(rows, column)].ch = '1';
      cells_[index(rows, column + 1)].ch = '0';
    }
  }
}

void TextScreen::clear_cells() {
  for (int row = 1; row < rows; ++row) fill_row(row, ' ');
  if (label_line_) {
    write_labels();
  } else {
    fill_row(rows, ' ');
  }
  row_ = 1;
  column_ = 1;
}

void TextScreen::write_one(std::uint8_t b, std::string* echo) {
  if (!is_control(b)) {
    place(b);
    if (echo != nullptr) *echo += static_cast<char>(b);
    return;
  }
  switch (b) {
    case bel:
      if (bell_ != nullptr) bell_->ring();
      break;
    case tab:
      do {
        place(' ');
        if (echo != nullptr) *echo += ' ';
      } while ((column_ - 1) % 8 != 0);
      break;
    case line_feed:
    case carriage_return:
      do_line_end();
      if (echo != nullptr) *echo += "\r\n";
      break;
    case home:
      row_ = 1;
      column_ = 1;
      break;
    case form_feed:
      clear_cells();
      break;
    case cursor_right:
      if (column_ < columns) {
        ++column_;
      } else if (row_ < scroll_rows) {
        ++row_;
        column_ = 1;
      }
      break;
    case cursor_left:
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1 && row_ < rows) {
        --row_;
        column_ = columns;
      }
      break;
    case cursor_up:
      if (row_ > 1 && row_ < rows) --row_;
      break;
    case cursor_down:
      if (row_ < scroll_rows) ++row_;
      break;
    default:
      break;
  }
}

// --- The five operations ----------------------------------------------------------------------

void TextScreen::clear_screen() {
  clear_cells();
  changed();
}

void TextScreen::locate_cursor(int row, std::optional<int> column, std::source_location where) {
  const int last_row = label_line_ ? scroll_rows : rows;
  if (row < 1 || row > last_row || (column && (*column < 1 || *column > columns))) {
    fail(error::illegal_function_call, where);
  }
  row_ = row;
  if (column) column_ = *column;
  changed();
}

void TextScreen::set_color(int foreground, std::optional<int> background,
                           std::source_location where) {
  if (foreground < 0 || foreground > 31 || (background && (*background < 0 || *background > 15))) {
    fail(error::illegal_function_call, where);
  }
  foreground_ = foreground;
  if (background) background_ = *background;
  attribute_ = attribute_of(foreground_, background_);
  notify();  // no cell and no cursor changes
}

void TextScreen::print_text(std::string_view text, bool line_end) {
  std::string echo_bytes;
  std::string* echo = echo_ != nullptr ? &echo_bytes : nullptr;
  const auto n = static_cast<int>(std::min<std::size_t>(text.size(), columns + 1));
  // A text longer than the rest of the row starts on the next row.
  if (!text.empty() && n > columns + 1 - column_ && column_ != 1) do_line_end();

  if (!text.empty() && n <= columns + 1 - column_ && !holds_control(text)) {
    // It fits and holds no control code: no wrap can fall inside it, so it goes into the
    // cells in one pass.
    Cell* out = &cells_[index(row_, column_)];
    for (char c : text) *out++ = Cell{static_cast<std::uint8_t>(c), attribute_};
    column_ += n;
    if (echo != nullptr) echo_bytes.append(text);
  } else {
    for (char c : text) write_one(static_cast<std::uint8_t>(c), echo);
  }
  if (line_end) {
    do_line_end();
    if (echo != nullptr) echo_bytes += "\r\n";
  }
  if (line_end || !text.empty()) {
    changed();
  } else {
    notify();
  }
  if (echo != nullptr && !echo_bytes.empty()) echo_->write(echo_bytes);
}

void TextScreen::load_screen_picture(std::string_view file_name, std::source_location where) {
  errno = 0;
  File file{open_picture(std::string(file_name))};
  if (!file) {
    const int open_error = errno;
    if (open_error != ENOENT) {
      fail(error_number_for_errno(open_error, FileStep::open_for_reading), where);
    }
    // Every part of the path whose exact name is missing is looked up without regard to case:
    // 53 when the file itself is missing, 76 when a directory on the way is.
    const FoundFile found = find_ignoring_case(file_name);
    if (found.missing == FoundFile::Missing::file) fail(error::file_not_found, where);
    if (found.missing == FoundFile::Missing::directory) fail(error::path_not_found, where);
    errno = 0;
    file.reset(open_picture(found.path));
    if (!file) {
      fail(error_number_for_errno(errno != 0 ? errno : ENOENT, FileStep::open_for_reading),
           where);
    }
  }

  std::array<std::uint8_t, picture::header_size> header_bytes{};
  errno = 0;
  const std::size_t header_got =
      std::fread(header_bytes.data(), 1, header_bytes.size(), file.get());
  if (header_got < header_bytes.size()) {
    const std::uint16_t number =
        std::ferror(file.get()) != 0 ? read_error_number() : error::bad_file_mode;
    file.reset();
    fail(number, where);
  }
  const picture::Header header = picture::decode_header(header_bytes);

  std::vector<std::uint8_t> data(header.length);
  errno = 0;
  const std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), file.get());
  std::uint16_t number = 0;
  if (got < data.size()) {
    number = std::ferror(file.get()) != 0 ? read_error_number() : error::bad_file_mode;
  }
  file.reset();
  if (picture::store(header, 0, std::span(data).first(got), cells_) != 0) {
    changed();
  } else {
    notify();
  }
  if (number != 0) fail(number, where);
}

// --- Pieces for the line editor and the outside-program runner ------------------------------

void TextScreen::write_byte(std::uint8_t b) {
  write_one(b, nullptr);
  if (b != bel) {
    changed();
  } else {
    notify();
  }
}

void TextScreen::put_char(std::uint8_t b) {
  place(b);
  changed();
}

void TextScreen::line_end() {
  do_line_end();
  changed();
}

void TextScreen::set_cursor(int row, int column) {
  // Kept within the screen so that the cells are never addressed outside it.
  row_ = std::clamp(row, 1, rows);
  column_ = std::clamp(column, 1, columns + 1);
  changed();
}

void TextScreen::set_cell(int row, int column, Cell c) {
  if (row < 1 || row > rows || column < 1 || column > columns) return;
  cells_[index(row, column)] = c;
  changed();
}

void TextScreen::show_label_line(bool shown) {
  label_line_ = shown;
  if (shown) {
    write_labels();
  } else {
    fill_row(rows, ' ');
  }
  changed();
}

void TextScreen::set_cursor_shape(CursorShape shape) {
  if (shape == cursor_shape_) return;
  cursor_shape_ = shape;
  changed();
}

// --- For tests ---------------------------------------------------------------------------------

std::string TextScreen::row_text(int row) const {
  std::string out;
  out.reserve(columns);
  for (int column = 1; column <= columns; ++column) {
    out += static_cast<char>(cell(row, column).ch);
  }
  return out;
}

std::string TextScreen::row_attributes(int row) const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * columns);
  for (int column = 1; column <= columns; ++column) {
    const std::uint8_t a = cell(row, column).attr;
    out += digits[a >> 4];
    out += digits[a & 0x0F];
  }
  return out;
}

}  // namespace talvik
