// Finding files as the PC did and as this system does: a name looked up without regard to case,
// as the PC's file system told no case apart, and a program looked up on PATH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

struct FoundFile {
  enum class Missing : std::uint8_t { nothing, file, directory };
  std::filesystem::path path;  // the path on disk, when found
  Missing missing = Missing::nothing;
  explicit operator bool() const { return missing == Missing::nothing; }
};

// Finds `name` (directories separated by "/"): every part of the path whose exact name is
// missing is looked up without regard to the case of its ASCII letters in its directory, the
// first match in byte order when there are several, so that the choice does not depend on the
// order in which the directory lists them. Says which part is missing otherwise: the file
// itself, or a directory on the way.
FoundFile find_ignoring_case(std::string_view name);

// Where to look for a program `name` that holds no slash: the name in each directory of the
// PATH value `path_variable`, in order; an empty entry is the current directory.
std::vector<std::string> path_candidates(std::string_view name, std::string_view path_variable);

}  // namespace talvik
