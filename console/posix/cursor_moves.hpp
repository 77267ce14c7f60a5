// The cursor moves of the renderer: the shortest bytes that take the terminal's cursor from
// where it is known to be to a cell of the 80 x 25 screen, among CUP, CHA, VPA, CUF/CUB,
// CUU/CUD, CR, LF and BS. An ANSI-BBS terminal gets only what the PC's ANSI driver knew (no
// CHA, no VPA).
#pragma once

#include <cstring>
#include <string_view>

namespace talvik {

// Where the terminal's cursor is known to be, as far as a move depends on it.
struct CursorPlace {
  int row = 0;  // 0: unknown (only an absolute move gets anywhere)
  int column = 0;
  bool pending_wrap = false;  // column 80 was written: only absolute moves and CR are safe
  bool region = false;        // rows 1 to 24 are the scrolling region
  friend bool operator==(const CursorPlace&, const CursorPlace&) = default;
};

// A short escape sequence or control string being put together.
struct ShortSequence {
  char b[28];
  int n = 0;
  void add(char c) { b[n++] = c; }
  void add(std::string_view s) {
    std::memcpy(b + n, s.data(), s.size());
    n += static_cast<int>(s.size());
  }
  void number(int v) {
    if (v >= 100) {
      add(static_cast<char>('0' + v / 100));
      v %= 100;
      add(static_cast<char>('0' + v / 10));
    } else if (v >= 10) {
      add(static_cast<char>('0' + v / 10));
    }
    add(static_cast<char>('0' + v % 10));
  }
  // CSI n F, the parameter left out when it is 1 (the default of every move used here).
  void csi(int v, char final) {
    add("\x1b[");
    if (v != 1) number(v);
    add(final);
  }
  void append(const ShortSequence& o) {
    std::memcpy(b + n, o.b, static_cast<std::size_t>(o.n));
    n += o.n;
  }
  std::string_view view() const { return {b, static_cast<std::size_t>(n)}; }
};

// The shortest move from `at` to row r, column c (empty when the cursor is there, without a
// pending wrap). The horizontal part comes first: with a wrap pending it is CR or CHA, which
// clear it.
// Without `line_moves` (a caller's terminal, whose output a host may pass on with every LF
// made CR LF) neither LF nor CR is used.
ShortSequence shortest_move(const CursorPlace& at, int r, int c, bool ansi_bbs,
                            bool line_moves = true);

}  // namespace talvik
