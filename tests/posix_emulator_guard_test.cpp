#include "console/posix/emulator_guard.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

namespace talvik {
namespace {

std::string params(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ";1" : "1");
  return s;
}

std::string through(std::string_view input, std::size_t chunk = 0) {
  EmulatorInputGuard guard;
  std::string out;
  if (chunk == 0) return std::string(guard.filter(input));
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    out += guard.filter(input.substr(i, chunk));
  }
  return out;
}

TEST(EmulatorInputGuard, PassesOrdinaryOutputUnchangedHoweverItIsSplit) {
  const std::string input =
      "plain \x1b[1;31mred\x1b[0m \x1b[?25l\x1b[2J\x1b[H\x1b" "7\x1b" "8 \xe2\x96\x88 tail\r\n" +
      std::string("\x1b[") + params(16) + "H end";
  for (std::size_t chunk : {0u, 1u, 2u, 5u}) {
    EXPECT_EQ(through(input, chunk), input) << "chunk " << chunk;
  }
}

TEST(EmulatorInputGuard, DropsASequenceWithTooManyParametersWhole) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"a\x1b[" + params(17) + "Hb", "ab"},
      {"a\x1b[" + params(300) + "mb", "ab"},
      {"a\x1b[" + std::string(40, ':') + "mb", "ab"},
      // A new sequence or a cancel ends the dropping.
      {"a\x1b[" + params(20) + "\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b[" + params(20) + "\x18" "b", "a\x18" "b"},
      // The emulator takes ESC, a stray byte and '[' for a sequence too; the control in it acts.
      {"\x1b\xff[" + std::string(20, ':') + "4\x07m", "\x07"},
      // A number longer than any real one.
      {"a\x1b[" + std::string(13, '7') + "Hb", "ab"},
      {"a\x1b[" + std::string(300, '0') + "7Hb", "a\x1b[07Hb"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0u, 1u, 3u}) {
      EXPECT_EQ(through(c.input, chunk), c.expected) << c.input.size() << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, CarriesOutRepeatsItself) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"A\x1b[3b", "AAAA"},
      {"A\x1b[b", "AA"},
      {"A\x1b[0b", "AA"},
      {"\xe2\x96\x88\x1b[2b", "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88"},
      {"\x1b[5b", ""},                 // nothing printed yet: nothing to repeat
      {"A\x1b[?3b", "A"},              // not a repeat
      {"A\r\n\x1b[1b", "A\r\nA"},      // controls do not count as characters
      {"A\x1b[99999999b", "A" + std::string(80 * 25, 'A')},
      {"A\x1b[2;7b", "AAA"},          // only the first parameter counts
      // Where the emulator sees a repeat the guard sees one too: after ESC and a stray byte,
      // after intermediates, after an ESC that ends a title.
      {"\xe4\xb8\xad\x1b\xb0[2b", "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"},
      {"A\x1b(%[1b", "AA"},
      {"A\x1b]0;t\x1b[1b", "A\x1b]0;t\x18" "A"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0u, 1u}) {
      EXPECT_EQ(through(c.input, chunk), c.expected) << c.input << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, ControlsInsideASequenceActAtOnce) {
  EXPECT_EQ(through("\x1b[1\r;2H"), "\r\x1b[1;2H");
  EXPECT_EQ(through("\x1b\x01[1m"), "\x01\x1b[1m");
  using namespace std::string_literals;
  EXPECT_EQ(through("\x1b\xb0\x7f[1\0m"s), "\x1b[1m");  // bytes the emulator ignores left out
}

TEST(EmulatorInputGuard, PassesTextAsWholeCharactersTheEmulatorCanPrint) {
  // The emulator keeps a character it has begun across controls and prints it where the cursor
  // is once complete: the guard holds it until then. A C1 control as UTF-8 (which the emulator
  // prints with a width of minus one), an overlong or cut-off form and a stray byte show as
  // U+FFFD.
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z"},
      {"\xc2\r\x8a", "\r" + fffd},                // U+008A, a C1 control
      {"\xc2\x9b" "5b", fffd + "5b"},             // U+009B: no sequence either
      {"\xe4\r\x1b[1m\xb8\xad", "\r\x1b[1m\xe4\xb8\xad"},  // completed after them
      {"\xc0\x80\xe0\x80\xaf\xed\xa0\x80", fffd + fffd + fffd + fffd},
      {"\xe4\xb8" "A\x80\xff", fffd + "A" + fffd + fffd},
      {"\xc2\xa0\xf4\x90\x80\x80", "\xc2\xa0" + fffd},
      {"\xc2\x8a\x1b[2b", fffd + fffd + fffd},   // a repeat repeats what was shown
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0u, 1u, 2u}) {
      EXPECT_EQ(through(c.input, chunk), c.expected) << c.input << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, EndsAStringOnlyWhereTheEmulatorReadsItsEndRight) {
  // The terminator's two bytes reach the emulator in one piece however the reads split them;
  // after a control between them the string is left unfinished.
  for (std::size_t chunk : {0u, 1u, 4u}) {
    EXPECT_EQ(through("\x1b]0;title\x1b\\x", chunk), "\x1b]0;title\x1b\\x") << chunk;
    EXPECT_EQ(through("\x1b]0;title\x07x", chunk), "\x1b]0;title\x07x") << chunk;
    EXPECT_EQ(through("\x1b]0;\x1b\x07\\x", chunk), "\x1b]0;\x1b\x07\x18x") << chunk;
  }
}

// A device control string never reaches the emulator, however it ends or is split: its answer
// to an unknown status request (SyncTERM's CSI $ ~) reads past its buffer. What follows it
// passes as usual.
TEST(EmulatorInputGuard, DropsDeviceControlStrings) {
  for (std::size_t chunk : {0u, 1u, 3u}) {
    EXPECT_EQ(through("a\x1bP$q$~\x1b\\b", chunk), "ab") << chunk;
    EXPECT_EQ(through("a\x1bP$q m\x07" "b", chunk), "ab") << chunk;
    EXPECT_EQ(through("a\x1bP1$r\n2\x1b\\b", chunk), "a\nb") << chunk;  // a control acts
    EXPECT_EQ(through("a\x1bPq#0\x1b[31mb", chunk), "a\x1b[31mb") << chunk;  // cut short
    EXPECT_EQ(through("\x1bP$q\x18" "c", chunk), "\x18" "c") << chunk;
  }
}

// What the emulator's own parser reports for `reads`, one line per event, text runs joined.
std::string parsed(const std::vector<std::string>& reads) {
  struct Record {
    std::string events;
    bool in_text = false;
    void add(const std::string& e) {
      events += (in_text ? "\n" : "") + e + "\n";
      in_text = false;
    }
  } record;
  static const VTermParserCallbacks callbacks = {
      [](const char* bytes, std::size_t len, void* user) {
        auto* r = static_cast<Record*>(user);
        std::size_t n = 0;
        while (n < len && static_cast<unsigned char>(bytes[n]) >= 0x20 && bytes[n] != 0x7F) ++n;
        r->events += (r->in_text ? "" : "T ") + std::string(bytes, n);
        r->in_text = true;
        return static_cast<int>(n);
      },
      [](unsigned char c, void* user) {
        static_cast<Record*>(user)->add("C " + std::to_string(c));
        return 1;
      },
      [](const char* bytes, std::size_t len, void* user) {
        static_cast<Record*>(user)->add("E " + std::string(bytes, len));
        return 1;
      },
      [](const char* leader, const long args[], int argcount, const char* intermed, char command,
         void* user) {
        std::string e = std::string("S ") + (leader ? leader : "") + "|";
        for (int i = 0; i < argcount; ++i) {
          e += CSI_ARG_IS_MISSING(args[i]) ? std::string("-") : std::to_string(CSI_ARG(args[i]));
          e += CSI_ARG_HAS_MORE(args[i]) ? ':' : ';';
        }
        static_cast<Record*>(user)->add(e + "|" + (intermed ? intermed : "") + "|" + command);
        return 1;
      },
      [](const char* s, std::size_t len, void* user) {
        static_cast<Record*>(user)->add("O " + std::string(s, len));
        return 1;
      },
      [](const char* s, std::size_t len, void* user) {
        static_cast<Record*>(user)->add("D " + std::string(s, len));
        return 1;
      },
      nullptr};
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  vterm_parser_set_callbacks(vt, &callbacks, &record);
  for (const std::string& r : reads) vterm_input_write(vt, r.data(), r.size());
  vterm_free(vt);
  return record.events;
}

TEST(EmulatorInputGuard, SeesSequencesWhereTheEmulatorsParserDoes) {
  // With repeats passed on, the emulator's parser finds in the guard's output just what it
  // finds in the bytes themselves: the same text, controls, sequences and strings.
  struct Case {
    std::string input;
    bool split = true;  // the emulator misreads a string's end split across reads
  } cases[] = {
      {"plain \x1b[1;31mred\x1b[0m \x1b[?25l\x1b[>4;2m\x1b[2 q\x1b" "7\x1b(B\x1b#8"},
      {"\x1b\xb0[111b \x1b\x01\x02[5b \x1b(%[3b \x1b[1\xb0m \x1b[1;2\x1b[3m"},
      {"\x1b]0;title\x07 \x1b]2;t\x1b\\ \x1bP$q m\x1b\\ \x1b]0;a\x1b[2b \x1b]0;a\x1b\x1b[m", false},
      {"\x1b" "D\x1b" "E\x1bM\x1b\\\x1bX\x1b^\x1b_ \x1b[::5:m \x1b[?<=>1;2$ \"p \x1b[1\x18m \x1b[2\x1am"},
      {"\xe4\xb8\xad\x9b" "5b\xc3 \x1b[0000000000000000009H \x1b[;;;;;;;;;;;;;;;m"},
  };
  for (const auto& [input, split] : cases) {
    for (std::size_t chunk : {input.size(), std::size_t{1}, std::size_t{3}}) {
      if (!split && chunk != input.size()) continue;
      std::vector<std::string> reads, passed;
      EmulatorInputGuard guard(true);
      for (std::size_t i = 0; i < input.size(); i += chunk) {
        reads.push_back(input.substr(i, chunk));
        passed.emplace_back(guard.filter(reads.back()));
      }
      EXPECT_EQ(parsed(passed), parsed(reads)) << input << " chunk " << chunk;
    }
  }
}

TEST(EmulatorInputGuard, NoOutputCrashesTheEmulator) {
  // Each of these crashed or hung the emulator (a wide character repeated from an odd column
  // writes past the row; a repeat before any character never ends; an empty title whose
  // terminator is split across reads has a length of minus one), or would with the sequence
  // they hide passed on.
  const std::string cases[] = {
      "\xe4\xb8\xad\x1b\xb0[111b",  // found by the child-output fuzz target
      " \xe4\xb8\xad\x1b[200b",
      "\x1b[5;80H\xe4\xb8\xad\x1b\x01[3b",
      "\x1b[9b",
      "\x1b]0;\x1b\\",
      "\x1b]0;\x1b\x07\\",
      "\x1b[" + params(40) + "m",
      // Found by the child-output fuzz target: U+008A completed after a CR, printed with a
      // width of minus one from column 1, then an erase of the line from column 0 minus one.
      "\xc2\r\x8a\x1b[K",
      "\x1b[?7l\x1b[1;80H\xc2\x85\xc2\x9f\x1b[1K\x1b[2K\x1b[X",
      // A status request the emulator does not know: its reply reads past its buffer.
      "\x1bP$q$~\x1b\\",
  };
  for (const std::string& input : cases) {
    for (std::size_t chunk : {input.size(), std::size_t{1}}) {
      VTerm* vt = vterm_new(25, 80);
      vterm_set_utf8(vt, 1);
      VTermScreen* screen = vterm_obtain_screen(vt);
      vterm_screen_reset(screen, 1);
      EmulatorInputGuard guard;
      const std::string paint = "\x1b[1;2H";  // the cursor on an odd column
      vterm_input_write(vt, paint.data(), paint.size());
      for (std::size_t i = 0; i < input.size(); i += chunk) {
        const std::string_view safe = guard.filter(std::string_view(input).substr(i, chunk));
        vterm_input_write(vt, safe.data(), safe.size());
      }
      VTermPos pos;
      vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
      EXPECT_TRUE(pos.row >= 0 && pos.row < 25 && pos.col >= 0 && pos.col <= 80) << input;
      vterm_free(vt);
    }
  }
}

}  // namespace
}  // namespace talvik
