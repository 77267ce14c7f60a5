// The application file TALVIK.APP: its fixed 36-line layout and the bytes of a record in it.
// Plain C++ without I/O: the program writes these bytes, the coordinator's tool reads them back
// (application_reader.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/format/application_record.hpp"

namespace talvik {

inline constexpr std::string_view application_file_name = "TALVIK.APP";

inline constexpr std::string_view application_line_end = "\r\n";
inline constexpr std::size_t application_line_count = 36;

// One of the first 35 lines of the file: fixed text, or a label that the value of `field`
// follows directly.
struct LayoutLine {
  std::string text;
  std::string ApplicationRecord::*field = nullptr;
};

// The first 35 lines in order. The 36th (application_last_line) repeats five of the values.
const std::vector<LayoutLine>& application_layout();

// Line 36 without its line end: "999," and the BBS name, city and state joined by "_", a
// comma, the first and last name joined by "_", and a closing comma.
std::string application_last_line(const ApplicationRecord& record);

// The whole file: 36 lines, each ended by CR LF, values exactly as typed.
std::string format_application(const ApplicationRecord& record);

}  // namespace talvik
