// What a program's output to a terminal leaves in force at its end, read from the bytes alone
// (the emulator of the harness does not keep every mode): the colours, the private modes, the
// kitty keyboard flags and the cursor's shape. For tests that check the terminal is given back.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

// The control sequences of the output in order, as a terminal parses them: CSI sequences with
// their private marker, parameters and final byte. CAN and SUB abort a sequence under way.
struct Csi {
  char marker = 0;  // ? < = > or 0
  std::string params;
  std::string intermediates;
  char final = 0;
};

inline std::vector<Csi> csi_sequences(std::string_view out) {
  std::vector<Csi> found;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b' || i + 1 >= out.size() || out[i + 1] != '[') continue;
    Csi s;
    std::size_t j = i + 2;
    if (j < out.size() && out[j] >= '<' && out[j] <= '?') s.marker = out[j++];
    bool aborted = false;
    for (; j < out.size(); ++j) {
      const auto c = static_cast<unsigned char>(out[j]);
      if (c == 0x18 || c == 0x1A || c == 0x1B) {
        aborted = true;
        break;
      }
      if (c >= 0x30 && c <= 0x3F) {
        s.params += static_cast<char>(c);
      } else if (c >= 0x20 && c <= 0x2F) {
        s.intermediates += static_cast<char>(c);
      } else if (c >= 0x40 && c <= 0x7E) {
        s.final = static_cast<char>(c);
        break;
      }
    }
    if (!aborted && s.final != 0) found.push_back(s);
    i = aborted ? j - 1 : j;
  }
  return found;
}

// The sequences that erase, insert, delete or scroll (EL, ECH, ED, DL, IL, DCH, ICH, SU, SD),
// as "[2K": on a terminal without background colour erase each leaves its default colours.
inline std::vector<std::string> erases_in(std::string_view out) {
  std::vector<std::string> found;
  for (const Csi& s : csi_sequences(out)) {
    if (s.marker == 0 && s.intermediates.empty() &&
        std::string_view("KXJMLP@ST").find(s.final) != std::string_view::npos) {
      found.push_back("[" + s.params + s.final);
    }
  }
  return found;
}

// The leading number of a parameter string; `otherwise` when it has none.
inline int leading_number(std::string_view params, int otherwise) {
  int n = 0;
  std::size_t i = 0;
  for (; i < params.size() && i < 9 && params[i] >= '0' && params[i] <= '9'; ++i) {
    n = n * 10 + (params[i] - '0');
  }
  return i == 0 ? otherwise : n;
}

// Everything wrong with the terminal as the output left it; empty when all is given back.
// `found_shape` is the cursor's shape (DECSCUSR) the terminal had: the harness's xterm starts
// with 2, a steady block.
inline std::vector<std::string> modes_left_behind(std::string_view out, int found_shape = 2) {
  std::vector<std::string> wrong;
  const auto sequences = csi_sequences(out);
  // The last SGR resets the colours: nothing drawn in the program's colours stays in force.
  const Csi* last_sgr = nullptr;
  for (const Csi& s : sequences) {
    if (s.final == 'm' && s.marker == 0 && s.intermediates.empty()) last_sgr = &s;
  }
  if (last_sgr == nullptr) {
    wrong.push_back("no SGR at all");
  } else if (!last_sgr->params.empty() && last_sgr->params != "0") {
    wrong.push_back("colours left set: CSI " + last_sgr->params + " m");
  }
  // Private modes: the last word on each one the program switched on is "off"; the cursor
  // (25) is shown at the end whatever happened to it.
  std::map<std::string, char> last_word;
  for (const Csi& s : sequences) {
    if (s.marker == '?' && s.intermediates.empty() && (s.final == 'h' || s.final == 'l')) {
      std::stringstream params(s.params);
      for (std::string mode; std::getline(params, mode, ';');) last_word[mode] = s.final;
    }
  }
  for (const auto& [mode, word] : last_word) {
    const char expected = mode == "25" ? 'h' : 'l';
    if (word != expected) wrong.push_back("mode ?" + mode + " left " + word);
  }
  // Kitty keyboard flags: a push (CSI > flags u) is popped (CSI < n u) exactly once; popping
  // more would take away an entry of whoever runs this program.
  int depth = 0;
  for (const Csi& s : sequences) {
    if (s.final != 'u' || !s.intermediates.empty()) continue;
    if (s.marker == '>') ++depth;
    if (s.marker == '<') {
      depth -= leading_number(s.params, 1);
      if (depth < 0) {
        wrong.push_back("kitty flags popped more often than pushed");
        depth = 0;
      }
    }
  }
  if (depth != 0) wrong.push_back("kitty flags left pushed");
  // The cursor's shape is the terminal's own again after every shape the program chose.
  int shape = -1;
  for (const Csi& s : sequences) {
    if (s.final == 'q' && s.intermediates == " " && s.marker == 0) {
      shape = leading_number(s.params, 0);
    }
  }
  if (shape >= 0 && shape != found_shape) {
    wrong.push_back("cursor shape " + std::to_string(shape) + " left");
  }
  return wrong;
}

}  // namespace talvik
