// What a coordinator checks by eye in an application: fields left empty, an address, flags or
// a phone number that cannot go into the nodelist, dates and counts that are no such thing, and
// the same board applying twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/format/application_record.hpp"

namespace talvik::app_tool {

struct Finding {
  std::string_view field;  // the name in ApplicationRecord
  std::size_t line = 0;    // the field's line in the file
  std::string message;
  friend bool operator==(const Finding&, const Finding&) = default;
};

inline constexpr int default_zone = 99;

// A FidoNet address zone:net/node[.point][@domain].
struct FidoAddress {
  int zone = 0;
  int net = 0;
  int node = 0;
  int point = 0;
  std::string domain;
};

// The address, or what is wrong with it.
struct AddressResult {
  std::optional<FidoAddress> address;
  std::string problem;
};
AddressResult parse_fidonet_address(std::string_view text);

// The phone number in the nodelist's form: its groups of digits joined by hyphens (at least
// three groups: country, area, exchange, number), or "-Unpublished-". Nothing when it cannot be
// written so without guessing where the groups are.
std::optional<std::string> nodelist_phone(std::string_view text);

// Problems with a nodelist flags field: flags that are not on the flag list (with the flag it
// was probably meant to be), flags in the wrong place and flags that are too long.
std::vector<std::string> flag_problems(std::string_view flags);

// The flags of a nodelist flags field as typed: separated by commas or spaces.
std::vector<std::string_view> split_flags(std::string_view flags);

// Every finding for one application, in the order of the fields.
std::vector<Finding> check_application(const ApplicationRecord& record, int zone);

// Findings for applications that share a BBS name or a FidoNet address with one before them in
// `records`: the index of the later one and the finding, which names the earlier file.
struct DuplicateFinding {
  std::size_t index;
  Finding finding;
};
std::vector<DuplicateFinding> find_duplicates(const std::vector<const ApplicationRecord*>& records,
                                              const std::vector<std::string>& names);

}  // namespace talvik::app_tool
