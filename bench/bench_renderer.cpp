// Bytes sent to the terminal, and the time it takes to work them out, for typical screens:
// the renderer beside a curses library driving the same screens (TERM=xterm-256color, 80x25,
// output counted), and beside a lower bound that does not depend on the renderer's habits:
// the glyph bytes of the cells that look different, an SGR only for the parameters that
// change, the cheapest cursor move to each run of changes, an erase where it is shorter than
// the blanks, a scroll as one line feed at the bottom of a scrolling region already set, and
// nothing for bringing a hidden cursor back.
//
// The benchmarks report the bytes as counters; after them a table compares all three: the
// renderer as the program sets it up (relative SGRs) and with complete SGRs. The scenarios:
// three pictures drawn over a blank screen (a sparse menu, dense art with random attributes,
// a one-colour text page), a switch from the menu to a question page, nine cells changing
// colour 1,000 times, 60 keys typed and echoed, 24 scrolls of rows 1 to 24 with a new line.
//
// `bench_renderer --steps=ours:SCENARIO` (or curses:SCENARIO) only runs that scenario's steps
// once, for counting instructions: bench/instructions.sh runs it under callgrind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset/cp437.hpp"
#include "console/posix/renderer.hpp"
#include "console/text_screen.hpp"

namespace talvik {
namespace {

constexpr int kRows = TextScreen::rows;
constexpr int kColumns = TextScreen::columns;

// --- Scenarios --------------------------------------------------------------------------------

struct Scenario {
  std::string name;
  TextScreen start;                // already on the terminal before the measured steps
  std::vector<TextScreen> steps;   // the screen at each refresh
};

void box(TextScreen& s, int top, int left, int bottom, int right, std::uint8_t attr) {
  for (int c = left + 1; c < right; ++c) {
    s.set_cell(top, c, Cell{0xCD, attr});
    s.set_cell(bottom, c, Cell{0xCD, attr});
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.set_cell(r, left, Cell{0xBA, attr});
    s.set_cell(r, right, Cell{0xBA, attr});
  }
  s.set_cell(top, left, Cell{0xC9, attr});
  s.set_cell(top, right, Cell{0xBB, attr});
  s.set_cell(bottom, left, Cell{0xC8, attr});
  s.set_cell(bottom, right, Cell{0xBC, attr});
}

void text_at(TextScreen& s, int row, int column, std::string_view text, int fg, int bg) {
  s.set_color(fg, bg);
  s.locate_cursor(row, column);
  s.print_text(text, false);
}

TextScreen blank_screen() {
  TextScreen s;
  s.clear_screen();
  return s;
}

TextScreen menu_picture() {
  TextScreen s;
  s.set_color(15, 1);
  s.clear_screen();
  box(s, 3, 12, 21, 68, 0x1B);
  text_at(s, 5, 22, "T A L V I K N E T   M E M B E R S H I P", 14, 1);
  for (int c = 14; c < 67; ++c) s.set_cell(7, c, Cell{0xC4, 0x1B});
  const char* items[] = {"Read the network policy", "Message area lists", "File area list",
                         "Fill in an application", "Quit"};
  for (int i = 0; i < 5; ++i) {
    text_at(s, 9 + 2 * i, 25, std::string(1, static_cast<char>('1' + i)), 14, 1);
    text_at(s, 9 + 2 * i, 27, "\xFE ", 11, 1);
    text_at(s, 9 + 2 * i, 29, items[i], 15, 1);
  }
  text_at(s, 23, 20, "Enter your choice \xAF ", 15, 1);
  s.set_color(0, 7);
  s.locate_cursor(25, 1);
  s.print_text(std::string(" TalvikNet application") + std::string(58, ' '), false);
  s.set_color(15, 1);
  s.locate_cursor(23, 39);
  return s;
}

TextScreen dense_art() {
  TextScreen s;
  std::mt19937 rng(2026);
  const std::uint8_t shades[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const auto attr = static_cast<std::uint8_t>(rng() % 256);
      std::uint8_t ch = shades[rng() % 8];
      if (rng() % 5 == 0) ch = static_cast<std::uint8_t>(rng() % 256);
      if (ch == 0x00 || ch == 0x20) ch = 0xB1;
      s.set_cell(r, c, Cell{ch, attr});
    }
  }
  return s;
}

TextScreen text_page() {
  TextScreen s;
  s.clear_screen();
  const char* words =
      "Every system that joins the network agrees to carry its echo areas without charge, to "
      "pass on mail for its neighbours within a day, and to keep a nodelist no older than two "
      "weeks. Operators answer routed mail addressed to them, keep their hours as listed, and "
      "tell their coordinator before a change of number, software or hours. Systems that are "
      "down for more than a week are marked in the list; after a month they are removed. The "
      "network does not ask for money. Messages in the echo areas stay on topic, carry real "
      "names where the area asks for them, and contain no commercial offers. Disputes go to the "
      "coordinator first, then to the council, whose word is final.";
  std::string line;
  int row = 2;
  std::string_view rest = words;
  while (!rest.empty() && row <= 23) {
    std::size_t len = std::min<std::size_t>(72, rest.size());
    if (len < rest.size()) len = rest.rfind(' ', len);
    s.locate_cursor(row, 4);
    s.print_text(rest.substr(0, len), false);
    rest.remove_prefix(std::min(rest.size(), len + 1));
    row += 2;
  }
  s.locate_cursor(24, 1);
  return s;
}

Scenario picture_over_blank(std::string name, TextScreen picture) {
  Scenario sc{std::move(name), blank_screen(), {}};
  sc.steps.push_back(picture);
  return sc;
}

// The question page the menu's choice 4 switches to: another box, labels and empty fields.
TextScreen question_page() {
  TextScreen s;
  s.set_color(15, 1);
  s.clear_screen();
  box(s, 1, 1, 24, 80, 0x1E);
  text_at(s, 2, 28, "QUESTIONS PAGE ONE", 14, 1);
  const char* labels[] = {"Your full name", "Your street address", "City, state, postcode",
                          "Voice phone number", "Name of your BBS", "Its phone number"};
  for (int i = 0; i < 6; ++i) {
    text_at(s, 5 + 3 * i, 4, labels[i], 11, 1);
    s.set_color(15, 0);
    s.locate_cursor(6 + 3 * i, 6);
    s.print_text(std::string(40, ' '), false);
  }
  text_at(s, 25, 1, " Enter answers each line ", 0, 7);
  s.set_color(15, 0);
  s.locate_cursor(6, 6);
  return s;
}

Scenario page_switch() {
  Scenario sc{"page_switch", menu_picture(), {}};
  sc.steps.push_back(question_page());
  return sc;
}

Scenario nine_cells() {
  Scenario sc{"nine_cells_x1000", menu_picture(), {}};
  TextScreen s = sc.start;
  for (int i = 0; i < 1000; ++i) {
    text_at(s, 14, 27, "\xFE Fill in", i % 2 == 0 ? 14 : 15, 1);
    sc.steps.push_back(s);
  }
  return sc;
}

Scenario typing() {
  TextScreen s = menu_picture();
  s.set_color(15, 1);
  s.locate_cursor(23, 39);
  s.set_cursor_shape(CursorShape::underline);
  Scenario sc{"60_keys", s, {}};
  const std::string typed = "Talvik Harbour Systems BBS, node 7, open from 22:00 to 07:00";
  for (char ch : typed) {
    s.put_char(static_cast<std::uint8_t>(ch));
    sc.steps.push_back(s);
  }
  return sc;
}

Scenario scrolling() {
  TextScreen s;
  s.set_color(7, 0);
  s.clear_screen();
  for (int i = 1; i <= 24; ++i) {
    s.locate_cursor(i, 1);
    s.print_text("Area " + std::to_string(100 + i) + "  General discussion of item " +
                     std::to_string(i * 37 % 101),
                 false);
  }
  text_at(s, 25, 1, " More: press a key ", 0, 7);
  s.set_color(7, 0);
  s.locate_cursor(24, 1);
  s.print_text("");
  Scenario sc{"24_scrolls", s, {}};
  for (int i = 0; i < 24; ++i) {
    s.print_text("Area " + std::to_string(200 + i) + "  Regional traffic for zone " +
                 std::to_string(i * 13 % 29));
    sc.steps.push_back(s);
  }
  return sc;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = [] {
    std::vector<Scenario> v;
    v.push_back(picture_over_blank("sparse_menu", menu_picture()));
    v.push_back(picture_over_blank("dense_art", dense_art()));
    v.push_back(picture_over_blank("text_page", text_page()));
    v.push_back(page_switch());
    v.push_back(nine_cells());
    v.push_back(typing());
    v.push_back(scrolling());
    return v;
  }();
  return all;
}

// --- The renderer ---------------------------------------------------------------------------

double cpu_now_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The bytes of the steps; `cpu_us` gets the processor time they took.
std::size_t run_renderer(const Scenario& sc, TerminalCapabilities caps = {},
                         double* cpu_us = nullptr) {
  Renderer renderer(caps);
  renderer.update(sc.start);
  std::size_t bytes = 0;
  const double start = cpu_now_us();
  for (const TextScreen& s : sc.steps) bytes += renderer.update(s).size();
  if (cpu_us != nullptr) *cpu_us = cpu_now_us() - start;
  return bytes;
}

// --- The lower bound ------------------------------------------------------------------------

constexpr std::array<int, 8> pc2ansi = {0, 4, 2, 6, 1, 5, 3, 7};

bool is_blank(std::uint8_t ch) { return ch == 0x00 || ch == 0x20; }
int glyph_bytes(std::uint8_t ch) {
  const char32_t g = cp437::glyph[ch];
  return g < 0x80 ? 1 : g < 0x800 ? 2 : 3;
}
int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

struct Pen {
  int fg = 7, bg = 0, blink = 0;
};

using Frame = std::array<Cell, kRows * kColumns>;

Frame frame_of(const TextScreen& s) {
  Frame f;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) f[(r - 1) * kColumns + c - 1] = s.cell(r, c);
  }
  return f;
}

bool looks_same(Cell a, Cell b) {
  if (is_blank(a.ch) && is_blank(b.ch)) return (a.attr & 0x70) == (b.attr & 0x70);
  return a == b;
}

// An SGR naming only the parameters that change; the pen follows.
int sgr_delta(Pen& pen, Cell cell) {
  const bool blank = is_blank(cell.ch);
  const int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 7, blink = cell.attr >> 7;
  int params = 0, len = 0;
  if (!blank && fg != pen.fg) ++params, len += 2, pen.fg = fg;
  if (bg != pen.bg) ++params, len += 2, pen.bg = bg;
  if (!blank && blink != pen.blink) ++params, len += blink ? 1 : 2, pen.blink = blink;
  return params == 0 ? 0 : 3 + len + params - 1;
}

int move_cost(int fr, int fc, int tr, int tc) {
  const int cup = tr == 1 && tc == 1 ? 3 : 3 + digits(tr) + (tc != 1 ? 1 + digits(tc) : 0);
  if (fr == 0) return cup;
  int h = 0;
  if (tc != fc) {
    h = tc == 1 ? 1 : 3 + digits(tc);
    if (tc > fc) h = std::min(h, tc - fc == 1 ? 3 : 3 + digits(tc - fc));
    if (tc < fc) h = std::min(h, fc - tc <= 3 ? fc - tc : 3 + digits(fc - tc));
    if (tc > 1) h = std::min(h, 1 + (tc == 2 ? 3 : 3 + digits(tc - 1)));
  }
  int v = 0;
  if (tr != fr) {
    v = 3 + digits(tr);
    if (tr > fr) v = std::min({v, tr - fr, 3 + digits(tr - fr)});
    if (tr < fr) v = std::min(v, 3 + digits(fr - tr));
  }
  return std::min(cup, h + v);
}

struct BoundState {
  Frame shown{};
  Pen pen;
  int row = 0, column = 0;
  CursorShape shape = CursorShape::hidden;
};

// The cells of `target` that look different from `st.shown`, painted as cheaply as the
// measures above allow: each printed cell its glyph and the SGR parameters that change; each
// run of blanks of one background its spaces or an erase (EL to the end of the row, else ECH
// and the move past it); each gap the cheaper of a move and its glyphs (without SGRs).
int diff_bound(BoundState& st, const Frame& target) {
  int cost = 0;
  const auto want = [&](int r, int c) { return target[(r - 1) * kColumns + c - 1]; };
  const auto differs = [&](int r, int c) {
    return !looks_same(st.shown[(r - 1) * kColumns + c - 1], want(r, c));
  };
  const auto bg_of = [](Cell cell) { return (cell.attr >> 4) & 7; };
  for (int r = 1; r <= kRows; ++r) {
    int c = 1;
    while (c <= kColumns) {
      if (!differs(r, c)) {
        ++c;
        continue;
      }
      int reach = move_cost(st.row, st.column, r, c);
      if (st.row == r && st.column < c) {
        int gap = 0;
        for (int k = st.column; k < c; ++k) gap += glyph_bytes(want(r, k).ch);
        reach = std::min(reach, gap);
      }
      cost += reach;
      const Cell w = want(r, c);
      if (is_blank(w.ch)) {
        int end = c;
        while (end <= kColumns && is_blank(want(r, end).ch) && bg_of(want(r, end)) == bg_of(w)) {
          ++end;
        }
        const int n = end - c;
        const int spaces = n;
        const int erase = end > kColumns ? 3
                          : 3 + digits(n) + (differs(r, end) ? (n == 1 ? 3 : 3 + digits(n)) : 0);
        cost += sgr_delta(st.pen, w) + std::min(spaces, erase);
        for (int k = c; k < end; ++k) st.shown[(r - 1) * kColumns + k - 1] = want(r, k);
        st.row = r;
        st.column = end;
        c = end;
      } else {
        cost += sgr_delta(st.pen, w) + glyph_bytes(w.ch);
        st.shown[(r - 1) * kColumns + c - 1] = w;
        st.row = r;
        st.column = ++c;
      }
    }
  }
  return cost;
}

int step_bound(BoundState& st, const TextScreen& screen) {
  const Frame target = frame_of(screen);
  BoundState plain = st;
  int best = diff_bound(plain, target);
  BoundState chosen = plain;
  // Scrolling rows 1 to 24 by one first: the cheapest move to row 24 and a line feed there,
  // at the bottom of a region taken as set already.
  {
    BoundState scrolled = st;
    std::copy(scrolled.shown.begin() + kColumns, scrolled.shown.begin() + 24 * kColumns,
              scrolled.shown.begin());
    std::fill(scrolled.shown.begin() + 23 * kColumns, scrolled.shown.begin() + 24 * kColumns,
              Cell{' ', static_cast<std::uint8_t>(scrolled.pen.bg << 4)});
    const int column = std::max(scrolled.column, 1);
    const int cost = move_cost(scrolled.row, column, 24, column) + 1;
    scrolled.row = 24;
    scrolled.column = column;
    const int total = cost + diff_bound(scrolled, target);
    if (total < best) best = total, chosen = scrolled;
  }
  // Clearing to the most common blank background first.
  {
    std::array<int, 8> blanks{};
    for (const Cell& c : target) {
      if (is_blank(c.ch)) ++blanks[(c.attr >> 4) & 7];
    }
    const int bg = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
    BoundState cleared = st;
    const Cell fill{' ', static_cast<std::uint8_t>(bg << 4)};
    int cost = 7 + sgr_delta(cleared.pen, fill);
    cleared.shown.fill(fill);
    cleared.row = cleared.column = 1;
    cost += diff_bound(cleared, target);
    if (cost < best) best = cost, chosen = cleared;
  }
  st = chosen;
  const bool was_visible = st.shape != CursorShape::hidden;
  const bool visible = screen.cursor_shape() != CursorShape::hidden;
  // A hidden cursor may stay where the drawing left it.
  const int row = screen.cursor_row(), column = std::min(screen.cursor_column(), kColumns);
  if (visible) {
    int place = move_cost(st.row, st.column, row, column);
    if (st.row == row && st.column < column) {
      int gap = 0;
      for (int k = st.column; k < column; ++k) gap += glyph_bytes(screen.cell(row, k).ch);
      place = std::min(place, gap);
    }
    best += place;
    st.row = row;
    st.column = column;
  }
  if (visible != was_visible) best += 6;
  if (visible && screen.cursor_shape() != st.shape) best += 5;
  st.shape = screen.cursor_shape();
  return best;
}

std::size_t run_bound(const Scenario& sc) {
  BoundState st;
  st.shown = frame_of(sc.start);
  st.row = sc.start.cursor_row();
  st.column = std::min(sc.start.cursor_column(), kColumns);
  st.shape = sc.start.cursor_shape();
  st.pen = Pen{sc.start.cell(kRows, kColumns).attr & 0x0F,
               (sc.start.cell(kRows, kColumns).attr >> 4) & 7, 0};
  std::size_t total = 0;
  for (const TextScreen& s : sc.steps) total += static_cast<std::size_t>(step_bound(st, s));
  return total;
}

}  // namespace
}  // namespace talvik

// --- The curses library -----------------------------------------------------------------------

#if TALVIK_HAVE_CURSES
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#include <sys/stat.h>

#include <clocale>

namespace talvik {
namespace {

class Curses {
 public:
  Curses() {
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    // The library writes to the descriptor itself, so the bytes are counted as the size of
    // a scratch file.
    out_ = std::tmpfile();
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm(const_cast<char*>("xterm-256color"), out_, in_);
    set_term(screen_);
    start_color();
    for (int fg = 0; fg < 16; ++fg) {
      for (int bg = 0; bg < 8; ++bg) {
        init_pair(static_cast<short>(1 + fg * 8 + bg),
                  static_cast<short>(fg < 8 ? pc2ansi[fg] : 8 + pc2ansi[fg - 8]),
                  static_cast<short>(pc2ansi[bg]));
      }
    }
    noecho();
  }
  ~Curses() {
    endwin();
    delscreen(screen_);
    std::fclose(out_);
    std::fclose(in_);
  }
  Curses(const Curses&) = delete;
  Curses& operator=(const Curses&) = delete;

  // Puts the cells that changed since the last call into curses and refreshes, as a program
  // using it would; returns the bytes it wrote.
  std::size_t show(const TextScreen& s) {
    put_cells(s);
    return refresh();
  }

  void put_cells(const TextScreen& s) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const Cell cell = s.cell(r, c);
        Cell& put = given_[(r - 1) * kColumns + c - 1];
        if (given_known_ && put == cell) continue;
        put = cell;
        wchar_t text[2] = {static_cast<wchar_t>(cp437::glyph[cell.ch]), 0};
        const int pair = 1 + (cell.attr & 0x0F) * 8 + ((cell.attr >> 4) & 7);
        cchar_t cc;
        setcchar(&cc, text, (cell.attr & 0x80) ? A_BLINK : A_NORMAL, static_cast<short>(pair),
                 nullptr);
        mvwadd_wch(stdscr, r - 1, c - 1, &cc);
      }
    }
    const bool visible = s.cursor_shape() != CursorShape::hidden;
    curs_set(visible ? 1 : 0);
    wmove(stdscr, s.cursor_row() - 1, std::min(s.cursor_column(), kColumns) - 1);
    given_known_ = true;
  }

  std::size_t refresh() {
    const std::size_t before = written();
    wrefresh(stdscr);
    return written() - before;
  }

 private:
  std::size_t written() {
    std::fflush(out_);
    struct stat st {};
    fstat(fileno(out_), &st);
    return static_cast<std::size_t>(st.st_size);
  }

  Frame given_{};
  bool given_known_ = false;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
};

// The library's own work of a step: its refresh, without the cells handed to it.
[[gnu::noinline]] std::size_t refresh_of_curses_step(Curses& curses) { return curses.refresh(); }

[[gnu::noinline]] std::size_t steps_curses(Curses& curses, const Scenario& sc) {
  std::size_t bytes = 0;
  for (const TextScreen& s : sc.steps) {
    curses.put_cells(s);
    bytes += refresh_of_curses_step(curses);
  }
  return bytes;
}

std::size_t run_curses(const Scenario& sc, double* cpu_us = nullptr) {
  Curses curses;
  curses.show(sc.start);
  std::size_t bytes = 0;
  const double start = cpu_now_us();
  for (const TextScreen& s : sc.steps) bytes += curses.show(s);
  if (cpu_us != nullptr) *cpu_us = cpu_now_us() - start;
  return bytes;
}

}  // namespace
}  // namespace talvik
#endif

// --- Benchmarks and the table ---------------------------------------------------------------

namespace talvik {
namespace {

void BM_Renderer(benchmark::State& state, const Scenario* sc) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Renderer renderer;
    renderer.update(sc->start);
    state.ResumeTiming();
    bytes = 0;
    for (const TextScreen& s : sc->steps) bytes += renderer.update(s).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bound"] = static_cast<double>(run_bound(*sc));
}

#if TALVIK_HAVE_CURSES
void BM_Curses(benchmark::State& state, const Scenario* sc) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto curses = std::make_unique<Curses>();
    curses->show(sc->start);
    state.ResumeTiming();
    bytes = 0;
    for (const TextScreen& s : sc->steps) bytes += curses->show(s);
    state.PauseTiming();
    curses.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
#endif

// The least processor time of a few runs of the steps, in microseconds.
double least_cpu(const std::function<double()>& run) {
  double best = run();
  for (int i = 0; i < 9; ++i) best = std::min(best, run());
  return best;
}

// The renderer as the program sets it up for a terminal of the xterm family.
constexpr TerminalCapabilities program_caps{.relative_sgr = true};

void print_table() {
  std::printf("\n%-18s %7s %7s %7s %7s %8s %8s %8s %8s %10s %10s\n", "scenario", "ours",
              "ours-full", "curses", "bound", "ours/crs", "ours/bnd", "full/crs", "full/bnd",
              "ours cpu", "curses cpu");
  for (const Scenario& sc : scenarios()) {
    const std::size_t relative = run_renderer(sc, program_caps);
    const std::size_t ours = run_renderer(sc);
    const std::size_t bound = run_bound(sc);
    const double our_cpu = least_cpu([&] {
      double us = 0;
      run_renderer(sc, program_caps, &us);
      return us;
    });
#if TALVIK_HAVE_CURSES
    const std::size_t theirs = run_curses(sc);
    const double their_cpu = least_cpu([&] {
      double us = 0;
      run_curses(sc, &us);
      return us;
    });
#else
    const std::size_t theirs = 0;
    const double their_cpu = 0;
#endif
    const auto ratio = [](std::size_t a, std::size_t b) { return b ? double(a) / double(b) : 0.0; };
    std::printf("%-18s %7zu %7zu %7zu %7zu %8.2f %8.2f %8.2f %8.2f %10.0f %10.0f\n",
                sc.name.c_str(), relative, ours, theirs, bound, ratio(relative, theirs),
                ratio(relative, bound), ratio(ours, theirs), ratio(ours, bound), our_cpu,
                their_cpu);
  }
  std::printf("bytes over all steps; ours: relative SGRs (as the program sends them), "
              "ours-full: complete SGRs; cpu: microseconds of processor time for all steps, "
              "least of 10 runs\n");
}

// The steps alone, once, for an instruction count: everything before them (the scenarios,
// the first picture) is left out by callgrind's --toggle-collect on these two functions.
[[gnu::noinline]] std::size_t steps_ours(Renderer& renderer, const Scenario& sc) {
  std::size_t bytes = 0;
  for (const TextScreen& s : sc.steps) bytes += renderer.update(s).size();
  return bytes;
}

int run_steps(std::string_view what) {
  const auto colon = what.find(':');
  const std::string_view engine = what.substr(0, colon);
  const std::string_view name = colon == std::string_view::npos ? "" : what.substr(colon + 1);
  for (const Scenario& sc : scenarios()) {
    if (sc.name != name) continue;
    if (engine == "ours") {
      Renderer renderer(program_caps);
      renderer.update(sc.start);
      std::printf("%zu\n", steps_ours(renderer, sc));
      return 0;
    }
#if TALVIK_HAVE_CURSES
    if (engine == "curses") {
      Curses curses;
      curses.show(sc.start);
      std::printf("%zu\n", steps_curses(curses, sc));
      return 0;
    }
#endif
  }
  std::fprintf(stderr, "no such engine and scenario: %.*s\n", static_cast<int>(what.size()),
               what.data());
  return 2;
}

}  // namespace
}  // namespace talvik

int main(int argc, char** argv) {
  using namespace talvik;
  if (argc == 2 && std::string_view(argv[1]).starts_with("--steps=")) {
    return run_steps(std::string_view(argv[1]).substr(8));
  }
  for (const Scenario& sc : scenarios()) {
    benchmark::RegisterBenchmark(("Renderer/" + sc.name).c_str(), BM_Renderer, &sc);
#if TALVIK_HAVE_CURSES
    benchmark::RegisterBenchmark(("Curses/" + sc.name).c_str(), BM_Curses, &sc);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
