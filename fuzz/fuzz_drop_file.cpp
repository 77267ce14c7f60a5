// Any content under each of the drop files' names: refused in one line, or read into a caller
// whose fields stay within their bounds.
//
// Input: one byte choosing the name, then the file's content.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/posix/drop_file.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<std::string_view, 5> names = {"DOOR32.SYS", "door.sys",
                                                            "DORINFO1.DEF", "dorinfo.def",
                                                            "CHAIN.TXT"};
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto parsed = talvik::parse_drop_file(names[data[0] % names.size()], content);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    talvik::fuzz::check(error->find('\n') == std::string::npos && error->size() < 200,
                        "a refusal of more than one short line");
    return 0;
  }
  const auto& f = std::get<talvik::DropFile>(parsed);
  for (char c : f.node) talvik::fuzz::check(c >= '0' && c <= '9', "a node that is not digits");
  for (char c : f.caller_name) {
    talvik::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                        "a control byte in the caller's name");
  }
  talvik::fuzz::check(!f.seconds_left || *f.seconds_left >= 0, "negative time left");
  return 0;
}
