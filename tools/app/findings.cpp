#include "tools/app/findings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>

#include "app/format/application_reader.hpp"
#include "tools/app/nodelist.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A run of digits at `pos` as a number no larger than 99999, advancing `pos`.
std::optional<int> take_number(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  if (pos == start || pos - start > 5) return std::nullopt;
  int value = 0;
  std::from_chars(s.data() + start, s.data() + pos, value);
  return value;
}

// The flags of the nodelist flag list that stand alone, with no value.
constexpr std::array<std::string_view, 46> plain_flags = {
    // operating condition
    "CM", "ICM", "MO", "LO",
    // modem and error correction
    "V21", "V22", "V29", "V32", "V32b", "V32T", "V33", "V34", "HST", "H14", "H16", "H96", "MAX",
    "PEP", "CSP", "ZYX", "VFC", "Z19", "V90C", "V90S", "X2C", "X2S", "MNP", "V42",
    // compression
    "MN", "V42b",
    // file and update requests
    "XA", "XB", "XC", "XP", "XR", "XW", "XX",
    // ISDN
    "V110L", "V110H", "V120L", "V120H", "X75", "ISDN",
    // Internet, without a value
    "INO4", "PING", "IEM"};

// The Internet flags, which may carry a value after a colon (a port, a host, or both).
constexpr std::array<std::string_view, 11> internet_flags = {
    "IBN", "IFC", "IFT", "ITN", "IVM", "IP", "INA", "ITX", "IUC", "IMI", "ISE"};

// Old names and what the flag list calls them now.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> renamed_flags = {
    {{"BND", "IBN"},
     {"TEL", "ITN"},
     {"TELNET", "ITN"},
     {"VMD", "IVM"},
     {"TCP", "IP"},
     {"ISDNA", "V110L"},
     {"ISDNB", "V110H"},
     {"ISDNC", "X75"}}};

constexpr std::size_t max_flag_length = 32;

bool is_known(std::string_view flag) {
  return std::find(plain_flags.begin(), plain_flags.end(), flag) != plain_flags.end() ||
         std::find(internet_flags.begin(), internet_flags.end(), flag) != internet_flags.end();
}

bool is_online_time(std::string_view flag) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x'); };
  return flag.size() == 3 && flag[0] == 'T' && letter(flag[1]) && letter(flag[2]);
}

// "#02", "!09#18": the hours (00 to 23) of the mail periods a node keeps besides its zone's.
bool is_mail_period(std::string_view flag) {
  if (flag.empty() || flag.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < flag.size(); i += 3) {
    if ((flag[i] != '#' && flag[i] != '!') || !is_digit(flag[i + 1]) || !is_digit(flag[i + 2])) {
      return false;
    }
    if ((flag[i + 1] - '0') * 10 + (flag[i + 2] - '0') > 23) return false;
  }
  return true;
}

bool is_gateway(std::string_view flag) {
  return flag.size() > 1 && flag[0] == 'G' && std::all_of(flag.begin() + 1, flag.end(), is_alnum);
}

// Whether two flags are at most one insertion, deletion or substitution apart, case ignored.
bool within_one_edit(std::string_view a, std::string_view b) {
  const std::string x = lower(a), y = lower(b);
  if (x.size() > y.size() + 1 || y.size() > x.size() + 1) return false;
  std::size_t i = 0, j = 0;
  bool edited = false;
  while (i < x.size() && j < y.size()) {
    if (x[i] == y[j]) {
      ++i;
      ++j;
      continue;
    }
    if (edited) return false;
    edited = true;
    if (x.size() > y.size()) {
      ++i;
    } else if (y.size() > x.size()) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  return !edited || (i == x.size() && j == y.size());
}

std::string or_list(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// The flags a mistyped one was probably meant to be: the same letters in another case, else
// up to three flags one typing error away.
std::vector<std::string_view> near_flags(std::string_view flag) {
  std::vector<std::string_view> known(plain_flags.begin(), plain_flags.end());
  known.insert(known.end(), internet_flags.begin(), internet_flags.end());
  for (auto k : known) {
    if (lower(k) == lower(flag)) return {k};
  }
  std::vector<std::string_view> near;
  for (auto k : known) {
    if (near.size() < 3 && within_one_edit(k, flag)) near.push_back(k);
  }
  return near;
}

std::string unknown_flag(std::string_view flag) {
  for (const auto& [old_name, new_name] : renamed_flags) {
    if (lower(flag) == lower(old_name)) {
      return "flag " + std::string(flag) + " is an old name: write " + std::string(new_name);
    }
  }
  std::string message =
      "flag " + std::string(flag) + " is not on the nodelist flag list (FTS-5001)";
  const auto near = near_flags(flag);
  if (!near.empty()) message += "; did you mean " + or_list(near) + "?";
  return message;
}

bool only_spaces(std::string_view s) { return trim(s).empty(); }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<std::string> date_problem(std::string_view text) {
  const std::string_view d = trim(text);
  const bool shape = d.size() == 10 && d[2] == '/' && d[5] == '/' &&
                     std::all_of(d.begin(), d.begin() + 2, is_digit) &&
                     std::all_of(d.begin() + 3, d.begin() + 5, is_digit) &&
                     std::all_of(d.begin() + 6, d.end(), is_digit);
  if (!shape) return quoted(text) + " is not a date in the form MM/DD/YYYY";
  const int month = (d[0] - '0') * 10 + (d[1] - '0');
  const int day = (d[3] - '0') * 10 + (d[4] - '0');
  int year = 0;
  std::from_chars(d.data() + 6, d.data() + 10, year);
  constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return quoted(text) + " has no month " + std::to_string(month);
  const int last = days_in[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  if (year == 0 || day < 1 || day > last) return quoted(text) + " is not a day of the calendar";
  return std::nullopt;
}

std::optional<std::string> nodes_problem(std::string_view text) {
  const std::string_view n = trim(text);
  int value = 0;
  const bool digits = !n.empty() && n.size() <= 3 && std::all_of(n.begin(), n.end(), is_digit);
  if (digits) std::from_chars(n.data(), n.data() + n.size(), value);
  if (!digits || value < 1 || value > 255) {
    return quoted(text) + " is not a whole number from 1 to 255";
  }
  return std::nullopt;
}

std::string address_key(const ApplicationRecord& r) {
  const std::string_view text = trim(r.fidonet_address);
  if (text.empty()) return {};
  const AddressResult parsed = parse_fidonet_address(text);
  if (!parsed.address) return lower(text);
  const FidoAddress& a = *parsed.address;
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

}  // namespace

AddressResult parse_fidonet_address(std::string_view text) {
  const std::string_view s = trim(text);
  const std::string shape =
      quoted(text) + " is not an address of the form zone:net/node[.point][@domain]";
  FidoAddress a;
  std::size_t pos = 0;
  auto zone = take_number(s, pos);
  if (!zone || pos >= s.size() || s[pos] != ':') return {std::nullopt, shape};
  auto net = take_number(s, ++pos);
  if (!net || pos >= s.size() || s[pos] != '/') return {std::nullopt, shape};
  auto node = take_number(s, ++pos);
  if (!node) return {std::nullopt, shape};
  a.zone = *zone;
  a.net = *net;
  a.node = *node;
  if (pos < s.size() && s[pos] == '.') {
    auto point = take_number(s, ++pos);
    if (!point) return {std::nullopt, shape};
    a.point = *point;
  }
  if (pos < s.size() && s[pos] == '@') {
    a.domain = std::string(s.substr(pos + 1));
    pos = s.size();
    if (a.domain.empty() || a.domain.size() > 8 ||
        !std::all_of(a.domain.begin(), a.domain.end(), is_alnum)) {
      return {std::nullopt, quoted(text) + ": the domain after @ is 1 to 8 letters and digits"};
    }
  }
  if (pos != s.size()) return {std::nullopt, shape};
  if (a.zone < 1 || a.zone > 32767) {
    return {std::nullopt,
            quoted(text) + ": zone " + std::to_string(a.zone) + " is not from 1 to 32767"};
  }
  for (auto [name, value] : {std::pair{"net", a.net}, {"node", a.node}, {"point", a.point}}) {
    if (value > 32767) {
      return {std::nullopt,
              quoted(text) + ": " + name + " " + std::to_string(value) + " is larger than 32767"};
    }
  }
  return {a, {}};
}

std::optional<std::string> nodelist_phone(std::string_view text) {
  const std::string_view s = trim(text);
  if (s == "-Unpublished-") return std::string(s);
  std::vector<std::string> groups;
  std::string group;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      group += c;
      continue;
    }
    if (c == '+' && i == 0) continue;
    if (c != '-' && c != ' ' && c != '.' && c != '(' && c != ')' && c != '/') return std::nullopt;
    if (!group.empty()) groups.push_back(std::move(group));
    group.clear();
  }
  if (!group.empty()) groups.push_back(std::move(group));
  if (groups.size() < 3) return std::nullopt;
  std::string out;
  for (const auto& g : groups) out += (out.empty() ? "" : "-") + g;
  return out;
}

std::vector<std::string_view> split_flags(std::string_view flags) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= flags.size(); ++i) {
    if (i == flags.size() || flags[i] == ',' || flags[i] == ' ') {
      if (i > start) out.push_back(flags.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> flag_problems(std::string_view flags) {
  std::vector<std::string> problems;
  bool user_flags = false;
  bool continuous = false;
  std::string online_time;
  std::vector<std::string_view> seen;
  for (std::string_view flag : split_flags(flags)) {
    if (flag == "U") {
      if (user_flags) problems.push_back("U is given more than once; all user flags follow one U");
      user_flags = true;
      continue;
    }
    if (std::find(seen.begin(), seen.end(), flag) != seen.end()) {
      problems.push_back("flag " + std::string(flag) + " is listed twice");
      continue;
    }
    seen.push_back(flag);
    const bool ascii =
        std::all_of(flag.begin(), flag.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!ascii) {
      problems.push_back("flag " + quoted(flag) +
                         " holds characters the nodelist cannot (ASCII only)");
      continue;
    }
    if (flag.size() > max_flag_length) {
      problems.push_back("flag " + quoted(flag) + " is longer than " +
                         std::to_string(max_flag_length) + " characters");
      continue;
    }
    if (user_flags) continue;  // user flags are the operator's own, checked only for length
    if (flag == "CM") continuous = true;
    const std::size_t colon = flag.find(':');
    const std::string_view name = flag.substr(0, colon);
    if (colon != std::string_view::npos) {
      const bool internet =
          std::find(internet_flags.begin(), internet_flags.end(), name) != internet_flags.end();
      if (!internet) {
        problems.push_back(is_known(name) || colon + 1 == flag.size()
                               ? "flag " + std::string(flag) + " takes no value after a colon"
                               : unknown_flag(name));
      } else if (colon + 1 == flag.size()) {
        problems.push_back("flag " + std::string(flag) + " has nothing after the colon");
      }
      continue;
    }
    if (flag == "IEM") {
      problems.push_back(
          "flag IEM is withdrawn: new entries give the address in the system name "
          "or with INA");
      continue;
    }
    if (is_known(flag) || is_mail_period(flag) || is_gateway(flag)) continue;
    if (is_online_time(flag)) {
      online_time = flag;
      continue;
    }
    if (flag.size() > 1 && flag[0] == 'U' && std::isupper(static_cast<unsigned char>(flag[1]))) {
      problems.push_back("flag " + std::string(flag) + ": user flags follow a U of their own: " +
                         "write U," + std::string(flag.substr(1)));
      continue;
    }
    problems.push_back(unknown_flag(flag));
  }
  if (continuous && !online_time.empty()) {
    problems.push_back("flag " + online_time +
                       " gives online times, which a CM node (online at "
                       "all hours) does not list");
  }
  return problems;
}

std::vector<Finding> check_application(const ApplicationRecord& r, int zone) {
  std::vector<Finding> findings;
  auto add = [&](std::string ApplicationRecord::*member, std::string message) {
    std::string_view name;
    for (const RecordField& f : record_fields) {
      if (f.member == member) name = f.name;
    }
    findings.push_back({name, line_of_field(member), std::move(message)});
  };
  using R = ApplicationRecord;

  for (auto member : {&R::first_name, &R::last_name, &R::bbs_name, &R::city}) {
    if (only_spaces(r.*member)) add(member, "empty; the nodelist entry needs it");
  }
  if (auto problem = date_problem(r.birth_date)) add(&R::birth_date, *problem);

  if (only_spaces(r.nodelist_flags)) {
    add(&R::nodelist_flags, "empty; the nodelist entry needs the node's flags");
  } else {
    for (std::string& p : flag_problems(r.nodelist_flags)) add(&R::nodelist_flags, std::move(p));
  }

  if (!only_spaces(r.fidonet_address)) {
    const AddressResult parsed = parse_fidonet_address(r.fidonet_address);
    if (!parsed.address) {
      add(&R::fidonet_address, parsed.problem);
    } else if (parsed.address->zone != zone) {
      add(&R::fidonet_address, quoted(r.fidonet_address) + " is in zone " +
                                   std::to_string(parsed.address->zone) + ", not in zone " +
                                   std::to_string(zone));
    }
  }

  if (only_spaces(r.data_phone)) {
    add(&R::data_phone, "empty; the nodelist entry needs it (or -Unpublished-)");
  } else if (!nodelist_phone(r.data_phone)) {
    add(&R::data_phone, quoted(r.data_phone) +
                            " cannot be written in the nodelist's form "
                            "country-area-exchange-number (for example 1-800-555-1212) or "
                            "-Unpublished-");
  }
  if (auto problem = nodes_problem(r.number_of_nodes)) add(&R::number_of_nodes, *problem);

  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return findings;
}

std::vector<DuplicateFinding> find_duplicates(const std::vector<const ApplicationRecord*>& records,
                                              const std::vector<std::string>& names) {
  std::vector<DuplicateFinding> out;
  std::map<std::string, std::size_t> by_name, by_address;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ApplicationRecord& r = *records[i];
    const std::string name_key = lower(nodelist_text(r.bbs_name));
    if (!name_key.empty()) {
      auto [it, inserted] = by_name.emplace(name_key, i);
      if (!inserted) {
        out.push_back({i,
                       {"bbs_name", line_of_field(&ApplicationRecord::bbs_name),
                        "the same BBS name as " + names[it->second]}});
      }
    }
    const std::string address = address_key(r);
    if (!address.empty()) {
      auto [it, inserted] = by_address.emplace(address, i);
      if (!inserted) {
        out.push_back({i,
                       {"fidonet_address", line_of_field(&ApplicationRecord::fidonet_address),
                        "the same FidoNet address as " + names[it->second]}});
      }
    }
  }
  return out;
}

}  // namespace talvik::app_tool
