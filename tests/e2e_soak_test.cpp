// A random-key soak of the built program on a pseudo-terminal: keys of every kind a terminal
// sends (text, control bytes, the escape sequences the key decoder knows, malformed and cut-off
// sequences, bracketed pastes, over-long lines, now and then Ctrl+C) reach it on every screen,
// with the sample pictures beside it or with damaged ones (cut off, random bytes, wrong lengths,
// aimed elsewhere, missing, a directory in their place). The program is started again whenever
// it ends. It must never die by a signal and never stop reacting: after a quiet spell, Enter,
// "J", Ctrl+C and a key end it within a limit. Every end is one the program allows: exit code
// 0, the terminal given back, and the screen showing the closing picture, a report line with
// one of the known messages, or "*Break*"; and nothing it started still runs.
//
// In the test run it is short: a few rounds from fixed seeds. scripts/soak.sh runs the same
// rounds for a given time. Environment:
//   TALVIK_SOAK_SECONDS  run rounds until this many seconds have passed (instead of a count)
//   TALVIK_SOAK_ROUNDS   the number of rounds otherwise (default 4 per test)
//   TALVIK_SOAK_SEED     the first round's seed; round n uses seed + n (default 1)
//   TALVIK_SOAK_REPORT   a file the figures of each test are appended to
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vterm.h>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"
#include "support/pty_harness.hpp"
#include "support/terminal_output.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const fs::path program_path = fs::path(TALVIK_BINARY_DIR) / "bin" / "talvik";
const fs::path interpreter_path = fs::path(TALVIK_BINARY_DIR) / "bin" / "talvik-command";
const fs::path sample_dir = fs::path(TALVIK_BINARY_DIR) / "sample";

// The messages a report line may carry: every ordinary error the program can raise. A failure
// without a number ("Unprintable error") is not among them.
const std::vector<std::string> known_messages = {
    "Illegal function call", "Out of memory",     "Device fault",       "File not found",
    "Bad file mode",         "Device I/O error",  "Disk full",          "Input past end of file",
    "Too many files",        "Device unavailable", "Permission denied", "Disk not ready",
    "Disk-media error",      "Path/File access error", "Path not found"};

const std::vector<std::string> picture_names = {"menu.dat",  "echo1.dat", "echo2.dat",
                                                "file.dat",  "end.dat",   "ques1.dat",
                                                "ques2.dat", "ques3.dat", "revise.dat"};

std::optional<long> environment_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes as a C string literal would show them, for the record of what was sent.
std::string escaped(std::string_view bytes, std::size_t limit = 80) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// --- The keys -----------------------------------------------------------------------------

enum class Group {
  text,          // printable characters
  menu,          // the answers the screens wait for: J, a choice, Y or N, with Enter
  enter,
  control,       // a C0 byte other than Ctrl+C, or DEL
  utf8,          // characters beyond ASCII, and broken UTF-8
  sequence,      // an escape sequence the key decoder knows
  malformed,     // escape sequences it must survive: cut off, over-long, unknown, strings
  paste,         // a bracketed paste
  long_line,     // more than a line can hold, at once
  lone_escape,   // Esc on its own, followed by a pause
  ctrl_c,
};
constexpr std::array<std::string_view, 11> group_names = {
    "text", "menu", "enter", "control", "utf8", "sequence", "malformed", "paste", "long line",
    "lone escape", "ctrl+c"};
// How often each group comes, out of their sum.
constexpr std::array<int, 11> group_weights = {160, 170, 150, 60, 50, 140, 80, 25, 20, 25, 3};

struct Action {
  Group group;
  std::string bytes;
  std::chrono::milliseconds pause;  // after sending
};

class KeyGenerator {
 public:
  explicit KeyGenerator(std::uint64_t seed) : rng_(seed) {}

  Action next() {
    Action a;
    a.group = static_cast<Group>(pick(group_weights));
    a.bytes = bytes_of(a.group);
    const int p = below(100);
    const int pause = p < 65 ? below(4) : p < 95 ? 4 + below(36) : 60 + below(90);
    a.pause = std::chrono::milliseconds(pause);
    if (a.group == Group::lone_escape) a.pause = std::chrono::milliseconds(80 + below(80));
    return a;
  }

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937_64& rng() { return rng_; }

 private:
  template <std::size_t N>
  std::size_t pick(const std::array<int, N>& weights) {
    int total = 0;
    for (int w : weights) total += w;
    int r = below(total);
    for (std::size_t i = 0; i < N; ++i) {
      if (r < weights[i]) return i;
      r -= weights[i];
    }
    return 0;
  }
  char printable() { return static_cast<char>(0x20 + below(0x5F)); }
  std::string printable_text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += printable();
    return s;
  }
  std::string number() { return std::to_string(below(below(2) ? 10 : 70000)); }

  std::string utf8_character() {
    static constexpr std::array<std::pair<char32_t, char32_t>, 6> ranges = {{
        {0xA0, 0xFF}, {0x2500, 0x25FF}, {0x0391, 0x03C9}, {0x4E00, 0x4FFF}, {0x1F600, 0x1F64F},
        {0x2190, 0x21FF}}};
    const auto& [lo, hi] = ranges[static_cast<std::size_t>(below(ranges.size()))];
    std::string s;
    utf8::append(s, lo + static_cast<char32_t>(below(static_cast<int>(hi - lo + 1))));
    return s;
  }

  std::string known_sequence() {
    static const std::vector<std::string> fixed = {
        std::string(keys::up), std::string(keys::down), std::string(keys::left),
        std::string(keys::right), std::string(keys::home), std::string(keys::end),
        std::string(keys::insert), std::string(keys::del), std::string(keys::page_up),
        std::string(keys::page_down), std::string(keys::shift_tab),
        std::string(keys::ctrl_left), std::string(keys::ctrl_right),
        std::string(keys::ctrl_home), std::string(keys::ctrl_end),
        std::string(keys::ctrl_page_up), std::string(keys::ctrl_page_down),
        // VT220, rxvt and the Linux console
        "\x1b[1~", "\x1b[4~", "\x1b[7~", "\x1b[8~", "\x1b[2^", "\x1b[3$", "\x1b[5@", "\x1bOa",
        "\x1bOd", "\x1b[a", "\x1b[c", "\x1b[[A", "\x1b[[C", "\x1b[[E", "\x1bOM", "\x1bOj",
        "\x1bOy", "\x1bOX",
        // focus reports and late replies to the start-up queries
        "\x1b[I", "\x1b[O", "\x1b[?0u", "\x1b[?1;2c", "\x1b[?62;22c", "\x1b[12;40R",
        "\x1b[?2026;2$y", "\x1b[1;5R",
        // mouse reports
        "\x1b[<0;10;10M", "\x1b[<0;10;10m", "\x1b[M !!"};
    switch (below(9)) {
      case 0:
      case 1:
        return fixed[static_cast<std::size_t>(below(static_cast<int>(fixed.size())))];
      case 2:
        return keys::function_key(1 + below(12), 1 + below(8));
      case 3: {
        static constexpr std::string_view alt_keys = "abcxyzJj12345-=\r\t";
        return keys::alt(std::string(1, alt_keys[static_cast<std::size_t>(below(
                                            static_cast<int>(alt_keys.size())))]));
      }
      case 4: {
        // The kitty protocol: a code, modifiers, an event type, the text.
        static constexpr std::array<int, 8> codes = {9, 13, 27, 127, 97, 74, 57399, 57441};
        int code = below(2) ? codes[static_cast<std::size_t>(below(8))] : 57344 + below(111);
        if (below(4) == 0) code = 32 + below(95);
        std::string s = "\x1b[" + std::to_string(code);
        const int form = below(4);
        if (form >= 1) s += ";" + std::to_string(1 + below(16));
        if (form >= 2) s += ":" + std::to_string(1 + below(3));
        if (form == 3) s += ";" + std::to_string(32 + below(95));
        return s + "u";
      }
      case 5:  // xterm's modifyOtherKeys
        return "\x1b[27;" + std::to_string(1 + below(8)) + ";" + std::to_string(below(128)) + "~";
      case 6: {  // xterm's cursor and editing keys with modifiers
        static constexpr std::string_view finals = "ABCDHFPQRS";
        return "\x1b[1;" + std::to_string(1 + below(16)) +
               finals[static_cast<std::size_t>(below(static_cast<int>(finals.size())))];
      }
      case 7:
        return "\x1b[" + std::to_string(1 + below(34)) + ";" + std::to_string(1 + below(8)) + "~";
      default:  // the door programs' form: byte 0, then the scan code
        return std::string(1, '\0') + static_cast<char>(below(256));
    }
  }

  std::string malformed_sequence() {
    switch (below(12)) {
      case 0:
        return std::string("\x1b") + static_cast<char>(below(256));
      case 1: {  // parameters of any length, then any final byte or none
        std::string s = "\x1b[";
        const int n = below(3) == 0 ? 60 + below(80) : below(12);
        for (int i = 0; i < n; ++i) s += static_cast<char>(0x30 + below(16));
        if (below(3)) s += static_cast<char>(0x40 + below(0x3F));
        return s;
      }
      case 2:
        return "\x1b[" + std::string(10 + below(30), '9') + ";" + number() + "~";
      case 3: {
        std::string s = "\x1b[";
        for (int i = below(20); i > 0; --i) s += static_cast<char>(below(256));
        return s;
      }
      case 4:
        return "\x1b]0;" + printable_text(below(100)) + (below(2) ? "\x07" : "");
      case 5:
        return "\x1bP" + printable_text(below(100)) + (below(2) ? "\x1b\\" : "");
      case 6: {
        std::string s;
        for (int i = 1 + below(8); i > 0; --i) s += static_cast<char>(0x80 + below(0x20));
        return s;
      }
      case 7: {  // a known sequence cut short
        std::string s = known_sequence();
        return s.substr(0, 1 + static_cast<std::size_t>(below(static_cast<int>(s.size()))));
      }
      case 8:
        return "\x1b\x1b\x1b[";
      case 9:  // a paste's end without its start, or a start that never ends
        return below(2) ? "\x1b[201~" : "\x1b[200~" + printable_text(below(30));
      case 10: {
        std::string s;
        for (int i = 1 + below(32); i > 0; --i) s += static_cast<char>(below(256));
        return s;
      }
      default:  // broken UTF-8: a lone continuation byte, an overlong or cut-off form
        return below(2) ? std::string(1, static_cast<char>(0x80 + below(0x40)))
                        : std::string("\xC0\xAF\xE2\x94", 2 + static_cast<std::size_t>(below(3)));
    }
  }

  std::string paste_text() {
    std::string s;
    for (int n = below(5) == 0 ? 200 + below(400) : below(60); n > 0; --n) {
      switch (below(10)) {
        case 0: s += "\r\n"; break;
        case 1: s += below(2) ? "\n" : "\t"; break;
        case 2: s += utf8_character(); break;
        case 3: s += below(2) ? "\x1b[A" : "\x1b"; break;
        default: s += printable(); break;
      }
    }
    return s;
  }

  std::string bytes_of(Group g) {
    switch (g) {
      case Group::text:
        return printable_text(1 + below(8));
      case Group::menu: {
        static const std::vector<std::string> answers = {"J", "j", "1", "2", "3", "4", "4", "4",
                                                         "5", "Y", "y", "N", "n", ""};
        std::string s = answers[static_cast<std::size_t>(below(static_cast<int>(answers.size())))];
        if (below(5)) s += "\r";
        return s;
      }
      case Group::enter:
        return "\r";
      case Group::control: {
        int c = below(33);
        if (c == 32) c = 0x7F;
        if (c == 3) c = 0x1B;  // Ctrl+C has a group of its own
        return std::string(1, static_cast<char>(c));
      }
      case Group::utf8: {
        std::string s;
        for (int i = 1 + below(4); i > 0; --i) s += utf8_character();
        return s;
      }
      case Group::sequence:
        return known_sequence();
      case Group::malformed:
        return malformed_sequence();
      case Group::paste:
        return keys::paste(paste_text());
      case Group::long_line:
        return printable_text(256 + below(450)) + (below(2) ? "\r" : "");
      case Group::lone_escape:
        return "\x1b";
      case Group::ctrl_c:
        return keys::ctrl('C');
    }
    return {};
  }

  std::mt19937_64 rng_;
};

// --- Damaged pictures ---------------------------------------------------------------------

std::string random_bytes(KeyGenerator& g, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g.below(256));
  return s;
}

void put_word(std::string& file, std::size_t at, unsigned value) {
  if (file.size() < at + 2) return;
  file[at] = static_cast<char>(value & 0xFF);
  file[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Damages one file of the round's directory in one of the ways a file can be damaged; returns
// what was done, for the record.
std::string damage(const fs::path& file, KeyGenerator& g) {
  std::string bytes = read_file(file);
  std::string how;
  switch (g.below(10)) {
    case 0:
      bytes.resize(static_cast<std::size_t>(g.below(static_cast<int>(bytes.size()) + 1)));
      how = "cut off at " + std::to_string(bytes.size());
      break;
    case 1:
      bytes = random_bytes(g, static_cast<std::size_t>(g.below(5000)));
      how = "random bytes";
      break;
    case 2:
      if (bytes.size() > 7) bytes = bytes.substr(0, 7) + random_bytes(g, bytes.size() - 7);
      how = "random data";
      break;
    case 3:
      put_word(bytes, 5, 4000 + 1 + static_cast<unsigned>(g.below(60000)));
      how = "length too long";
      break;
    case 4:
      put_word(bytes, 5, static_cast<unsigned>(g.below(4000)));
      how = "length too short";
      break;
    case 5: {
      static constexpr std::array<std::pair<unsigned, unsigned>, 5> places = {
          {{0xB000, 0}, {0xB800, 0x0F00}, {0xB7FF, 0x0008}, {0xFFFF, 0xFFFF}, {0, 0}}};
      const auto& [segment, offset] = places[static_cast<std::size_t>(g.below(5))];
      put_word(bytes, 1, segment);
      put_word(bytes, 3, offset);
      how = "aimed elsewhere";
      break;
    }
    case 6:
      bytes.clear();
      how = "empty";
      break;
    case 7:
      fs::remove(file);
      return "missing";
    case 8:
      fs::remove(file);
      fs::create_directory(file);
      return "a directory";
    default:
      // A few bytes changed anywhere, the header included.
      for (int i = 1 + g.below(8); i > 0 && !bytes.empty(); --i) {
        bytes[static_cast<std::size_t>(g.below(static_cast<int>(bytes.size())))] =
            static_cast<char>(g.below(256));
      }
      how = "bytes changed";
      break;
  }
  write_file(file, bytes);
  return how;
}

// The characters the closing picture leaves on a cleared screen, as loading it would place
// them (data aimed outside the screen is skipped); nothing when loading it must fail. Row 25
// outside the picture may hold the function-key label line: those cells are left open.
std::optional<std::array<int, 2000>> closing_screen(const fs::path& end_picture) {
  std::error_code ec;
  if (!fs::is_regular_file(end_picture, ec)) return std::nullopt;
  const std::string file = read_file(end_picture);
  if (file.size() < 7) return std::nullopt;
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(file[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8;
  };
  const std::uint64_t start = std::uint64_t{word(1)} * 16 + word(3);
  const std::size_t length = word(5);
  if (file.size() - 7 < length) return std::nullopt;
  std::array<int, 2000> cells;
  cells.fill(' ');
  for (std::size_t i = 1920; i < 2000; ++i) cells[i] = -1;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t address = start + i;
    if (address < 0xB8000 || address >= 0xB8000 + 4000 || (address - 0xB8000) % 2 != 0) continue;
    const auto c = static_cast<unsigned char>(file[7 + i]);
    cells[(address - 0xB8000) / 2] = c == 0 ? ' ' : c;
  }
  return cells;
}

// The screen as the program itself left it. Keys that reach the terminal after the program has
// given it back are echoed by the terminal's line discipline and may draw over it, or scroll
// it. That echo never holds a raw ESC (control characters are echoed as ^X), so the program's
// own output ends with the last escape sequence: that much is played into an emulator of our
// own, and its cells are read as code page 437 rows.
std::vector<std::string> screen_left_by_program(std::string_view out) {
  std::size_t end = out.size();
  if (const auto esc = out.rfind('\x1b'); esc != std::string_view::npos) {
    end = esc + 1;
    if (end < out.size() && out[end] == '[') {
      ++end;
      while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
    }
    end = std::min(end + 1, out.size());
  }
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, [](const char*, std::size_t, void*) {}, nullptr);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, out.data(), end);
  std::vector<std::string> rows;
  for (int row = 0; row < 25; ++row) {
    std::string text;
    for (int column = 0; column < 80; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      const char32_t c = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      text += static_cast<char>(cp437::from_unicode(c).value_or('?'));
    }
    rows.push_back(text);
  }
  vterm_free(vt);
  return rows;
}

// Somewhere on the screen, also when the text ran past the end of a row onto the next one (the
// report and "*Break*" are written at the cursor, wherever it stands).
bool on_screen(const std::vector<std::string>& rows, std::string_view text) {
  std::string all;
  for (const auto& row : rows) all += row;
  return all.find(text) != std::string::npos;
}

std::string screen_as_utf8(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += cp437::to_utf8(row) + "\n";
  return out;
}

// The processes that still run in `dir` (the interpreter and the programs it starts run there),
// as " pid" each; a zombie has no directory and does not count.
std::string processes_in(const fs::path& dir) {
  std::string found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code link_error;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_error);
    if (!link_error && cwd == dir) found += " " + name;
  }
  return found;
}

// --- One round ----------------------------------------------------------------------------

// The screens a round can show, told by a text of each (the sample's pictures and policy).
const std::vector<std::pair<std::string, std::string>> screen_signs = {
    {"title", "Press 'J'"},          {"menu", "Please Select A Number"},
    {"message areas 1", "Page 1 of 2"},  {"message areas 2", "Page 2 of 2"},
    {"file areas", "File Echoes"},
    {"question page 1", "Answer each question"},  {"question page 2", "Tell us about your system"},
    {"question page 3", "Last page. The data phone"},  {"review", "Did You Enter"},
    {"saved", "rename it"},          {"policy", "Revision 3"},
    {"key prompt", "Hit any key to return to system"}};

struct Figures {
  long rounds = 0;
  long actions = 0;
  long bytes = 0;
  std::map<std::string, long> groups;
  std::map<std::string, long> exits;
  std::map<std::string, long> screens;  // rounds that showed each screen
  long ended_by_random_keys = 0;
  long brought_to_an_end = 0;
  std::vector<std::string> failures;

  std::string summary() const {
    std::ostringstream s;
    s << rounds << " rounds, " << actions << " key groups sent (" << bytes << " bytes)";
    s << "\n  by group:";
    for (const auto& [name, n] : groups) s << " " << name << " " << n << ";";
    s << "\n  rounds that showed:";
    for (const auto& [name, n] : screens) s << " " << name << " " << n << ";";
    s << "\n  exits:";
    for (const auto& [name, n] : exits) s << " " << name << " " << n << ";";
    s << "\n  ended among the random keys " << ended_by_random_keys
      << ", after the quiet spell by the ending keys " << brought_to_an_end;
    s << "\n  failures: " << failures.size() << "\n";
    return s.str();
  }
};

// Kills the program when a write of keys to its terminal does not come back: a program that no
// longer reads its keys fills the terminal's input queue, and the write would block for ever.
class SendGuard {
 public:
  SendGuard() : thread_([this] { watch(); }) {}
  ~SendGuard() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  void arm(pid_t pid, SteadyClock::duration limit) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    deadline_ = SteadyClock::now() + limit;
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    pid_ = -1;
  }
  bool fired() const { return fired_.load(); }

 private:
  void watch() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        if (pid_ > 0 && SteadyClock::now() > deadline_) {
          fired_.store(true);
          ::kill(pid_, SIGKILL);
          pid_ = -1;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  std::mutex mutex_;
  pid_t pid_ = -1;
  SteadyClock::time_point deadline_{};
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

class SoakRound {
 public:
  SoakRound(std::uint64_t seed, bool damaged, Figures& figures)
      : seed_(seed),
        damaged_(damaged),
        figures_(figures),
        keys_(seed * 2 + (damaged ? 1 : 0)) {}

  void run() {
    prepare_directory();
    PtyOptions o;
    o.working_directory = dir_.string();
    // The interpreter built beside the program runs the commands (no COMSPEC); a spooler of
    // our own takes the printer echo in half of the rounds, none is there in the others.
    o.environment = {"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin"};
    o.answer_kitty_query = keys_.below(4) == 0;
    PtySession s(program_path.string(), o);
    ++figures_.rounds;
    // Keys go only to a program that has taken the terminal: typed before, in the terminal's
    // own mode, Ctrl+C would interrupt a process that has not yet begun to be this program.
    s.wait_until([&] { return !same_terminal_mode(s.initial_termios(), s.current_termios()); });

    const int budget = 80 + keys_.below(320);
    for (int i = 0; i < budget && s.running(); ++i) {
      const Action a = keys_.next();
      if (!send(s, a)) break;
      if (a.pause.count() > 0) std::this_thread::sleep_for(a.pause);
      if (i % 4 == 0) note_screen(s);
    }
    if (s.running()) {
      ++figures_.brought_to_an_end;
      bring_to_an_end(s);
    } else {
      ++figures_.ended_by_random_keys;
    }
    note_screen(s);
    if (!s.running()) {
      judge(s);
      if (!s.wait_until([&] { return processes_in(dir_).empty(); }, 5s)) {
        fail(s, "processes left behind in its directory:" + processes_in(dir_));
      }
    }
    for (const auto& name : seen_) ++figures_.screens[name];
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  void prepare_directory() {
    std::string pattern = (fs::temp_directory_path() / "talvik-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    for (const auto& entry : fs::directory_iterator(sample_dir)) {
      fs::copy_file(entry.path(), dir_ / entry.path().filename());
    }
    fs::create_directory(dir_ / "bin");
    if (keys_.below(2) == 0) {
      write_file(dir_ / "bin" / "lp", "#!/bin/sh\ncat >> printed.txt\n");
      fs::permissions(dir_ / "bin" / "lp", fs::perms::owner_all);
    }
    if (!damaged_) return;
    std::vector<std::string> files = picture_names;
    files.push_back("talvik.ans");
    for (int n = 1 + keys_.below(3); n > 0; --n) {
      const auto pick = keys_.below(static_cast<int>(files.size()));
      const auto& name = files[static_cast<std::size_t>(pick)];
      const fs::path file = dir_ / name;
      if (!fs::is_regular_file(file)) continue;
      damage_notes_ += name + ": " + damage(file, keys_) + "; ";
    }
  }

  bool send(PtySession& s, const Action& a) {
    recent_.push_back(std::string(group_names[static_cast<std::size_t>(a.group)]) + " \"" +
                      escaped(a.bytes) + "\"");
    if (recent_.size() > 24) recent_.pop_front();
    ++figures_.actions;
    figures_.bytes += static_cast<long>(a.bytes.size());
    ++figures_.groups[std::string(group_names[static_cast<std::size_t>(a.group)])];
    guard_.arm(s.pid(), 20s);
    s.send(a.bytes);
    guard_.disarm();
    if (guard_.fired()) {
      fail(s, "stopped reading its keys: a write to its terminal did not return in 20 s");
      return false;
    }
    return true;
  }

  // After a quiet spell (an unended paste or a lone Esc has run out by then), the keys that end
  // every screen: Enter ends a page's wait and answers a line, "J" leaves the title, Ctrl+C is a
  // Break where a line is read, and any key answers the key prompt.
  void bring_to_an_end(PtySession& s) {
    if (s.wait_for_exit(1500ms)) return;
    static const std::array<std::string, 4> ending = {"\r", "J", keys::ctrl('C'), "x"};
    const auto deadline = SteadyClock::now() + 30s;
    for (std::size_t i = 0; SteadyClock::now() < deadline; ++i) {
      if (!send(s, {Group::enter, ending[i % ending.size()], 0ms})) return;
      if (s.wait_for_exit(150ms)) return;
    }
    fail(s, "hangs: no end 30 s after Enter, J, Ctrl+C and keys");
    s.signal(SIGKILL);
    s.wait_for_exit();
  }

  void judge(PtySession& s) {
    const auto status = s.wait_for_exit();
    if (!status) return;
    if (guard_.fired()) return;  // told already
    if (WIFSIGNALED(*status)) {
      count("died by signal");
      fail(s, std::string("died by signal ") + sigabbrev_np(WTERMSIG(*status)));
      return;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      count("bad exit code");
      fail(s, "exit code " + std::to_string(WEXITSTATUS(*status)));
      return;
    }
    if (!same_terminal_mode(s.initial_termios(), s.current_termios())) {
      fail(s, "terminal mode not given back: " + describe_terminal_mode(s.current_termios()));
    }
    if (!s.cursor().visible) fail(s, "cursor left hidden");
    for (const std::string& wrong : modes_left_behind(s.output())) fail(s, wrong);
    for (const std::string& wrong : s.not_as_found()) fail(s, wrong);

    left_ = screen_left_by_program(s.output());
    const bool key_prompt = on_screen(left_, "Hit any key to return to system");
    if (on_screen(left_, "*Break*")) {
      count("break");
      if (!key_prompt) fail(s, "*Break* without the key prompt");
      return;
    }
    if (const auto message = report_message(left_)) {
      const bool known = std::find(known_messages.begin(), known_messages.end(), *message) !=
                         known_messages.end();
      count("report: " + *message);
      if (!known) fail(s, "report with a message not in the list: \"" + *message + "\"");
      if (!key_prompt) fail(s, "report without the key prompt");
      return;
    }
    const auto closing = closing_screen(dir_ / "end.dat");
    if (!closing) {
      count("unexplained");
      fail(s, "ended with neither a report, *Break* nor a closing picture it could show");
      return;
    }
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const int expected = (*closing)[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
        const auto shown = static_cast<unsigned char>(left_[static_cast<std::size_t>(row - 1)]
                                                           [static_cast<std::size_t>(column - 1)]);
        if (expected >= 0 && shown != expected) {
          count("unexplained");
          fail(s, "ended without a report or *Break*, and the screen is not the closing picture "
                  "(row " + std::to_string(row) + ", column " + std::to_string(column) + ")");
          return;
        }
      }
    }
    count("closing picture");
  }

  // The message of a report line ("<message> in module TALVIK   at address XXXX:XXXX").
  static std::optional<std::string> report_message(const std::vector<std::string>& rows) {
    static constexpr std::string_view middle = " in module TALVIK   at address ";
    for (const std::string& text : rows) {
      const auto at = text.find(middle);
      if (at == std::string::npos) continue;
      const std::string place = text.substr(at + middle.size(), 9);
      bool well_formed = place.size() == 9 && place[4] == ':';
      for (std::size_t i = 0; i < place.size() && well_formed; ++i) {
        if (i != 4 && !std::isxdigit(static_cast<unsigned char>(place[i]))) well_formed = false;
        if (i != 4 && std::islower(static_cast<unsigned char>(place[i]))) well_formed = false;
      }
      if (!well_formed) return "(a place that is not XXXX:XXXX) " + text.substr(0, at);
      return text.substr(0, at);
    }
    return std::nullopt;
  }

  void count(const std::string& kind) { ++figures_.exits[kind]; }

  void note_screen(const PtySession& s) {
    const std::string screen = s.screen_text();
    for (const auto& [name, sign] : screen_signs) {
      if (screen.find(sign) != std::string::npos) seen_.insert(name);
    }
  }

  void fail(const PtySession& s, const std::string& what) {
    std::ostringstream m;
    m << "seed " << seed_ << (damaged_ ? " (damaged: " + damage_notes_ + ")" : "") << ": " << what
      << "\nlast keys sent:\n";
    for (const auto& r : recent_) m << "  " << r << "\n";
    if (!left_.empty()) {
      m << "screen as the program left it:\n" << screen_as_utf8(left_);
    } else {
      m << "screen:\n" << s.screen_text();
    }
    figures_.failures.push_back(m.str());
  }

  std::uint64_t seed_;
  bool damaged_;
  Figures& figures_;
  KeyGenerator keys_;
  fs::path dir_;
  std::string damage_notes_;
  std::deque<std::string> recent_;
  std::set<std::string> seen_;
  std::vector<std::string> left_;  // the screen as the program left it, once it has ended
  SendGuard guard_;
};

// --- The tests ----------------------------------------------------------------------------

class Soak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A crash is told by its signal; nobody reads a core file here.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }
  void SetUp() override {
    if (!fs::exists(program_path)) GTEST_SKIP() << "no program at " << program_path;
    if (!fs::exists(interpreter_path)) GTEST_SKIP() << "no interpreter at " << interpreter_path;
    if (!fs::exists(sample_dir / "menu.dat")) GTEST_SKIP() << "no sample pictures";
  }

  void soak(bool damaged, std::uint64_t default_seed) {
    const auto seconds = environment_number("TALVIK_SOAK_SECONDS");
    const long rounds = environment_number("TALVIK_SOAK_ROUNDS").value_or(4);
    const auto seed = static_cast<std::uint64_t>(
        environment_number("TALVIK_SOAK_SEED").value_or(static_cast<long>(default_seed)));
    const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds.value_or(0));
    Figures figures;
    for (long n = 0; seconds ? SteadyClock::now() < deadline : n < rounds; ++n) {
      SoakRound(seed + static_cast<std::uint64_t>(n), damaged, figures).run();
    }
    const std::string summary = std::string(damaged ? "damaged pictures" : "sample pictures") +
                                ", first seed " + std::to_string(seed) + ": " +
                                figures.summary();
    std::cout << summary;
    if (const char* report = std::getenv("TALVIK_SOAK_REPORT"); report && *report) {
      std::ofstream(report, std::ios::app) << summary;
      for (const auto& f : figures.failures) std::ofstream(report, std::ios::app) << f << "\n";
    }
    for (const auto& f : figures.failures) ADD_FAILURE() << f;
  }
};

TEST_F(Soak, RandomKeysWithTheSamplePictures) { soak(false, 1); }

TEST_F(Soak, RandomKeysWithDamagedPictures) { soak(true, 1); }

}  // namespace
}  // namespace talvik
