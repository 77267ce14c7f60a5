// The coordinator's tool over any bytes as an application file. The first byte chooses strict
// or lenient reading. Whatever is read must be exactly what the program would have written for
// that record (so nothing was guessed), and its findings and nodelist entry must come out with
// every nodelist line passing the nodelist rules.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/format/application_format.hpp"
#include "app/format/application_reader.hpp"
#include "fuzz_check.hpp"
#include "tools/app/findings.hpp"
#include "tools/app/nodelist.hpp"
#include "tools/app/text.hpp"

namespace {

using talvik::fuzz::check;
namespace tool = talvik::app_tool;

std::string without_cr(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool lenient = (data[0] & 1) != 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  const talvik::ReadResult result = talvik::read_application(file, lenient);
  check(result.record.has_value() == result.errors.empty(), "a record and errors together");
  const auto lines = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n'));
  for (const talvik::LayoutError& e : result.errors) {
    check(e.line <= lines + 1, "an error past the end of the file");
    check(!e.message.empty(), "an error without a message");
  }
  if (!result.record) return 0;

  const std::string written = talvik::format_application(*result.record);
  if (lenient) {
    check(without_cr(written) == without_cr(file), "a lenient read is not the file less its CRs");
  } else {
    check(written == file, "what was read is not what the program writes for it");
    check(result.bare_line_feeds == 0, "line feeds without CR in a strict read");
  }

  for (const int country : {tool::unknown_country, 1, 358}) {
    const auto findings = tool::check_application(*result.record, {.country = country});
    for (const tool::Finding& f : findings) {
      check(f.line >= 1 && f.line <= 35 && !f.field.empty(), "a finding off its field");
    }
    for (const int node : {1, tool::max_node_number}) {
      const tool::NodelistEntry entry = tool::nodelist_entry(*result.record, "FUZZ.APP", node,
                                                             country);
      for (const std::string& line : entry.lines) {
        check(tool::nodelist_line_problems(line).empty(), "a nodelist line against the rules");
      }
      check(!findings.empty() || entry.problems.empty(), "check passes what nodelist leaves out");
    }
  }
  for (const talvik::RecordField& f : talvik::record_fields) {
    const std::string json = tool::json_string((*result.record).*f.member);
    check(json.size() >= 2 && json.front() == '"' && json.back() == '"', "a broken JSON string");
  }
  return 0;
}
