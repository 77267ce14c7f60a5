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

// The flags of the nodelist flag list that stand alone, with no value, as the list spells them.
constexpr std::array<std::string_view, 42> plain_flags = {
    // operating condition
    "CM", "ICM", "MO", "LO",
    // modem connection protocols
    "V22", "V29", "V32", "V32B", "V32T", "V34", "HST", "H14", "H16", "H96", "PEP", "CSP", "ZYX",
    "VFC", "Z19", "V90C", "V90S", "X2C", "X2S",
    // error correction and compression
    "MNP", "V42", "V42B", "MN",
    // file and update requests
    "XA", "XB", "XC", "XP", "XR", "XW", "XX",
    // ISDN
    "V110L", "V110H", "V120L", "V120H", "X75", "ISDN",
    // Internet and robots
    "INO4", "PING"};

// The Internet connection flags: a host, a port or both may follow a colon.
constexpr std::array<std::string_view, 7> internet_flags = {"IBN", "IFC", "IFT", "ITN",
                                                            "IVM", "IP",  "INA"};

// The email flags: an email address may follow a colon, never a port.
constexpr std::array<std::string_view, 7> email_flags = {"IEM", "ITX", "IUC", "IMI",
                                                         "ISE", "EVY", "EMA"};

// Flags taken off the list.
constexpr std::array<std::string_view, 3> withdrawn_flags = {"V21", "V33", "MAX"};

constexpr std::array<std::string_view, 6> isdn_flags = {"V110L", "V110H", "V120L",
                                                        "V120H", "X75",   "ISDN"};
constexpr std::array<std::string_view, 19> modem_flags = {
    "V22", "V29", "V32", "V32B", "V32T", "V34", "HST", "H14", "H16", "H96",
    "PEP", "CSP", "ZYX", "VFC",  "Z19",  "V90C", "V90S", "X2C", "X2S"};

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

// Pairs that say the same twice or contradict each other, which the flag list asks not to
// give together; a second of "" stands for any mail period flag (#nn, !nn).
struct FlagPair {
  std::string_view first, second, why;
};
constexpr std::array<FlagPair, 4> exclusive_flags = {{
    {"CM", "", "a CM node takes mail at all hours, so it has no mail periods of its own"},
    {"XA", "XX", "XA includes every kind of request that XX gives"},
    {"V90C", "V90S", "a V.90 modem is either the client or the server"},
    {"HST", "ZYX", "one modem does not speak both"},
}};

bool same_flag(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view flag) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view k) { return same_flag(k, flag); });
}

bool is_known(std::string_view flag) {
  return in(plain_flags, flag) || in(internet_flags, flag) || in(email_flags, flag);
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

// Up to three flags of the list one typing error away from a mistyped one.
std::vector<std::string_view> near_flags(std::string_view flag) {
  std::vector<std::string_view> known(plain_flags.begin(), plain_flags.end());
  known.insert(known.end(), internet_flags.begin(), internet_flags.end());
  known.insert(known.end(), email_flags.begin(), email_flags.end());
  std::vector<std::string_view> near;
  for (auto k : known) {
    if (near.size() < 3 && within_one_edit(k, flag)) near.push_back(k);
  }
  return near;
}

std::string unknown_flag(std::string_view flag) {
  for (const auto& [old_name, new_name] : renamed_flags) {
    if (same_flag(flag, old_name)) {
      return "flag " + std::string(flag) + " is an old name: write " + std::string(new_name);
    }
  }
  std::string message =
      "flag " + std::string(flag) + " is not on the nodelist flag list (FTS-5001)";
  const auto near = near_flags(flag);
  if (!near.empty()) message += "; did you mean " + or_list(near) + "?";
  return message;
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// What is wrong with the value after the colon of an Internet flag: [host][:port], where the
// host may be an IPv6 address in brackets.
std::optional<std::string> internet_value_problem(std::string_view flag, std::string_view value) {
  std::string_view port;
  if (all_digits(value)) {
    port = value;
  } else {
    const std::size_t bracket = value.rfind(']');
    const std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      port = value.substr(colon + 1);
      if (!all_digits(port)) {
        return "flag " + std::string(flag) + ": \"" + std::string(port) +
               "\" after the last colon is no port number";
      }
      if (colon == 0) return "flag " + std::string(flag) + " has no host before the port";
    }
  }
  if (!port.empty()) {
    int n = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
      return "flag " + std::string(flag) + ": port " + std::string(port) +
             " is not from 1 to 65535";
    }
  }
  return std::nullopt;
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

PhoneResult nodelist_phone(std::string_view text, int country) {
  const std::string_view s = trim(text);
  if (lower(s) == lower(unpublished_phone)) return {std::string(unpublished_phone), {}};
  const std::string typed = quoted(text);
  struct Group {
    std::string digits;
    bool bracketed = false;
  };
  std::vector<Group> groups;
  Group group;
  bool plus = false;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      group.digits += c;
      group.bracketed = depth > 0;
      continue;
    }
    if (c == '+' && i == 0) {
      plus = true;
      continue;
    }
    if (c == '/' || c == ',' || c == ';') {
      return {std::nullopt, typed + " holds a \"" + std::string(1, c) +
                                "\": two numbers, or one split in a way that cannot be told; "
                                "give the one number the BBS answers, as +358 2 555 0199"};
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if ((c != '-' && c != ' ' && c != '.' && c != '(' && c != ')') || depth < 0 || depth > 1) {
      return {std::nullopt, typed + " is not a phone number of digits, spaces, hyphens, dots "
                                    "and brackets (for example +1 506 555 0199)"};
    }
    if (!group.digits.empty()) groups.push_back(std::move(group));
    group = {};
  }
  if (depth != 0) return {std::nullopt, typed + " has a bracket that is not closed"};
  if (!group.digits.empty()) groups.push_back(std::move(group));
  if (groups.empty()) return {std::nullopt, typed + " holds no digits"};

  // The international prefix: 00 in most of the world, 011 in country 1.
  bool international = plus;
  if (!international && groups[0].digits.starts_with("00")) {
    international = true;
    groups[0].digits.erase(0, 2);
  } else if (!international && country == 1 && groups[0].digits == "011") {
    international = true;
    groups[0].digits.clear();
  }
  if (groups[0].digits.empty()) groups.erase(groups.begin());
  const auto trunk_zero = [](const Group& g) { return g.bracketed && g.digits == "0"; };
  std::erase_if(groups, trunk_zero);

  std::string code;
  if (international) {
    if (groups.empty() || groups[0].digits.size() > 3 || groups[0].digits[0] == '0') {
      return {std::nullopt, typed + ": the country code after the international prefix is 1 to "
                                    "3 digits, apart from the rest (as +358 2 555 0199)"};
    }
    code = groups[0].digits;
    groups.erase(groups.begin());
  } else if (country == unknown_country) {
    return {std::nullopt, typed + " names no country: write it with + and the country code "
                                  "(as +1 503 555 0101), or give the coordinator's own country "
                                  "code with --country"};
  } else {
    code = std::to_string(country);
    // The trunk prefix, dialled only within the country; Italy keeps its 0.
    if (!groups.empty() && country != 39 && groups[0].digits.size() > 1 &&
        groups[0].digits[0] == '0') {
      groups[0].digits.erase(0, 1);
    } else if (!groups.empty() && country == 1 && groups[0].digits == "1") {
      groups.erase(groups.begin());
    }
  }
  std::size_t digits = 0;
  std::string out = code;
  for (const Group& g : groups) {
    out += "-" + g.digits;
    digits += g.digits.size();
  }
  if (digits < 4) {
    return {std::nullopt, typed + " has too few digits after the country code " + code};
  }
  if (code == "1" && digits != 10) {
    return {std::nullopt, typed + ": a number of country 1 has 10 digits after the 1 (the area "
                                  "code and the number), not " + std::to_string(digits)};
  }
  if (out.size() > max_phone_length) {
    return {std::nullopt, typed + " would be " + out + ", " + std::to_string(out.size()) +
                              " characters, more than the nodelist's " +
                              std::to_string(max_phone_length)};
  }
  return {out, {}};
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

bool has_isdn_flag(std::string_view flags) {
  for (std::string_view flag : split_flags(flags)) {
    if (same_flag(flag, "U")) return false;
    if (in(isdn_flags, flag)) return true;
  }
  return false;
}

bool has_modem_flag(std::string_view flags) {
  for (std::string_view flag : split_flags(flags)) {
    if (same_flag(flag, "U")) return false;
    if (in(modem_flags, flag)) return true;
  }
  return false;
}

std::vector<std::string> flag_problems(std::string_view flags) {
  std::vector<std::string> problems;
  // Each flag once, with the number of times it was given; user flags apart.
  struct Given {
    std::string_view flag;
    int times = 0;
  };
  std::vector<Given> given, user;
  int u_count = 0;
  for (std::string_view flag : split_flags(flags)) {
    if (same_flag(flag, "U")) {
      ++u_count;
      continue;
    }
    auto& list = u_count > 0 ? user : given;
    // The online times are the one flag whose letters' case means something.
    const auto same = [&](const Given& g) {
      return is_online_time(flag) ? g.flag == flag : same_flag(g.flag, flag);
    };
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it == list.end()) {
      list.push_back({flag, 1});
    } else {
      ++it->times;
    }
  }
  if (u_count > 1) {
    problems.push_back("U is given " + std::to_string(u_count) +
                       " times; all user flags follow one U");
  }
  for (const auto* list : {&given, &user}) {
    for (const Given& g : *list) {
      if (g.times > 1) {
        problems.push_back("flag " + std::string(g.flag) + " is listed " +
                           std::to_string(g.times) + " times");
      }
    }
  }

  std::string online_time;
  std::vector<std::string_view> present;
  for (const Given& g : given) {
    const std::string_view flag = g.flag;
    const bool ascii =
        std::all_of(flag.begin(), flag.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!ascii) continue;  // the nodelist entry's rules refuse it
    const std::size_t colon = flag.find(':');
    const std::string_view name = flag.substr(0, colon);
    if (colon != std::string_view::npos) {
      const std::string_view value = flag.substr(colon + 1);
      if (in(internet_flags, name)) {
        present.push_back(name);
        if (value.empty()) {
          problems.push_back("flag " + std::string(flag) + " has nothing after the colon");
        } else if (auto p = internet_value_problem(flag, value)) {
          problems.push_back(*p);
        }
      } else if (in(email_flags, name)) {
        present.push_back(name);
        if (value.empty()) {
          problems.push_back("flag " + std::string(flag) + " has nothing after the colon");
        } else if (all_digits(value)) {
          problems.push_back("flag " + std::string(flag) +
                             ": an email flag takes no port; after the colon comes an email "
                             "address");
        }
      } else {
        problems.push_back(is_known(name) || in(withdrawn_flags, name) || colon + 1 == flag.size()
                               ? "flag " + std::string(flag) + " takes no value after a colon"
                               : unknown_flag(name));
      }
      continue;
    }
    if (same_flag(flag, "INA")) {
      problems.push_back(
          "flag INA gives the node's Internet host, and needs it after a colon: INA:host");
      continue;
    }
    if (in(withdrawn_flags, flag)) {
      problems.push_back("flag " + std::string(flag) +
                         " is withdrawn from the nodelist flag list (FTS-5001)");
      continue;
    }
    if (is_known(flag) || is_gateway(flag)) {
      present.push_back(flag);
      continue;
    }
    if (is_mail_period(flag)) {
      present.push_back("#");
      continue;
    }
    if (is_online_time(flag)) {
      online_time = flag;
      continue;
    }
    if (flag.size() > 1 && (flag[0] == 'U' || flag[0] == 'u') &&
        std::isalpha(static_cast<unsigned char>(flag[1]))) {
      problems.push_back("flag " + std::string(flag) + ": user flags follow a U of their own: " +
                         "write U," + std::string(flag.substr(1)));
      continue;
    }
    problems.push_back(unknown_flag(flag));
  }
  const auto has = [&](std::string_view f) {
    return std::any_of(present.begin(), present.end(), [&](auto p) { return same_flag(p, f); });
  };
  for (const FlagPair& pair : exclusive_flags) {
    const std::string_view second = pair.second.empty() ? "#" : pair.second;
    if (!has(pair.first) || !has(second)) continue;
    std::string second_name(pair.second);
    if (pair.second.empty()) {
      for (const Given& g : given) {
        if (is_mail_period(g.flag)) second_name = g.flag;
      }
    }
    problems.push_back("flags " + std::string(pair.first) + " and " + second_name +
                       " do not go together: " + std::string(pair.why));
  }
  if (has("CM") && !online_time.empty()) {
    problems.push_back("flag " + online_time +
                       " gives online times, which a CM node (online at "
                       "all hours) does not list");
  }
  return problems;
}

std::vector<Finding> check_application(const ApplicationRecord& r, const CheckOptions& options) {
  std::vector<Finding> findings;
  auto add = [&](std::string ApplicationRecord::*member, std::string message) {
    std::string_view name;
    for (const RecordField& f : record_fields) {
      if (f.member == member) name = f.name;
    }
    findings.push_back({name, line_of_field(member), std::move(message)});
  };
  using R = ApplicationRecord;

  for (auto member : {&R::first_name, &R::last_name}) {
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
    } else if (parsed.address->zone != options.zone) {
      add(&R::fidonet_address, quoted(r.fidonet_address) + " is in zone " +
                                   std::to_string(parsed.address->zone) + ", not in zone " +
                                   std::to_string(options.zone));
    }
  }
  if (auto problem = nodes_problem(r.number_of_nodes)) add(&R::number_of_nodes, *problem);

  // Whatever would keep the entry out of the nodelist, with the widest node number it can get.
  const NodelistEntry entry = nodelist_entry(r, "", max_node_number, options.country);
  for (const Finding& p : entry.problems) {
    const bool said = std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
      return f.field == p.field && f.message.starts_with("empty");
    });
    if (!said) findings.push_back(p);
  }

  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return findings;
}

std::vector<DuplicateFinding> find_duplicates(const std::vector<const ApplicationRecord*>& records,
                                              const std::vector<std::string>& names) {
  std::vector<DuplicateFinding> out;
  struct Kind {
    std::string_view field;
    std::size_t line;
    std::string_view what;
    std::string (*key)(const ApplicationRecord&);
  };
  const Kind kinds[] = {
      {"bbs_name", line_of_field(&ApplicationRecord::bbs_name), "BBS name",
       [](const ApplicationRecord& r) { return lower(nodelist_text(r.bbs_name)); }},
      {"fidonet_address", line_of_field(&ApplicationRecord::fidonet_address), "FidoNet address",
       address_key},
  };
  for (const Kind& kind : kinds) {
    std::map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string key = kind.key(*records[i]);
      if (!key.empty()) by_key[std::move(key)].push_back(i);
    }
    for (const auto& [key, indices] : by_key) {
      if (indices.size() < 2) continue;
      for (std::size_t i : indices) {
        // The others by name, the first three of them.
        std::string others;
        std::size_t named = 0;
        for (std::size_t j : indices) {
          if (j == i || named == 3) continue;
          others += (others.empty() ? "" : ", ") + names[j];
          ++named;
        }
        if (indices.size() - 1 > named) {
          others += " and " + std::to_string(indices.size() - 1 - named) + " more";
        }
        out.push_back({i, {kind.field, kind.line, "the same " + std::string(kind.what) + " as " + others}});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DuplicateFinding& a, const DuplicateFinding& b) {
                     return a.index < b.index;
                   });
  return out;
}

}  // namespace talvik::app_tool
