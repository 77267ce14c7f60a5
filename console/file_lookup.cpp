#include "console/file_lookup.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace talvik {

namespace {

namespace fs = std::filesystem;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// The entry of `directory` whose name equals `name` but for the case of its letters.
std::optional<std::string> entry_ignoring_case(const fs::path& directory, const std::string& name) {
  std::error_code ec;
  fs::directory_iterator it(directory.empty() ? fs::path(".") : directory, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string entry = it->path().filename().string();
    if (same_name_ignoring_case(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best;
}

}  // namespace

FoundFile find_ignoring_case(std::string_view name) {
  const fs::path given{std::string(name)};
  std::vector<fs::path> parts(given.begin(), given.end());
  fs::path current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    const bool last = i + 1 == parts.size();
    std::error_code ec;
    const std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || part == given.root_path() ||
        part == given.root_directory() || fs::exists(current / part, ec)) {
      current /= part;
      continue;
    }
    auto found = entry_ignoring_case(current, text);
    if (!found) {
      return {{}, last ? FoundFile::Missing::file : FoundFile::Missing::directory};
    }
    current /= *found;
  }
  return {current, FoundFile::Missing::nothing};
}

std::vector<std::string> path_candidates(std::string_view name, std::string_view path_variable) {
  std::vector<std::string> out;
  std::string_view rest = path_variable;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace talvik
