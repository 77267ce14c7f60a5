// The nineteen answers of an application, in the order of the application file. Each holds the
// line the operator typed, possibly empty; nothing is validated.
#pragma once

#include <string>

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

}  // namespace talvik
