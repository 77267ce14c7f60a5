#include "console/posix/cursor_moves.hpp"

#include <optional>

namespace talvik {
namespace {

constexpr int kScrollRows = 24;

// The shortest way along the row from the cursor's column to `c` without naming the row, if
// there is one. An ANSI-BBS terminal gets no CHA (the PC's driver did not have it); without
// line moves there is no CR.
std::optional<ShortSequence> horizontal(const CursorPlace& at, int c, bool bbs,
                                        bool line_moves) {
  const int from = at.column;
  if (!at.pending_wrap && c == from) return ShortSequence{};
  if (c == 1 && line_moves) {
    ShortSequence cr;
    cr.add('\r');
    return cr;
  }
  std::optional<ShortSequence> best;
  const auto consider = [&best](const ShortSequence& s) {
    if (!best || s.n < best->n) best = s;
  };
  ShortSequence cr;
  cr.add('\r');
  cr.csi(c - 1, 'C');
  if (!bbs) {
    ShortSequence cha;
    cha.csi(c, 'G');  // CHA, cursor character absolute
    consider(cha);
  } else if (line_moves) {
    consider(cr);
  }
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
  if (line_moves) consider(cr);
  return best;
}

// The shortest way up or down the column to row `r`. LF only goes down from rows above 25,
// so it can never scroll the terminal; with the scrolling region set (never on a BBS
// terminal), LF and CUD stop at its bottom, so row 25 is reached from above by VPA only.
ShortSequence vertical(const CursorPlace& at, int r, bool bbs, bool line_moves) {
  const int from = at.row;
  ShortSequence best;
  if (r == from) return best;
  if (r > from && at.region && r > kScrollRows) {
    best.csi(r, 'd');  // VPA, line position absolute
    return best;
  }
  ShortSequence s;
  if (r > from) {
    if (r - from <= 3 && line_moves) {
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

ShortSequence shortest_move(const CursorPlace& at, int r, int c, bool ansi_bbs, bool line_moves) {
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
  const std::optional<ShortSequence> along = horizontal(at, c, ansi_bbs, line_moves);
  if (!along) return cup;
  ShortSequence rel = *along;
  rel.append(vertical(at, r, ansi_bbs, line_moves));
  return rel.n < cup.n ? rel : cup;
}

}  // namespace talvik
