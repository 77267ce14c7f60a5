// Reading application files back: every record the program can write comes back exactly, and a
// file that is not the program's layout is refused with the line and what was expected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/format/application_format.hpp"
#include "app/format/application_reader.hpp"
#include "support/random_records.hpp"

namespace talvik::app_tool {
namespace {

using talvik::test_support::RandomRecords;

void expect_same(const ApplicationRecord& a, const ApplicationRecord& b, int round) {
  for (const RecordField& f : record_fields) {
    EXPECT_EQ(a.*f.member, b.*f.member) << f.name << " in round " << round;
  }
}

TEST(ApplicationRead, EveryRecordTheProgramCanWriteComesBackExactly) {
  RandomRecords records(20261225);
  for (int round = 0; round < 3000; ++round) {
    const ApplicationRecord written = records.next();
    const std::string file = format_application(written);
    const ReadResult strict = read_application(file, false);
    ASSERT_TRUE(strict.record.has_value())
        << "round " << round << ": " << strict.errors.front().line << ": "
        << strict.errors.front().message;
    expect_same(*strict.record, written, round);
    EXPECT_EQ(strict.bare_line_feeds, 0u);

    // The same file with its CR bytes lost is read the same with --lenient.
    std::string lost;
    for (char c : file) {
      if (c != '\r') lost += c;
    }
    const ReadResult lenient = read_application(lost, true);
    ASSERT_TRUE(lenient.record.has_value()) << "round " << round;
    expect_same(*lenient.record, written, round);
    EXPECT_EQ(lenient.bare_line_feeds, application_line_count);
    if (HasFailure()) return;
  }
}

TEST(ApplicationRead, LineThirtySixIsCheckedAgainstTheLabelledLinesNotSplit) {
  // The BBS name, city and state hold "_" and ",": line 36 alone could be split in many ways.
  ApplicationRecord r;
  r.bbs_name = "A_B,C";
  r.city = "_";
  r.state = ",_,";
  r.first_name = "D_";
  r.last_name = "_E,";
  const ReadResult result = read_application(format_application(r), false);
  ASSERT_TRUE(result.record.has_value());
  expect_same(*result.record, r, 0);
}

// A file made from a sample record, then damaged.
struct Damage {
  const char* what;
  std::function<void(std::string&)> change;
  std::size_t line;            // the line the first error names (0: the file as a whole)
  const char* message_start;   // how its message begins
};

std::size_t offset_of_line(const std::string& file, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < line; ++n) at = file.find("\r\n", at) + 2;
  return at;
}

void replace_line(std::string& file, std::size_t line, const std::string& text) {
  const std::size_t at = offset_of_line(file, line);
  file.replace(at, file.find("\r\n", at) - at, text);
}

TEST(ApplicationRead, ADamagedLayoutIsReportedByLineAndNothingIsRead) {
  ApplicationRecord sample;
  sample.first_name = "John";
  sample.last_name = "Doe";
  sample.city = "Port Anders";
  sample.state = "ON";
  sample.bbs_name = "The Lighthouse";
  const std::vector<Damage> table = {
      {"a line left out", [](std::string& f) { f.erase(offset_of_line(f, 20), 40); }, 0,
       "35 lines, expected 36"},
      {"a line too many", [](std::string& f) { f += "999,\r\n"; }, 0, "37 lines, expected 36"},
      {"an empty file", [](std::string& f) { f.clear(); }, 0, "0 lines, expected 36"},
      {"a label changed", [](std::string& f) { replace_line(f, 17, "Citty:  Port Anders"); }, 17,
       "expected a line beginning with the label \"City:  \""},
      {"a label's two spaces made one",
       [](std::string& f) { replace_line(f, 10, "Last Name: Doe"); }, 10,
       "expected a line beginning with the label \"Last Name:  \""},
      {"a label lost", [](std::string& f) { replace_line(f, 23, "The Lighthouse"); }, 23,
       "expected a line beginning with the label \"BBS Name: \""},
      {"a blank-looking line one space short",
       [](std::string& f) { replace_line(f, 13, std::string(37, ' ')); }, 13,
       "expected 38 spaces, found"},
      {"the banner changed", [](std::string& f) { replace_line(f, 2, "TALVIKNET"); }, 2,
       "expected \"\xE2\x94\x8C"},
      {"the heading changed", [](std::string& f) { replace_line(f, 14, "---Location---"); }, 14,
       "expected \"-----"},
      {"LF-only line ends", [](std::string& f) { std::erase(f, '\r'); }, 1,
       "the line ends with LF alone, expected CR LF (a file that only lost its CR bytes can be "
       "read with --lenient)"},
      {"one line end without CR", [](std::string& f) { f.erase(offset_of_line(f, 9) - 2, 1); }, 8,
       "the line ends with LF alone"},
      {"line 36 disagrees",
       [](std::string& f) { replace_line(f, 36, "999,The Lighthouse_Port Anders_ON,Jane_Doe,"); },
       36, "expected \"999,The Lighthouse_Port Anders_ON,John_Doe,\""},
      {"an end-of-file mark", [](std::string& f) { f += '\x1A'; }, 37,
       "1 byte after the last line end, expected none"},
      {"no last line end", [](std::string& f) { f.resize(f.size() - 2); }, 36,
       "the line has no line end"},
      {"a lone CR in a value", [](std::string& f) { replace_line(f, 9, "First Name: Jo\rhn"); }, 9,
       "byte 0x0D at column 15, which the program never writes"},
      {"a tab in a value", [](std::string& f) { replace_line(f, 16, "Street Address: \t12"); }, 16,
       "byte 0x09 at column 17"},
      {"a NUL byte in a value",
       [](std::string& f) { replace_line(f, 19, std::string("Zip Code: \0", 11)); }, 19,
       "byte 0x00 at column 11"},
  };
  for (const Damage& d : table) {
    std::string file = format_application(sample);
    d.change(file);
    const ReadResult result = read_application(file, false);
    EXPECT_FALSE(result.record.has_value()) << d.what;
    ASSERT_FALSE(result.errors.empty()) << d.what;
    EXPECT_EQ(result.errors.front().line, d.line)
        << d.what << ": " << result.errors.front().message;
    EXPECT_TRUE(result.errors.front().message.starts_with(d.message_start))
        << d.what << ": " << result.errors.front().message;

    // --lenient forgives a lost CR and nothing else.
    const bool only_crs = std::string_view(d.what).find("without CR") != std::string_view::npos ||
                          std::string_view(d.what).starts_with("LF-only");
    EXPECT_EQ(read_application(file, true).record.has_value(), only_crs) << d.what;
  }
}

}  // namespace
}  // namespace talvik::app_tool
