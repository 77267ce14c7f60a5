// What a terminal gets: its character set, whether it is asked anything at the start, and what
// it is known to understand. For a caller it is chosen by what the caller's side told (the
// telnet client's terminal type, the drop file, TERM only on a terminal of the process's own),
// never by the server's environment; for the local terminal by the environment. Plain C++
// over its inputs, so that the choice is tested as a table; the devices act on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/posix/charset.hpp"
#include "console/posix/key_decoder.hpp"
#include "console/posix/renderer.hpp"

namespace talvik {

// The variables of the process's environment that speak of its terminal.
struct TerminalEnvironment {
  std::string term;       // TERM
  std::string colorterm;  // COLORTERM
  std::string sty;        // STY: inside GNU screen
  std::string tmux;       // TMUX: inside tmux
  static TerminalEnvironment of_process();
};

// What the choice starts from.
struct ProfileInputs {
  bool caller = false;  // a caller's session, not the local terminal
  bool door = false;    // the caller came through a BBS's drop file
  std::optional<Charset> charset;  // asked for on the command line
  std::string telnet_type;  // the telnet client's terminal type, empty when it told none
  std::string bbs_type;     // the terminal type the BBS's drop file tells, empty when none
  // The connection is a terminal of the process's own (a pseudo-terminal of sshd), whose
  // environment is the caller's.
  bool own_terminal = false;
  TerminalEnvironment environment;
};

struct TerminalProfile {
  Charset charset = Charset::utf8;
  // The terminal type the choice went by (empty: none known).
  std::string terminal_type;
  // UTF-8: the mode and cursor-shape queries (DECRQM, DECRQSS) go with the start-up probe.
  bool queries = true;
  // Code page 437: SyncTERM's doorway mode (CSI = 255 h) for the control bytes' glyphs.
  bool doorway = false;
  // SyncTERM: its own status line, on the bottom row by default, is hidden for the session
  // (DECSSDT) and given back as the terminal says it was (DECRQSS).
  bool status_line = false;
  // A caller: a host may pass the output on with every LF made CR LF, so neither LF nor CR
  // moves the cursor.
  bool line_moves = true;
  // UTF-8: the name the capabilities are read from, with COLORTERM and background colour erase.
  std::string capability_term;
  std::string colorterm;
  bool background_erase = true;
};

TerminalProfile choose_profile(const ProfileInputs& inputs);

// Whether a terminal of this type blinks the cells it is told to blink. kitty never blinks
// text, and rxvt-unicode shows it as a bright background: there the program blinks them.
bool terminal_blinks(std::string_view terminal_type);

// Whether a terminal type names an ANSI-BBS terminal (ansi, ansi-bbs, pcansi, syncterm, ...).
bool ansi_bbs_terminal(std::string_view terminal_type);

// The terminal's capabilities from what the probe learnt and the environment.
TerminalCapabilities capabilities_from(const KeyDecoder::Replies& replies,
                                       const char* term, const char* colorterm);

}  // namespace talvik
