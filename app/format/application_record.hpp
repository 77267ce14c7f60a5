// The nineteen answers of an application, in the order of the application file. Each holds the
// line the operator typed, possibly empty; nothing is validated.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace talvik {

struct ApplicationRecord {
  std::string first_name;
  std::string last_name;
  std::string birth_date;
  std::string voice_phone;
  std::string street_address;
  std::string city;
  std::string state;
  std::string zip_code;
  std::string bbs_name;
  std::string bbs_software;
  std::string modem_info;
  std::string system_hours;
  std::string nodelist_flags;
  std::string front_end_mailer;
  std::string fidonet_address;
  std::string other_addresses;
  std::string internet_address;
  std::string data_phone;
  std::string number_of_nodes;
};

// Every field with its name, in the order of the record, for code that goes through them all.
struct RecordField {
  std::string_view name;
  std::string ApplicationRecord::*member;
};

inline constexpr std::array<RecordField, 19> record_fields = {{
    {"first_name", &ApplicationRecord::first_name},
    {"last_name", &ApplicationRecord::last_name},
    {"birth_date", &ApplicationRecord::birth_date},
    {"voice_phone", &ApplicationRecord::voice_phone},
    {"street_address", &ApplicationRecord::street_address},
    {"city", &ApplicationRecord::city},
    {"state", &ApplicationRecord::state},
    {"zip_code", &ApplicationRecord::zip_code},
    {"bbs_name", &ApplicationRecord::bbs_name},
    {"bbs_software", &ApplicationRecord::bbs_software},
    {"modem_info", &ApplicationRecord::modem_info},
    {"system_hours", &ApplicationRecord::system_hours},
    {"nodelist_flags", &ApplicationRecord::nodelist_flags},
    {"front_end_mailer", &ApplicationRecord::front_end_mailer},
    {"fidonet_address", &ApplicationRecord::fidonet_address},
    {"other_addresses", &ApplicationRecord::other_addresses},
    {"internet_address", &ApplicationRecord::internet_address},
    {"data_phone", &ApplicationRecord::data_phone},
    {"number_of_nodes", &ApplicationRecord::number_of_nodes},
}};

}  // namespace talvik
