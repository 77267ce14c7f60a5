// One application file from disk for the commands that act on it (send, inbox): its bytes as
// they are, and its record when it reads as an application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/format/application_record.hpp"
#include "app/format/application_reader.hpp"

namespace talvik::app_tool {

// Larger than any application could be; a file this size is something else.
inline constexpr std::uintmax_t max_application_size = 1 << 20;

struct LoadedFile {
  std::string path;
  std::string bytes;
  std::optional<ApplicationRecord> record;
  // Why it is no application (line 0: the file as a whole); empty when it was read.
  std::vector<LayoutError> problems;
  std::size_t bare_line_feeds = 0;  // taken with lenient reading
};

LoadedFile load_application(const std::string& path, bool lenient);

// "PATH:LINE: what" or "PATH: what".
std::string problem_text(const std::string& path, const LayoutError& problem);

}  // namespace talvik::app_tool
