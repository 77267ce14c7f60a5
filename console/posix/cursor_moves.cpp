#include "console/posix/cursor_moves.hpp"

namespace talvik {
namespace {

constexpr int kScrollRows = 24;

// The shortest way along the row from the cursor's column to `c`. An ANSI-BBS terminal
// gets no CHA (the PC's driver did not have it).
ShortSequence horizontal(const CursorPlace& at, int c, bool bbs) {
  const int from = at.column;
  if (!at.pending_wrap && c == from) return {};
  ShortSequence best;
  if (c == 1) {
    best.add('\r');
    return best;
  }
  if (bbs) {
    best.add('\r');
    best.csi(c - 1, 'C');
  } else {
    best.csi(c, 'G');  // CHA, cursor character absolute
  }
  const auto consider = [&best](const ShortSequence& s) {
    if (s.n < best.n) best = s;
  };
  if (!at.pending_wrap) {
    ShortSequence s;
    if (c > from) {
      s.csi(c - from, 'C');  // CUF, cursor forward
    } else if (from - c <= 2) {
      for (int i = 0; i < from - c; ++i) s.add('\b');
    } else {
      s.csi(from - c, 'D');  // CUB, cursor backward
    }
    consider(s);
  }
  ShortSequence cr;
  cr.add('\r');
  cr.csi(c - 1, 'C');
  consider(cr);
  return best;
}

// The shortest way up or down the column to row `r`. LF only goes down from rows above 25,
// so it can never scroll the terminal; with the scrolling region set (never on a BBS
// terminal), LF and CUD stop at its bottom, so row 25 is reached from above by VPA only.
ShortSequence vertical(const CursorPlace& at, int r, bool bbs) {
  const int from = at.row;
  ShortSequence best;
  if (r == from) return best;
  if (r > from && at.region && r > kScrollRows) {
    best.csi(r, 'd');  // VPA, line position absolute
    return best;
  }
  ShortSequence s;
  if (r > from) {
    if (r - from <= 3) {
      for (int i = 0; i < r - from; ++i) s.add('\n');
    } else {
      s.csi(r - from, 'B');  // CUD, cursor down
    }
  } else {
    s.csi(from - r, 'A');  // CUU, cursor up
  }
  if (bbs) return s;
  best.csi(r, 'd');  // VPA, line position absolute
  if (s.n < best.n) best = s;
  return best;
}

}  // namespace

ShortSequence shortest_move(const CursorPlace& at, int r, int c, bool ansi_bbs) {
  ShortSequence cup;  // CUP, cursor position
  cup.add("\x1b[");
  if (r != 1 || c != 1) {
    cup.number(r);
    if (c != 1) {
      cup.add(';');
      cup.number(c);
    }
  }
  cup.add('H');
  if (at.row == 0) return cup;
  ShortSequence rel = horizontal(at, c, ansi_bbs);
  rel.append(vertical(at, r, ansi_bbs));
  return rel.n < cup.n ? rel : cup;
}

}  // namespace talvik
