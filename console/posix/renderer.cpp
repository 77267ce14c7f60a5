// The renderer compares the TextScreen with the frame the terminal is known to show and writes
// the difference row by row, left to right. For every stretch it weighs the ways of getting
// there: a cursor move (CUP, CHA, VPA, CUF/CUB, CR, LF, BS) against writing the unchanged
// cells of a short gap again, spaces against an erase (EL to the end of the row, ECH for a
// run), and a repaint over the known frame against clearing the screen first or scrolling
// rows 1 to 24 with a scrolling region. Where a choice is not obvious, each way is painted
// into a scratch copy and the shorter string is kept.
//
// A space shows only its background, so a blank cell whose foreground or blink differs from
// the model is already right and is not written.
#include "console/posix/renderer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "console/posix/cursor_moves.hpp"
#include "console/posix/pens.hpp"

namespace talvik {
namespace {

constexpr int kRows = TextScreen::rows;
constexpr int kColumns = TextScreen::columns;
constexpr int kScrollRows = TextScreen::scroll_rows;

constexpr std::array<utf8::Encoded, 256> make_glyphs() {
  std::array<utf8::Encoded, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = utf8::encode(cp437::glyph[b]);
  return table;
}
constexpr std::array<utf8::Encoded, 256> glyph_utf8 = make_glyphs();

// No glyph may reach the terminal as a control byte or a raw C1 byte.
constexpr bool glyphs_are_printable() {
  for (const utf8::Encoded& u : glyph_utf8) {
    const auto lead = static_cast<unsigned char>(u.bytes[0]);
    if (u.size == 1 && (lead < 0x20 || lead == 0x7F)) return false;
  }
  return true;
}
static_assert(glyphs_are_printable());

constexpr bool is_blank(std::uint8_t ch) { return ch == 0x00 || ch == 0x20; }
constexpr int background_of(std::uint8_t attr) { return (attr >> 4) & 7; }

void append_number(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(digits[--len]);
}

constexpr int digit_count(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// Look-alikes of the control bytes' glyphs among the printable code page 437 bytes.
constexpr std::array<std::uint8_t, 32> control_look_alikes = {
    ' ',  'o',  'O',  '*',  '*',  '*',  '*',  0xF9,  // blank, faces, card suits, bullet
    0xDB, 'o',  0xDB, 'o',  '+',  'd',  'd',  '*',   // inverse bullet, circles, signs, notes, sun
    '>',  '<',  '|',  '!',  'P',  'S',  0xDC, '|',   // triangles, arrows, pilcrow, section
    '^',  'v',  '>',  '<',  0xC0, '-',  '^',  'v',   // arrows, right angle, triangles
};

constexpr int kNoMove = 1000;

// One flag per row, indexed by the row number (1 to 25).
using RowFlags = std::array<bool, kRows + 1>;
// The printed cells of each row, by row number; -1: not counted.
using PrintedCells = std::array<std::int8_t, kRows + 1>;

// The cells of row r that are not blank.
int printed_in_row(const TextScreen& screen, int r) {
  int printed = 0;
  for (int c = 1; c <= kColumns; ++c) printed += !is_blank(screen.cell(r, c).ch);
  return printed;
}

}  // namespace

// Paints into a string while keeping track of what the terminal then shows (the frame it
// paints over is held elsewhere: the renderer's own, or a scratch frame for an alternative).
// Its parts, in order: the frame against the model (what differs and what looks the same),
// pens (which SGR a cell needs), glyphs, cursor moves (made by cursor_moves.hpp), cells (one
// cell, reaching it, erasing), rows (a row's stretches, every row that differs), and the
// whole screen (clearing, scrolling and how far rows seem to have scrolled).
struct Renderer::Painter {
  Painter(const TextScreen& screen, const Renderer& renderer, Frame& frame)
      : target(&screen),
        sgr(&complete_sgrs(renderer.caps_.ansi_bbs(), renderer.caps_.truecolor)),
        blink_shows(renderer.caps_.linux_console),
        relative_sgr(renderer.caps_.relative_sgr && !renderer.caps_.truecolor &&
                     !renderer.caps_.ansi_bbs()),
        bbs(renderer.caps_.ansi_bbs()),
        doorway(renderer.caps_.doorway),
        may_erase(renderer.caps_.background_erase),
        may_erase_line(may_erase && renderer.terminal_columns_ == kColumns),
        may_clear(may_erase_line && renderer.terminal_rows_ == renderer.rows_shown()),
        line_moves(renderer.caps_.line_moves),
        last_row(renderer.rows_shown()),
        shown(&frame),
        term(renderer.term_) {}

  const TextScreen* target;
  const SgrTable* sgr;
  bool blink_shows;  // a blinking blank looks different (bright background)
  bool relative_sgr;
  bool bbs;      // an ANSI-BBS terminal: code page 437 bytes, immediate wrap
  bool doorway;  // and its doorway mode is on
  // What erases may be used: ECH only where erased cells take the current background; EL and
  // the scrolling region (which moves whole rows) only where the rows end at column 80 too;
  // ED only where the terminal is exactly 80 x 25.
  bool may_erase;
  bool may_erase_line;
  bool may_clear;
  bool line_moves;  // LF and CR may move the cursor
  int last_row;     // the terminal's last row: 25, or 24 where row 25 is left out
  Frame* shown;
  TerminalState term;
  std::string out;

  // --- The frame against the model -----------------------------------------------------

  const Cell& want(int r, int c) const { return target->cell(r, c); }
  Cell& have(int r, int c) { return (*shown)[(r - 1) * kColumns + (c - 1)]; }
  const Cell& have(int r, int c) const { return (*shown)[(r - 1) * kColumns + (c - 1)]; }
  bool row_unchanged(int target_row, int shown_row) const {
    return std::memcmp(&want(target_row, 1), &have(shown_row, 1), kColumns * sizeof(Cell)) == 0;
  }

  // The pen `attr` draws cell `t` as it should look.
  bool fits(int attr, Cell t) const {
    if (attr == t.attr) return true;
    if (attr < 0 || !is_blank(t.ch)) return false;
    const auto a = static_cast<std::uint8_t>(attr);
    return background_of(a) == background_of(t.attr) &&
           (!blink_shows || (a & 0x80) == (t.attr & 0x80));
  }

  bool looks_same(Cell a, Cell b) const {
    if (a == b) return true;
    if (is_blank(a.ch)) return is_blank(b.ch) && fits(a.attr, b);
    return a.ch == b.ch && a.attr == b.attr;
  }

  bool differs(int r, int c) const { return !looks_same(have(r, c), want(r, c)); }

  // What rows `from` to `to` show is unknown: each cell is taken to show something else than
  // the model, so that it is written whatever it shows.
  void forget_rows(int from, int to) {
    for (int r = from; r <= to; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const Cell t = want(r, c);
        have(r, c) = Cell{static_cast<std::uint8_t>(t.ch == 'A' ? 'B' : 'A'), t.attr};
      }
    }
  }

  int next_difference(int r, int c) const {
    for (;;) {
      // Cells that are the same byte for byte are passed over four at a time.
      while (c + 3 <= kColumns && std::memcmp(&have(r, c), &want(r, c), 4 * sizeof(Cell)) == 0) {
        c += 4;
      }
      if (c > kColumns || differs(r, c)) return c;
      ++c;
    }
  }

  // --- Pens ---------------------------------------------------------------------------

  // The attribute to select before drawing cell (r, c), or -1 when the pen already fits. For a
  // blank the pen of the next printed cell of the same background is taken, so that the run
  // needs one SGR, not two; failing that only the background changes.
  int pen_for(int r, int c, int current) const {
    const Cell t = want(r, c);
    if (fits(current, t)) return -1;
    if (!is_blank(t.ch)) return t.attr;
    for (int k = c + 1; k <= kColumns; ++k) {
      const Cell n = want(r, k);
      if (!is_blank(n.ch)) {
        if (fits(n.attr, t)) return n.attr;
        break;
      }
    }
    const int base = current >= 0 ? current : t.attr;
    const int blink = blink_shows ? t.attr & 0x80 : relative_sgr ? base & 0x80 : 0;
    return (base & 0x0F) | (t.attr & 0x70) | blink;
  }

  bool use_delta(int from, int to) const {
    return relative_sgr && from >= 0 &&
           sgr_change_length(from, to) < static_cast<int>((*sgr)[to].size());
  }

  int sgr_length(int attr) const { return sgr_length_from(term.sgr, attr); }
  int sgr_length_from(int from, int attr) const {
    return use_delta(from, attr) ? sgr_change_length(from, attr)
                                 : static_cast<int>((*sgr)[attr].size());
  }

  void select(int attr) {
    if (attr < 0) return;
    if (use_delta(term.sgr, attr)) {
      const SgrChange change = sgr_change(term.sgr, attr);
      out += "\x1b[";
      for (int i = 0; i < change.count; ++i) {
        if (i > 0) out += ';';
        append_number(out, change.parameters[i]);
      }
      out += 'm';
    } else {
      out += (*sgr)[attr];
    }
    term.sgr = attr;
  }

  // --- Glyphs ---------------------------------------------------------------------------

  int glyph_size(std::uint8_t ch) const {
    if (!bbs) return glyph_utf8[ch].size;
    return doorway && (ch < 0x20 || ch == 0x7F) && ch != 0 ? 2 : 1;
  }

  void append_glyph(std::uint8_t ch) {
    if (!bbs) {
      const utf8::Encoded& g = glyph_utf8[ch];
      out.append(g.bytes.data(), g.size);
    } else if (ch >= 0x20 && ch != 0x7F) {
      out += static_cast<char>(ch);
    } else if (ch == 0) {
      out += ' ';
    } else if (doorway) {
      out += '\0';
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(cp437_look_alike(ch));
    }
  }

  // --- Cursor moves ---------------------------------------------------------------------

  // The move last worked out: a move is weighed first and then made.
  struct LastMove {
    CursorPlace from{-1};
    int row = 0, column = 0;
    ShortSequence bytes;
  };
  mutable LastMove last_move;

  static CursorPlace place_of(const TerminalState& at) {
    return {at.row, at.column, at.pending_wrap, at.region};
  }

  const ShortSequence& move(const TerminalState& at, int r, int c) const {
    LastMove& m = last_move;
    const CursorPlace from = place_of(at);
    if (m.from != from || m.row != r || m.column != c) {
      m.from = from;
      m.row = r;
      m.column = c;
      m.bytes = shortest_move(from, r, c, bbs, line_moves);
    }
    return m.bytes;
  }

  int move_length(const TerminalState& at, int r, int c) const {
    if (at.row == r && at.column == c && !at.pending_wrap) return 0;
    return move(at, r, c).n;
  }
  int move_length(int r, int c) const { return move_length(term, r, c); }

  void move_to(int r, int c) {
    if (term.row == r && term.column == c && !term.pending_wrap) return;
    out += move(term, r, c).view();
    term.row = r;
    term.column = c;
    term.pending_wrap = false;
  }

  // --- Cells ------------------------------------------------------------------------------

  // Draws cell (r, c) at the cursor, which is there.
  void put(int r, int c) {
    if (bbs && r == last_row && c == kColumns) return put_last_cell();
    const Cell t = want(r, c);
    select(pen_for(r, c, term.sgr));
    append_glyph(t.ch);
    have(r, c) = t;  // the pen fits it
    if (c < kColumns) {
      term.column = c + 1;
    } else if (bbs) {
      term.row = 0;  // wrapped at once, or not where the wrap is off: unknown
    } else {
      term.pending_wrap = true;
    }
  }

  // The last row's column 80 of an ANSI-BBS terminal, which would scroll the screen when
  // written with the wrap on: its glyph is written in column 79 and moved into column 80 by an
  // insert (ICH), then column 79 is written again. The cursor ends in column 80 either way.
  void put_last_cell() {
    const int r = last_row;
    if (term.column == kColumns) out += "\x1b[D";
    const Cell last = want(r, kColumns);
    select(pen_for(r, kColumns, term.sgr));
    append_glyph(last.ch);
    have(r, kColumns) = Cell{last.ch, static_cast<std::uint8_t>(term.sgr)};
    out += "\x1b[D\x1b[@";
    const Cell before = want(r, kColumns - 1);
    select(pen_for(r, kColumns - 1, term.sgr));
    append_glyph(before.ch);
    have(r, kColumns - 1) = Cell{before.ch, static_cast<std::uint8_t>(term.sgr)};
    term.row = r;
    term.column = kColumns;
  }

  // The bytes it takes to draw the cells from the cursor's column up to c - 1 again (and,
  // when `then_cell`, to select the pen for cell c); kNoMove once that reaches `limit`.
  int rewrite_length(int r, int c, int limit, bool then_cell) const {
    int pen = term.sgr;
    int total = 0;
    for (int k = term.column; k <= c; ++k) {
      if (k == c && !then_cell) break;
      const int p = pen_for(r, k, pen);
      if (p >= 0) {
        total += sgr_length_from(pen, p);
        pen = p;
      }
      if (k < c) total += glyph_size(want(r, k).ch);
      if (total >= limit) return kNoMove;
    }
    return total;
  }

  // Brings the cursor to (r, c): by a move, or by writing a short gap of unchanged cells again
  // when that is shorter (a typed space over a blank is one byte, CUF three). With `for_cell`
  // the pen that cell c then needs is part of the reckoning.
  void reach(int r, int c, bool for_cell = true) {
    if (term.row == r && !term.pending_wrap && term.column < c) {
      const int p = for_cell ? pen_for(r, c, term.sgr) : -1;
      const int pen_cost = p >= 0 ? sgr_length(p) : 0;
      // No move to the right is shorter than CUF's three bytes: a gap rewritten in fewer needs
      // no reckoning of the move.
      const int least = 3 + pen_cost;
      const bool short_gap = c - term.column < least && rewrite_length(r, c, least, for_cell) < least;
      const int by_move = short_gap ? 0 : move_length(r, c) + pen_cost;
      if (short_gap ||
          (c - term.column < by_move && rewrite_length(r, c, by_move, for_cell) < by_move)) {
        for (int k = term.column; k < c; ++k) put(r, k);
        return;
      }
    }
    move_to(r, c);
  }

  // First column of the blank run at the end of row r that one pen can erase (81: none).
  int blank_tail(int r) const {
    const Cell last = want(r, kColumns);
    if (!is_blank(last.ch)) return kColumns + 1;
    int c = kColumns;
    while (c > 1 && is_blank(want(r, c - 1).ch) && fits(last.attr, want(r, c - 1))) --c;
    return c;
  }

  // Erases from c to the end of the row (EL, erase in line) in the pen of cell c.
  void erase_to_end(int r, int c) {
    reach(r, c);
    select(pen_for(r, c, term.sgr));
    out += "\x1b[K";
    for (int k = c; k <= kColumns; ++k) have(r, k) = want(r, k);  // blanks the pen fits
  }

  // --- Rows ---------------------------------------------------------------------------

  // Paints the cells of row r that differ, from column c: each stretch reached and written,
  // a run of blanks erased (ECH) where that is shorter, the rest of the row erased (EL) where
  // that is shorter than writing it.
  void paint_row(int r, int c, bool allow_erase) {
    c = next_difference(r, c);
    if (c > kColumns) return;
    const int tail = allow_erase && may_erase_line ? blank_tail(r) : kColumns + 1;
    while (c <= kColumns) {
      if (c >= tail) {
        // Erasing the rest of the row against writing it: both start from here, and only the
        // row, the cursor and the pen differ between them.
        std::string kept = std::move(out);
        const TerminalState start = term;
        std::array<Cell, kColumns> row;
        std::memcpy(row.data(), &have(r, 1), sizeof row);
        out.clear();
        erase_to_end(r, c);
        std::string by_erase = std::move(out);
        const TerminalState after_erase = term;
        term = start;
        std::swap_ranges(row.begin(), row.end(), &have(r, 1));  // row: the erased cells
        out.clear();
        paint_row(r, c, false);
        if (by_erase.size() <= out.size()) {
          out = std::move(by_erase);
          term = after_erase;
          std::memcpy(&have(r, 1), row.data(), sizeof row);
        }
        kept += out;
        out = std::move(kept);
        return;
      }
      const Cell t = want(r, c);
      if (is_blank(t.ch)) {
        int end = c + 1;  // one past the run of blanks that the pen of cell c can erase
        while (end <= kColumns && is_blank(want(r, end).ch) && fits(t.attr, want(r, end))) ++end;
        // Blanks at the end of the run that are right already need no erase (a Backspace in
        // a field clears one cell, not the rest of the field).
        while (end > c + 1 && !differs(r, end - 1)) --end;
        const int count = end - c;
        if (count > 4 && !bbs && may_erase) {
          const int next = next_difference(r, end);
          const int after_erase =
              next <= kColumns ? move_length(TerminalState{r, c, false, -1}, r, next) : 0;
          const int after_writing =
              next <= kColumns ? move_length(TerminalState{r, end, false, -1}, r, next) : 0;
          const int erase_cost = 3 + digit_count(count) + after_erase;
          const int write_cost = count + after_writing;
          if (erase_cost < write_cost) {
            reach(r, c);
            select(pen_for(r, c, term.sgr));
            out += "\x1b[";
            append_number(out, count);
            out += 'X';  // ECH, erase character: blanks without moving the cursor
            for (int k = c; k < end; ++k) have(r, k) = want(r, k);  // blanks the pen fits
            c = next;
            continue;
          }
        }
      }
      reach(r, c);
      put(r, c);
      c = next_difference(r, c + 1);
    }
  }

  // Paints every row that differs (`unchanged`, when given, tells the rows that are the same
  // already). Afterwards every cell looks as the model's does, so the model's cells are what
  // is kept (a blank drawn in a pen of another foreground included): a row that stays the same
  // then compares equal at once next time. Once the output is longer than `limit` the rest is
  // left undone: this way has lost against one of that length.
  void paint_rows(const RowFlags* unchanged = nullptr,
                  std::size_t limit = std::string::npos) {
    for (int r = 1; r <= last_row; ++r) {
      if (unchanged ? !(*unchanged)[r] : !row_unchanged(r, r)) {
        paint_row(r, 1, true);
        std::memcpy(&have(r, 1), &want(r, 1), kColumns * sizeof(Cell));
        if (out.size() > limit) return;
      }
    }
  }

  // A copy to try an alternative on, painting over `frame` (given a copy of what this one
  // shows when `copy_frame`), with its own empty output.
  Painter alternative(Frame& frame, bool copy_frame) {
    std::string kept = std::move(out);
    Painter p = *this;
    out = std::move(kept);
    p.out.clear();
    if (copy_frame) frame = *shown;
    p.shown = &frame;
    return p;
  }

  // --- Whole-screen operations ----------------------------------------------------------

  // Clears the terminal in the pen `attr` (ED, erase in display, which also blanks whatever
  // lies beyond 80 x 25 on a larger terminal). When nothing is known of the terminal (at the
  // start, after an outside program), the settings a program may have left that would garble
  // the drawing go back first: the ASCII character set in G0 (ESC ( B), replace mode (IRM
  // off, CSI 4 l), absolute origin (DECOM off, CSI ? 6 l), no scrolling region (CSI r).
  void clear(int attr, bool reset_modes) {
    if (reset_modes && !bbs) out += "\x1b(B\x1b[4l\x1b[?6l\x1b[r";
    if (reset_modes) term.region = false;
    if (!may_clear) {
      // Clearing would change more than the 80 x 25 cells or leave the default colours:
      // every cell is written instead.
      term.row = term.column = 0;
      term.pending_wrap = false;
      forget_rows(1, kRows);
      return;
    }
    if (term.sgr != attr) select(attr);
    out += "\x1b[H\x1b[2J";
    term.row = 1;
    term.column = 1;
    term.pending_wrap = false;
    shown->fill(Cell{' ', static_cast<std::uint8_t>(attr)});
  }

  // Scrolls rows 1 to 24 up by `count` inside a scrolling region (DECSTBM 1;24): the top rows
  // are deleted (DL), so row 25 and the rest of the terminal stay and nothing goes into the
  // terminal's scrollback (as a line feed at the region's bottom would on many terminals). The
  // region is set by the first scroll and stays set for the run; it is given back with the
  // other modes.
  void scroll(int count) {
    const Cell fill = want(kScrollRows, kColumns);
    if (term.sgr < 0 || (may_erase && is_blank(fill.ch) && !fits(term.sgr, fill))) {
      select(fill.attr);
    }
    if (!term.region) {
      out += "\x1b[1;24r";  // homes the cursor
      term.region = true;
      term.row = 1;
      term.column = 1;
      term.pending_wrap = false;
    }
    move_to(1, 1);
    ShortSequence s;
    s.csi(count, 'M');
    out += s.view();
    std::copy(shown->begin() + count * kColumns, shown->begin() + kScrollRows * kColumns,
              shown->begin());
    std::fill(shown->begin() + (kScrollRows - count) * kColumns,
              shown->begin() + kScrollRows * kColumns,
              Cell{' ', static_cast<std::uint8_t>(term.sgr)});
    // Without background colour erase the new rows show the terminal's default colours.
    if (!may_erase) forget_rows(kScrollRows - count + 1, kScrollRows);
  }

  bool row_looks_same(int target_row, int shown_row) const {
    return row_unchanged(target_row, shown_row) || row_looks_alike(target_row, shown_row);
  }
  // Without the quick comparison of row_looks_same.
  bool row_looks_alike(int target_row, int shown_row) const {
    for (int c = 1; c <= kColumns; ++c) {
      if (!looks_same(have(shown_row, c), want(target_row, c))) return false;
    }
    return true;
  }

  // How far rows 1 to 24 seem to have scrolled up since the frame was shown (0: not at all):
  // the shift under which the most rows that now differ would match again. `unchanged` tells
  // the rows that are the same already.
  int scroll_distance(const RowFlags& unchanged) const {
    int candidates = 0;  // rows that may have moved
    for (int r = 1; r <= kScrollRows && candidates < 2; ++r) candidates += !unchanged[r];
    if (candidates < 2) return 0;
    RowFlags same{};
    int differing = 0;
    for (int r = 1; r <= kScrollRows; ++r) {
      same[r] = unchanged[r] || row_looks_alike(r, r);
      if (!same[r]) ++differing;
    }
    if (differing < 2) return 0;
    int best = 0;
    int best_gain = 1;
    for (int k = 1; k < kScrollRows; ++k) {
      int gain = 0;
      for (int r = 1; r + k <= kScrollRows; ++r) {
        if (!same[r] && row_looks_same(r, r + k)) ++gain;
      }
      if (gain > best_gain) {
        best_gain = gain;
        best = k;
      }
    }
    return best;
  }
};

std::uint8_t cp437_look_alike(std::uint8_t ch) {
  if (ch < 0x20) return control_look_alikes[ch];
  if (ch == 0x7F) return '^';  // the house
  return ch;
}

Renderer::Renderer(TerminalCapabilities capabilities) : caps_(capabilities) {}

void Renderer::set_capabilities(TerminalCapabilities capabilities) {
  caps_ = capabilities;
  invalidate();
}

void Renderer::set_terminal_size(int rows, int columns) {
  if (rows <= 0) rows = TextScreen::rows;
  if (columns <= 0) columns = TextScreen::columns;
  const bool first = !size_told_;
  size_told_ = true;
  if (rows == terminal_rows_ && columns == terminal_columns_) return;
  // (The size found at the start is no growth: what the window held then is not ours.)
  const bool grew = !first && (rows > terminal_rows_ || columns > terminal_columns_);
  blank_outside_ = blank_outside_ || (grew && (rows > TextScreen::rows || columns > TextScreen::columns));
  terminal_rows_ = rows;
  terminal_columns_ = columns;
  invalidate();
}

void Renderer::invalidate() {
  frame_known_ = false;
  notice_shown_ = false;
  term_ = TerminalState{};
  visibility_ = Visibility::unknown;
  shape_ = -1;
}

namespace {

// The pen for clearing the screen before a full repaint: the background most of the blank
// cells have, with the foreground of the most frequent attribute on that background.
int clearing_pen(const TextScreen& screen) {
  std::array<int, 8> blanks{};
  std::array<int, 256> uses{};
  for (int r = 1; r <= kRows; ++r) {
    for (int col = 1; col <= kColumns; ++col) {
      const Cell c = screen.cell(r, col);
      if (is_blank(c.ch)) ++blanks[background_of(c.attr)];
      ++uses[c.attr];
    }
  }
  const int bg = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
  int pen = (bg << 4) | 7;
  int most = 0;
  for (int a = 0; a < 256; ++a) {
    if (background_of(static_cast<std::uint8_t>(a)) == bg && uses[a] > most &&
        (a & 0x80) == 0) {
      most = uses[a];
      pen = a;
    }
  }
  return pen;
}

// Whether clearing the screen first could beat an update of `bytes`: the clear takes 7 and
// every printed cell at least one. `printed` holds the printed cells of each row (-1: not
// counted yet); the rows are counted only until the answer is plain.
bool clearing_may_pay(const TextScreen& screen, PrintedCells& printed, std::size_t bytes) {
  if (bytes <= 7) return false;
  const std::size_t limit = bytes - 7;
  std::size_t sum = 0;
  for (int r = 1; r <= kRows; ++r) {
    if (printed[r] >= 0 && (sum += static_cast<std::size_t>(printed[r])) >= limit) return false;
  }
  for (int r = 1; r <= kRows; ++r) {
    if (printed[r] >= 0) continue;
    printed[r] = static_cast<std::int8_t>(printed_in_row(screen, r));
    if ((sum += static_cast<std::size_t>(printed[r])) >= limit) return false;
  }
  return true;
}

}  // namespace

std::string Renderer::draw_notice() {
  std::string out = caps_.ansi_bbs() ? "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J"
                                   : "\x1b[?25l\x1b(B\x1b[4l\x1b[?6l\x1b[r\x1b[0;37;40m\x1b[H\x1b[2J";
  std::string text = "This window is ";
  append_number(text, terminal_columns_);
  text += " columns by ";
  append_number(text, terminal_rows_);
  text += " rows. The program needs at least 80 columns by 24 rows: please enlarge it.";
  // Word-wrapped to the window's width, one CUP per line, so the terminal never wraps or
  // scrolls by itself.
  int row = 1;
  std::size_t pos = 0;
  // The last column stays empty: writing it would leave a wrap pending.
  const auto width = static_cast<std::size_t>(std::max(1, terminal_columns_ - 1));
  while (pos < text.size() && row <= terminal_rows_) {
    std::size_t len = std::min(width, text.size() - pos);
    if (pos + len < text.size()) {
      const std::size_t space = text.rfind(' ', pos + len);
      if (space != std::string::npos && space > pos) len = space - pos;
    }
    if (row > 1) {
      out += "\x1b[";
      append_number(out, row);
      out += 'H';
    }
    out.append(text, pos, len);
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    ++row;
  }
  out += "\x1b[H";
  notice_shown_ = true;
  frame_known_ = false;
  term_ = TerminalState{1, 1, false, 0x07};
  visibility_ = Visibility::hidden;
  return out;
}

std::string Renderer::own_cursor_style() const {
  std::string s = "\x1b[";
  append_number(s, std::max(0, caps_.own_cursor_style));
  return s + " q";
}

void Renderer::append_cursor(std::string& out, const TextScreen& screen) {
  const CursorShape shape = screen.cursor_shape();
  if (shape == CursorShape::hidden) return;
  if (shape_ != static_cast<int>(shape)) {
    if (caps_.linux_console) {
      out += shape == CursorShape::underline    ? "\x1b[?2c"
             : shape == CursorShape::half_block ? "\x1b[?4c"
                                                : "\x1b[?0c";
    } else if (caps_.cursor_style) {
      // DECSCUSR: 4 steady underline, 2 steady block (there is no half-cell block), or the
      // terminal's own shape.
      out += shape == CursorShape::underline    ? "\x1b[4 q"
             : shape == CursorShape::half_block ? "\x1b[2 q"
                                                : own_cursor_style();
    }
    shape_ = static_cast<int>(shape);
  }
  if (visibility_ != Visibility::shown) {
    out += "\x1b[?25h";
    visibility_ = Visibility::shown;
  }
}

std::string Renderer::blank_outside() const {
  // SGR 0 first: the erased cells take the terminal's default colours.
  std::string out = "\x1b[0m";
  if (terminal_columns_ > kColumns) {
    for (int r = 1; r <= std::min(terminal_rows_, kRows); ++r) {
      out += "\x1b[";
      append_number(out, r);
      out += ";81H\x1b[K";
    }
  }
  if (terminal_rows_ > kRows) out += "\x1b[26H\x1b[J";
  return out;
}

std::string Renderer::update(const TextScreen& screen, bool place_cursor) {
  if (terminal_rows_ < TextScreen::rows - 1 || terminal_columns_ < TextScreen::columns) {
    return notice_shown_ ? std::string() : draw_notice();
  }

  Painter base(screen, *this, shown_);

  // The rows that are the same as the known frame, whose printed cells are counted already
  // if they were before.
  RowFlags unchanged{};
  PrintedCells printed;
  for (int r = 1; r <= kRows; ++r) {
    unchanged[r] = frame_known_ && base.row_unchanged(r, r);
    printed[r] = unchanged[r] ? printed_[r] : std::int8_t{-1};
  }

  // Up to three ways are painted: over the known frame, after scrolling rows 1 to 24 (when
  // they seem to have scrolled), and after clearing the screen; the shortest is sent. The
  // scrolled and the cleared way paint over frames of their own; the first over the known
  // frame itself, which is given up only when another way wins.
  const TerminalState start = base.term;
  std::optional<Painter> scrolled;
  // (An ANSI-BBS terminal may have no scrolling region: it is not scrolled. The region moves
  // whole rows: not where they go on past column 80.)
  const int distance = frame_known_ && !caps_.ansi_bbs() && base.may_erase_line
                           ? base.scroll_distance(unchanged)
                           : 0;
  if (distance > 0) {
    scrolled.emplace(base.alternative(scrolled_frame_, true));
    scrolled->scroll(distance);
    scrolled->paint_rows();
  }
  Painter* best = &base;
  if (frame_known_) {
    // Painting over the known frame is left off once it is longer than the scrolled way.
    base.paint_rows(&unchanged, scrolled ? scrolled->out.size() : std::string::npos);
    if (scrolled && scrolled->out.size() < base.out.size()) best = &*scrolled;
  }
  // Clearing first costs at least the clear and one byte per printed cell.
  std::optional<Painter> cleared;
  if (!frame_known_ || (base.may_clear && clearing_may_pay(screen, printed, best->out.size()))) {
    cleared.emplace(base.alternative(cleared_frame_, false));
    cleared->term = start;
    cleared->clear(clearing_pen(screen), !frame_known_);
    cleared->paint_rows();
    if (!frame_known_ || cleared->out.size() < best->out.size()) best = &*cleared;
  }

  std::string out;
  const bool hide = screen.cursor_shape() == CursorShape::hidden;
  // While the cursor shows it would dart about a long update; without synchronized output it
  // is hidden for the time of one.
  const bool long_update = best->out.size() >= 64;
  if (visibility_ != Visibility::hidden &&
      (hide || (long_update && !caps_.synchronized_output))) {
    out += "\x1b[?25l";
    visibility_ = Visibility::hidden;
  }
  if (blank_outside_) {
    // Only after a resize, which left the frame unknown: the painting starts from nowhere.
    out += blank_outside();
    blank_outside_ = false;
  }
  if (out.empty()) {
    out = std::move(best->out);
  } else {
    out += best->out;
  }
  best->out.clear();
  // A shown cursor ends at the model cursor (one in column 81 is shown in column 80); a hidden
  // one only when asked, so that what is written at the cursor afterwards lands there. A BBS
  // terminal may show the cursor whatever it is told: there it always goes to its place.
  if (!hide || place_cursor || caps_.ansi_bbs()) {
    best->reach(std::min(screen.cursor_row(), rows_shown()),
                std::min(screen.cursor_column(), kColumns), false);
    out += best->out;
  }
  append_cursor(out, screen);

  if (best != &base) shown_ = *best->shown;
  printed_ = printed;
  term_ = best->term;
  frame_known_ = true;
  if (caps_.synchronized_output && long_update) {
    out.insert(0, "\x1b[?2026h");
    out += "\x1b[?2026l";
  }
  return out;
}

std::string Renderer::cursor_return(const TextScreen& screen) const {
  const int row = std::min(screen.cursor_row(), rows_shown());
  const int column = std::min(screen.cursor_column(), kColumns);
  if (term_.row == row && term_.column == column && !term_.pending_wrap) return {};
  std::string out = "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
  return out;
}

std::string Renderer::finish(const TextScreen& screen) {
  std::string out = update(screen, true);
  out += "\x1b[0m";
  term_.sgr = -1;
  if (term_.region) {
    // Resetting the region homes the cursor: it goes back to the model cursor.
    out += "\x1b[r";
    term_.region = false;
    term_.row = term_.column = 1;
    out += cursor_return(screen);
    term_.row = std::min(screen.cursor_row(), rows_shown());
    term_.column = std::min(screen.cursor_column(), kColumns);
  }
  if (shape_ != static_cast<int>(CursorShape::outside_program)) {
    if (caps_.linux_console) {
      out += "\x1b[?0c";
    } else if (caps_.cursor_style) {
      out += own_cursor_style();
    }
    shape_ = static_cast<int>(CursorShape::outside_program);
  }
  if (visibility_ != Visibility::shown) out += "\x1b[?25h";
  visibility_ = Visibility::shown;
  return out;
}

}  // namespace talvik
