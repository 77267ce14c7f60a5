// Nodelist entries for applications, and the rules a nodelist compiler holds each line to.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/format/application_record.hpp"
#include "tools/app/findings.hpp"

namespace talvik::app_tool {

// The node number line 36 of the file gives: a placeholder the coordinator replaces.
inline constexpr int default_node = 999;
inline constexpr int max_node_number = 32767;
// The speed field for a system whose modem information names none, and for one that answers
// no modem calls (no published phone, or ISDN only).
inline constexpr int default_baud = 300;
// The speed values segment processors accept; others risk the entry being dropped.
inline constexpr std::array<int, 10> accepted_bauds = {300,   1200,  2400,  4800,  9600,
                                                       14400, 16800, 19200, 28800, 33600};
// The longest line, line end not counted, that nodelist compilers take.
inline constexpr std::size_t max_nodelist_line = 157;
// The longest sysop name field.
inline constexpr std::size_t max_sysop_name = 36;
// The longest user flag; other flags have no limit of their own.
inline constexpr std::size_t max_user_flag = 32;

// The highest speed the modem information names ("14400", "28.8k", "33.6"), brought down to
// an accepted value; default_baud when it names none. A serial port's speed ("@ 57600",
// "115200 DTE") is not the modem's and is passed over.
int baud_from_modem(std::string_view modem_info);

// The speed field of an application's entry: default_baud for a node without a published
// phone number and for an ISDN node without a modem flag, the modem's speed otherwise.
int nodelist_baud(const ApplicationRecord& record, std::string_view nodelist_phone);

// A name, location or system name as the nodelist holds it: spaces at the ends cut, each run
// of spaces one "_", commas left out, ASCII only (accented letters by their base letters).
std::string nodelist_text(std::string_view cp437_value);

// The entry for one application: a comment line naming the file, and the data line, or ";E"
// comment lines saying why there is none. `changes` are values the entry holds otherwise than
// typed (letters the nodelist cannot hold, a flag given twice); `problems` are what kept the
// entry out, and what `check` reports too.
struct NodelistEntry {
  std::vector<std::string> lines;
  std::vector<Finding> changes;
  std::vector<Finding> problems;
};
NodelistEntry nodelist_entry(const ApplicationRecord& record, std::string_view file_name, int node,
                             int country);
// The comment lines for a file that could not be read as an application.
std::vector<std::string> unread_nodelist_entry(std::string_view file_name);

// What is wrong with a nodelist line (no line end) by the rules of the distribution nodelist:
// eight fields, no spaces, ASCII, a known keyword, a node number from 1 to 32767, a sysop name
// of at most 36 characters, a phone number of 3 to 29 characters (the country code and groups
// of digits joined by hyphens) or -Unpublished- (for Pvt), an accepted speed, user flags of at
// most 32 characters, and at most max_nodelist_line characters. Empty when it is a good data
// or comment line.
std::vector<std::string> nodelist_line_problems(std::string_view line);

}  // namespace talvik::app_tool
