#include "console/posix/terminfo.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvik {

namespace {

constexpr int legacy_magic = 0432;  // 16-bit numbers
constexpr int wide_magic = 01036;   // 32-bit numbers; the booleans are laid out the same

int short_at(const std::array<unsigned char, 512>& b, std::size_t at) {
  const int v = b[at] | (b[at + 1] << 8);
  return v >= 0x8000 ? v - 0x10000 : v;
}

std::optional<bool> boolean_in_file(const std::string& path, int index) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::array<unsigned char, 512> b{};
  const std::size_t n = std::fread(b.data(), 1, b.size(), f);
  std::fclose(f);
  if (n < 12) return std::nullopt;
  const int magic = short_at(b, 0);
  if (magic != legacy_magic && magic != wide_magic) return std::nullopt;
  const int names_size = short_at(b, 2);
  const int booleans = short_at(b, 4);
  if (names_size < 0 || booleans < 0) return std::nullopt;
  if (index >= booleans) return false;
  const std::size_t at = 12 + static_cast<std::size_t>(names_size) + static_cast<std::size_t>(index);
  if (at >= n) return std::nullopt;
  return b[at] == 1;
}

std::vector<std::string> search_directories() {
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t != '\0') dirs.emplace_back(t);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dirs.push_back(std::string(home) + "/.terminfo");
  }
  const std::array<const char*, 4> system = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo", "/usr/lib/terminfo"};
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
    std::string_view rest = list;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (dir.empty()) {
        dirs.insert(dirs.end(), system.begin(), system.end());
      } else {
        dirs.emplace_back(dir);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.insert(dirs.end(), system.begin(), system.end());
  return dirs;
}

}  // namespace

std::optional<bool> terminfo_boolean(std::string_view term, int index) {
  if (term.empty() || term.size() > 128 || term.front() == '.' ||
      term.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string name(term);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& dir : search_directories()) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      if (auto flag = boolean_in_file(dir + "/" + sub + "/" + name, index)) return flag;
    }
  }
  return std::nullopt;
}

bool has_background_colour_erase(const char* term, const char* sty, const char* tmux,
                                 std::optional<int> terminal_kind) {
  constexpr int gnu_screen_kind = 83;  // 'S'
  constexpr int tmux_kind = 84;        // 'T'
  const std::string_view name = term != nullptr ? term : "";
  const bool in_tmux = tmux != nullptr && *tmux != '\0';
  const bool in_screen = sty != nullptr && *sty != '\0';
  const bool screen_name = name.starts_with("screen");
  bool screen = false;
  if (terminal_kind == gnu_screen_kind) {
    screen = true;
  } else if (terminal_kind == tmux_kind) {
    screen = false;
  } else if (in_screen && !in_tmux) {
    screen = true;
  } else {
    // The innermost of nested multiplexers names the terminal: GNU screen names itself screen*,
    // and so may tmux (its default-terminal); with STY and TMUX both set it is taken as screen.
    screen = screen_name && (in_screen || !in_tmux);
  }
  if (!screen) return true;
  if (!screen_name) return false;
  return terminfo_boolean(name, terminfo::back_color_erase).value_or(false);
}

}  // namespace talvik
