// Any bytes as an outside program's output, through the emulator guard, against the parser of
// the system's libvterm itself.
//
// 1. What the guard passes on never holds a repeat (CSI b) or a sequence with more than 16
//    parameters, as the emulator's parser sees it, and its text is whole, well-formed UTF-8 of
//    characters from U+00A0 up (and ASCII) in every run the parser hands to its text layer.
// 2. The guard follows the emulator's parser: with repeats and text passed on as they come, it
//    reports for the guard's output exactly what it reports for the bytes themselves (text,
//    controls, escape and control sequences with their markers, parameters and intermediates,
//    strings), however the bytes are split. Only where the bytes themselves would overrun the
//    parser, or hold a number too long for it, is this part left out.
//
// Input: one byte that says how the bytes are split across reads, then the bytes.
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/posix/emulator_guard.hpp"
#include "fuzz_check.hpp"

namespace {

using talvik::fuzz::check;

// What the parser reports, one line per event; text runs joined.
struct Record {
  std::string events;
  bool in_text = false;
  bool repeat_seen = false;
  bool too_many_parameters = false;
  bool bad_text = false;  // a text run that is not whole UTF-8 of printable characters

  void add(std::string event) {
    if (in_text) events += '\n';
    in_text = false;
    events += event;
    events += '\n';
  }
};

int on_text(const char* bytes, std::size_t len, void* user) {
  auto* r = static_cast<Record*>(user);
  // Text runs to the next control, as the emulator's own text handler takes it.
  std::size_t n = 0;
  while (n < len && static_cast<unsigned char>(bytes[n]) >= 0x20 && bytes[n] != 0x7F) ++n;
  if (!r->in_text) r->events += "T ";
  r->events.append(bytes, n);
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const int more = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    if (more < 0 || i + static_cast<std::size_t>(more) >= n) {
      r->bad_text = true;
      break;
    }
    std::uint32_t cp = more == 0 ? b : b & (0x3Fu >> more);
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) r->bad_text = true;
      cp = cp << 6 | (c & 0x3F);
    }
    if (more > 0 && (cp < 0xA0 || (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) ||
                     (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      r->bad_text = true;
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  r->in_text = true;
  return static_cast<int>(n);
}

int on_control(unsigned char control, void* user) {
  static_cast<Record*>(user)->add("C " + std::to_string(control));
  return 1;
}

int on_escape(const char* bytes, std::size_t len, void* user) {
  static_cast<Record*>(user)->add("E " + std::string(bytes, len));
  return 1;
}

int on_csi(const char* leader, const long args[], int argcount, const char* intermed,
           char command, void* user) {
  auto* r = static_cast<Record*>(user);
  std::string e = "S ";
  e += leader ? leader : "";
  e += '|';
  for (int i = 0; i < argcount && i < 16; ++i) {
    e += CSI_ARG_IS_MISSING(args[i]) ? std::string("-") : std::to_string(CSI_ARG(args[i]));
    e += CSI_ARG_HAS_MORE(args[i]) ? ':' : ';';
  }
  e += '|';
  e += intermed ? intermed : "";
  e += '|';
  e += command;
  if (command == 'b') r->repeat_seen = true;
  if (argcount > 16) r->too_many_parameters = true;
  r->add(e);
  return 1;
}

int on_osc(const char* command, std::size_t len, void* user) {
  static_cast<Record*>(user)->add("O " + std::string(command, len));
  return 1;
}

int on_dcs(const char* command, std::size_t len, void* user) {
  static_cast<Record*>(user)->add("D " + std::string(command, len));
  return 1;
}

const VTermParserCallbacks callbacks = {on_text, on_control, on_escape, on_csi,
                                        on_osc,  on_dcs,     nullptr};

// The parser's report of `parts`, written one after another.
template <typename Parts>
Record parse(const Parts& parts) {
  Record record;
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_parser_set_callbacks(vt, &callbacks, &record);
  for (const std::string& part : parts) vterm_input_write(vt, part.data(), part.size());
  vterm_free(vt);
  return record;
}

// A number longer than the guard lets through (it drops such a sequence, the parser
// overflows on it); controls inside it do not end it.
bool has_long_number(std::string_view bytes) {
  int run = 0;
  for (unsigned char b : bytes) {
    if (b < 0x20 || b == 0x7F) continue;
    run = (b >= '1' && b <= '9') || (b == '0' && run > 0) ? run + 1 : 0;
    if (run > talvik::EmulatorInputGuard::max_digits) return true;
  }
  return false;
}

// A string terminator (ESC \\) the emulator's parser reads wrong: with a control between the
// two bytes, or a read ending between them, it takes the string's length as one less than
// nothing, and reads past the bytes it was given. The guard leaves such a string unfinished.
bool has_misread_terminator(const std::vector<std::string>& reads) {
  bool after_esc = false, broken = false;
  for (const std::string& r : reads) {
    if (after_esc) broken = true;  // a read ended after the ESC
    for (unsigned char b : r) {
      if (b == 0x1B) {
        after_esc = true;
        broken = false;
      } else if (after_esc && b == '\\') {
        if (broken) return true;
        after_esc = false;
      } else if (after_esc && (b < 0x20 || b == 0x7F) && b != 0x18 && b != 0x1A) {
        broken = true;
      } else {
        after_esc = false;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t split = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The reads: all at once, or in pieces of 1 to 8 bytes, their sizes from the first byte.
  std::vector<std::string> reads;
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = split < 32 ? bytes.size() : 1 + ((split >> (i % 6)) + i) % 8;
    reads.emplace_back(bytes.substr(at, n));
    at += n;
  }

  std::vector<std::string> guarded;
  talvik::EmulatorInputGuard guard;
  for (const std::string& r : reads) guarded.emplace_back(guard.filter(r));
  std::string all;
  for (const std::string& g : guarded) all += g;
  if (!talvik::fuzz::has_csi_beyond_emulator_limit(all)) {
    const Record out = parse(guarded);
    check(!out.repeat_seen, "a repeat passed on");
    check(!out.too_many_parameters, "a sequence with too many parameters passed on");
    check(!out.bad_text, "text that is not whole UTF-8 of printable characters passed on");
  }

  if (talvik::fuzz::has_csi_beyond_emulator_limit(bytes) || has_long_number(bytes) ||
      has_misread_terminator(reads)) {
    return 0;
  }
  std::vector<std::string> passed;
  talvik::EmulatorInputGuard comparing(true);
  for (const std::string& r : reads) passed.emplace_back(comparing.filter(r));
  const Record want = parse(reads);
  const Record got = parse(passed);
  if (want.events != got.events) {
    std::fprintf(stderr, "emulator:\n%s\nthrough the guard:\n%s\n", want.events.c_str(),
                 got.events.c_str());
  }
  check(want.events == got.events, "the guard's parser and the emulator's disagree");
  return 0;
}
