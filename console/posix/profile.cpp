#include "console/posix/profile.hpp"

#include <cctype>
#include <cstdlib>

#include "console/posix/terminfo.hpp"

namespace talvik {

namespace {

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TerminalEnvironment TerminalEnvironment::of_process() {
  return {variable("TERM"), variable("COLORTERM"), variable("STY"), variable("TMUX")};
}

bool terminal_blinks(std::string_view terminal_type) {
  const std::string name = lower(terminal_type);
  return !(name == "xterm-kitty" || name.starts_with("rxvt"));
}

bool ansi_bbs_terminal(std::string_view terminal_type) {
  const std::string name = lower(terminal_type);
  for (std::string_view known : {"ansi", "ansi-bbs", "ansi-bbs-color", "pcansi", "pc-ansi",
                                 "syncterm", "scoansi", "cterm", "netrunner", "ansi.sys"}) {
    if (name == known) return true;
  }
  return false;
}

TerminalProfile choose_profile(const ProfileInputs& in) {
  const TerminalEnvironment& env = in.environment;
  // A caller's own environment is the process's only where the connection is the process's
  // own terminal (sshd passes the client's TERM on); elsewhere it is the server's (socat's,
  // the BBS's, systemd's) and says nothing of the caller.
  const bool callers_environment = !in.caller || in.own_terminal;
  TerminalProfile p;
  if (in.caller) {
    // What the caller's side told: the telnet client first, then the BBS, then TERM.
    p.terminal_type = !in.telnet_type.empty() ? in.telnet_type
                      : !in.bbs_type.empty()  ? in.bbs_type
                      : callers_environment   ? env.term
                                              : std::string();
  } else {
    p.terminal_type = env.term;
  }
  if (in.charset) {
    p.charset = *in.charset;
  } else if (!in.caller) {
    p.charset = Charset::utf8;
  } else if (in.door) {
    // A BBS passes its doors' output on as code page 437 unless it is told otherwise.
    p.charset = Charset::cp437;
  } else {
    p.charset = ansi_bbs_terminal(p.terminal_type) ? Charset::cp437 : Charset::utf8;
  }
  p.status_line = lower(p.terminal_type) == "syncterm";
  p.line_moves = !in.caller;
  if (p.charset == Charset::cp437) {
    // An ANSI-BBS terminal: asked nothing (it may never answer, and an unknown query may
    // leave a trace on its screen), told only what it understands.
    p.queries = false;
    p.doorway = lower(p.terminal_type) == "syncterm";
    return p;
  }
  p.capability_term = p.terminal_type;
  if (callers_environment) p.colorterm = env.colorterm;
  // The Linux console knows neither DECRQM nor DECRQSS and may print what it does not know.
  p.queries = p.capability_term != "linux";
  const std::string sty = callers_environment ? env.sty : "";
  const std::string tmux = callers_environment ? env.tmux : "";
  p.background_erase =
      has_background_colour_erase(p.capability_term.c_str(), sty.c_str(), tmux.c_str());
  return p;
}

TerminalCapabilities capabilities_from(const KeyDecoder::Replies& replies, const char* term,
                                       const char* colorterm) {
  TerminalCapabilities caps;
  const std::string_view term_name = term != nullptr ? term : "";
  const std::string_view colour = colorterm != nullptr ? colorterm : "";
  caps.linux_console = term_name == "linux";
  // The shape is changed only where the terminal said which it had, so that it can be given
  // back exactly (CSI 0 SP q is not "as before": xterm and rxvt take it as a blinking block).
  caps.cursor_style = !caps.linux_console && replies.cursor_style.has_value();
  caps.own_cursor_style = replies.cursor_style.value_or(0);
  caps.synchronized_output =
      replies.synchronized_output_mode && (*replies.synchronized_output_mode == 1 ||
                                           *replies.synchronized_output_mode == 2);
  caps.truecolor = colour == "truecolor" || colour == "24bit";
  // Only what changes is sent: a repaint after anything unknown starts from SGR 0 anyway, and
  // the title's two colours alternating many times a second cost half as many bytes this way.
  caps.relative_sgr = true;
  return caps;
}

}  // namespace talvik
