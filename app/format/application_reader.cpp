#include "app/format/application_reader.hpp"

#include <cstdint>

#include "app/format/application_format.hpp"
#include "app/format/quoting.hpp"
#include "charset/cp437.hpp"

namespace talvik {

namespace {

// How a fixed line is named in a message: a run of spaces by its count, other text quoted.
std::string describe_fixed(const std::string& text) {
  if (!text.empty() && text.find_first_not_of(' ') == std::string::npos) {
    return std::to_string(text.size()) + " spaces";
  }
  return quoted(text);
}

// The lines of the file without their line ends, or the errors that make it no such file.
struct Lines {
  std::vector<std::string_view> lines;
  std::vector<LayoutError> errors;
  std::size_t bare_line_feeds = 0;
};

Lines split_lines(std::string_view bytes, bool lenient) {
  Lines out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) break;
    const bool has_cr = lf > start && bytes[lf - 1] == '\r';
    std::string_view line = bytes.substr(start, lf - start - (has_cr ? 1 : 0));
    out.lines.push_back(line);
    if (!has_cr) {
      ++out.bare_line_feeds;
      if (!lenient && out.bare_line_feeds == 1) {
        out.errors.push_back(
            {out.lines.size(),
             "the line ends with LF alone, expected CR LF (a file that only lost its CR bytes "
             "can be read with --lenient)"});
      }
    }
    start = lf + 1;
  }
  if (start < bytes.size()) {
    const std::size_t rest = bytes.size() - start;
    if (out.lines.size() >= application_line_count) {
      out.errors.push_back({out.lines.size() + 1, std::to_string(rest) +
                                                      (rest == 1 ? " byte" : " bytes") +
                                                      " after the last line end, expected none"});
    } else {
      out.errors.push_back({out.lines.size() + 1, "the line has no line end, expected CR LF"});
      out.lines.push_back(bytes.substr(start));
    }
  }
  return out;
}

// A byte in a value that the program's line editor cannot put there: its presence means the
// file was not written by the program as it stands.
std::optional<std::size_t> foreign_byte(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!cp437::is_text_byte(static_cast<std::uint8_t>(value[i]))) return i;
  }
  return std::nullopt;
}

}  // namespace

std::size_t line_of_field(std::string ApplicationRecord::*field) {
  const auto& layout = application_layout();
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].field == field) return i + 1;
  }
  return 0;
}

ReadResult read_application(std::string_view bytes, bool lenient) {
  ReadResult result;
  Lines split = split_lines(bytes, lenient);
  result.bare_line_feeds = split.bare_line_feeds;
  result.errors = std::move(split.errors);
  const auto& lines = split.lines;
  if (lines.size() != application_line_count) {
    result.errors.push_back({0, std::to_string(lines.size()) +
                                    (lines.size() == 1 ? " line" : " lines") + ", expected " +
                                    std::to_string(application_line_count)});
  }

  ApplicationRecord record;
  const auto& layout = application_layout();
  for (std::size_t i = 0; i < layout.size() && i < lines.size(); ++i) {
    const LayoutLine& expected = layout[i];
    const std::string_view line = lines[i];
    if (expected.field == nullptr) {
      if (line != expected.text) {
        result.errors.push_back(
            {i + 1, "expected " + describe_fixed(expected.text) + ", found " + quoted(line)});
      }
      continue;
    }
    if (!line.starts_with(expected.text)) {
      result.errors.push_back({i + 1, "expected a line beginning with the label " +
                                          quoted(expected.text) + ", found " + quoted(line)});
      continue;
    }
    const std::string_view value = line.substr(expected.text.size());
    if (auto at = foreign_byte(value)) {
      result.errors.push_back({i + 1, "byte " + hex_byte(static_cast<std::uint8_t>(value[*at])) +
                                          " at column " +
                                          std::to_string(expected.text.size() + *at + 1) +
                                          ", which the program never writes into a value"});
      continue;
    }
    record.*expected.field = std::string(value);
  }

  // The last line repeats five values; the labelled lines are the truth and it is only checked
  // against them, since a value holding "_" or "," could be split there in more than one way.
  if (result.errors.empty()) {
    const std::string last = application_last_line(record);
    if (lines[application_line_count - 1] != last) {
      result.errors.push_back(
          {application_line_count, "expected " + quoted(last) +
                                       " (the BBS name, city, state and names of the lines "
                                       "above), found " +
                                       quoted(lines[application_line_count - 1])});
    }
  }
  if (result.errors.empty()) result.record = std::move(record);
  return result;
}

}  // namespace talvik
