// Reading an application file back into its nineteen fields. The layout is the one the program
// writes (application_format.hpp); anything else is reported by line and nothing is guessed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/format/application_record.hpp"

namespace talvik {

// A place where the file departs from the layout. Line 0 means the file as a whole.
struct LayoutError {
  std::size_t line = 0;
  std::string message;
};

struct ReadResult {
  std::optional<ApplicationRecord> record;  // set only when there are no errors
  std::vector<LayoutError> errors;
  std::size_t bare_line_feeds = 0;  // line ends without their CR, taken only when lenient
};

// Parses the bytes of one file. With `lenient`, a line end that is a line feed alone counts as
// CR LF; every other departure is an error either way.
ReadResult read_application(std::string_view bytes, bool lenient);

// The line (1 to 35) that holds `field`, for messages about a value.
std::size_t line_of_field(std::string ApplicationRecord::*field);

}  // namespace talvik
