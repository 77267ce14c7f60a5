#include "tools/app/load.hpp"

#include "tools/app/files.hpp"
#include "app/format/application_reader.hpp"

namespace talvik::app_tool {

LoadedFile load_application(const std::string& path, bool lenient) {
  LoadedFile loaded;
  loaded.path = path;
  FileBytes file = read_whole_file(path, max_application_size);
  if (!file.bytes) {
    loaded.problems.push_back({0, file.problem});
    return loaded;
  }
  loaded.bytes = std::move(*file.bytes);
  ReadResult result = read_application(loaded.bytes, lenient);
  loaded.problems = std::move(result.errors);
  loaded.record = std::move(result.record);
  loaded.bare_line_feeds = result.bare_line_feeds;
  return loaded;
}

std::string problem_text(const std::string& path, const LayoutError& problem) {
  return path + (problem.line > 0 ? ":" + std::to_string(problem.line) : std::string()) + ": " +
         problem.message;
}

}  // namespace talvik::app_tool
