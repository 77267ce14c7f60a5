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
// No country code given: a phone number must carry its own.
inline constexpr int unknown_country = 0;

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

inline constexpr std::string_view unpublished_phone = "-Unpublished-";
// The longest phone number field of the nodelist.
inline constexpr std::size_t max_phone_length = 29;

// The phone number in the nodelist's form: the country code, then the groups of digits as
// typed, joined by hyphens ("358-2-555-0199"), or "-Unpublished-"; or what keeps it from being
// written so. The country is the one after a "+" or an international prefix (00, or 011 in
// country 1); a number without either is taken as a national one of `country`, whose trunk
// prefix (the 0, or the 1 in country 1) is left out, or refused when `country` is
// unknown_country. A trunk 0 in brackets after the country code, "+358 (0)2", is left out.
struct PhoneResult {
  std::optional<std::string> phone;
  std::string problem;
};
PhoneResult nodelist_phone(std::string_view text, int country);

// The flags of a nodelist flags field as typed: separated by commas or spaces.
std::vector<std::string_view> split_flags(std::string_view flags);

// Problems of a flags field against the nodelist flag list: flags that are not on it (with
// the flag probably meant), withdrawn or renamed ones, values where a flag takes none or lacks
// the one it needs, flags that do not go together, flags listed more than once. Flags are
// compared without regard to case, except the letters of the online times (Txy). What keeps
// flags out of the nodelist line itself (letters it cannot hold, a user flag longer than 32
// characters) is left to the nodelist entry's rules.
std::vector<std::string> flag_problems(std::string_view flags);

// Whether a flag of the field tells of an ISDN line (V110L, V110H, V120L, V120H, X75, ISDN),
// and whether one tells of an analogue modem.
bool has_isdn_flag(std::string_view flags);
bool has_modem_flag(std::string_view flags);

struct CheckOptions {
  int zone = default_zone;
  int country = unknown_country;
};

// Every finding for one application, in the order of the fields. It includes everything that
// would keep the application's entry out of the nodelist: what check passes, nodelist writes.
std::vector<Finding> check_application(const ApplicationRecord& record,
                                       const CheckOptions& options);

// Findings for applications that share a BBS name or a FidoNet address: one for each of them,
// naming the others.
struct DuplicateFinding {
  std::size_t index;
  Finding finding;
};
std::vector<DuplicateFinding> find_duplicates(const std::vector<const ApplicationRecord*>& records,
                                              const std::vector<std::string>& names);

}  // namespace talvik::app_tool
