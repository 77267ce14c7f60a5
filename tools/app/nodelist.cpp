#include "tools/app/nodelist.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/format/application_reader.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::array<std::string_view, 8> keywords = {"",    "Zone", "Region", "Host",
                                                      "Hub", "Pvt",  "Hold",   "Down"};

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ',') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

bool is_nodelist_phone(std::string_view phone) {
  if (phone.size() < 3 || phone.size() > max_phone_length) return false;
  std::size_t groups = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= phone.size(); ++i) {
    if (i == phone.size() || phone[i] == '-') {
      if (i == start) return false;
      ++groups;
      start = i + 1;
    } else if (!is_digit(phone[i])) {
      return false;
    }
  }
  return groups >= 2;
}

bool starts_with_word(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
  }
  return s.size() == word.size() || !is_letter(s[word.size()]);
}

// Whether the number that ends at `end` names a serial port's speed: "DTE" or "serial" after it.
bool serial_speed_after(std::string_view s, std::size_t end) {
  while (end < s.size() && s[end] == ' ') ++end;
  for (std::string_view unit : {"bps", "baud"}) {
    if (starts_with_word(s.substr(end), unit)) {
      end += unit.size();
      while (end < s.size() && s[end] == ' ') ++end;
    }
  }
  return starts_with_word(s.substr(end), "dte") || starts_with_word(s.substr(end), "serial");
}

// An ASCII text for a comment line: other bytes as '?'.
std::string comment_text(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= ' ' && c <= '~') ? c : '?';
  return out;
}

// A comment line no longer than a nodelist line may be, with no spaces at its end.
std::string comment_line(std::string line) {
  line.resize(std::min(line.size(), max_nodelist_line));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Whether two flags are the same: without regard to case, but for the letters of the online
// times (TxY), whose case gives the half hours.
bool same_flag_as_written(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 3 && a[0] == 'T') return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int baud_from_modem(std::string_view s) {
  long best = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) {
      ++i;
      continue;
    }
    // Digits right after a letter (V32, H14, V.34) name a protocol, not a speed.
    const bool protocol =
        i > 0 && (is_letter(s[i - 1]) || (s[i - 1] == '.' && i > 1 && is_letter(s[i - 2])));
    // "14400 @ 57600": what follows the @ is the serial port's speed.
    std::size_t before = i;
    while (before > 0 && s[before - 1] == ' ') --before;
    const bool after_at = before > 0 && s[before - 1] == '@';
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    long value = 10'000'000;  // more digits than any speed has: far above the highest
    if (j - i <= 7) std::from_chars(s.data() + i, s.data() + j, value);
    long tenths = -1;
    if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
      tenths = s[j + 1] - '0';
      j += 2;
      while (j < s.size() && is_digit(s[j])) ++j;
    }
    const bool kilo = j < s.size() && (s[j] == 'k' || s[j] == 'K');
    long speed = value;
    if (kilo || (tenths >= 0 && value < 100)) speed = value * 1000 + std::max(tenths, 0L) * 100;
    if (!protocol && !after_at && !serial_speed_after(s, j)) best = std::max(best, speed);
    i = j;
  }
  int baud = default_baud;
  for (int accepted : accepted_bauds) {
    if (accepted <= best) baud = accepted;
  }
  return baud;
}

std::string nodelist_text(std::string_view value) {
  std::string out;
  bool space = false;
  for (char c : trim(value)) {
    if (c == ' ') {
      space = true;
      continue;
    }
    if (c == ',') continue;
    const std::string ascii = nodelist_ascii(static_cast<std::uint8_t>(c));
    if (ascii.empty()) continue;
    if (space && !out.empty()) out += '_';
    space = false;
    out += ascii;
  }
  return out;
}

int nodelist_baud(const ApplicationRecord& r, std::string_view phone) {
  if (phone == unpublished_phone) return default_baud;
  if (has_isdn_flag(r.nodelist_flags) && !has_modem_flag(r.nodelist_flags)) return default_baud;
  return baud_from_modem(r.modem_info);
}

NodelistEntry nodelist_entry(const ApplicationRecord& r, std::string_view file_name, int node,
                             int country) {
  using R = ApplicationRecord;
  NodelistEntry entry;
  entry.lines.push_back(comment_line("; From " + comment_text(file_name)));

  // The text the nodelist will hold for a field, noting where it lost more than spaces and
  // commas.
  auto text_of = [&](std::string R::*member, std::string_view name) {
    std::string text = nodelist_text(r.*member);
    const std::string_view typed = trim(r.*member);
    const bool lossless =
        std::all_of(typed.begin(), typed.end(), [](char c) { return c >= ' ' && c <= '~'; });
    if (!lossless && !text.empty()) {
      entry.changes.push_back(
          {name, line_of_field(member),
           quoted(r.*member) + " written as " + quoted(text) + " (the nodelist holds ASCII only)"});
    }
    return text;
  };
  auto problem = [&](std::string R::*member, std::string_view name, std::string message) {
    entry.problems.push_back({name, line_of_field(member), std::move(message)});
  };
  // A field the entry cannot go without.
  auto needed = [&](std::string R::*member, std::string_view name, const std::string& text) {
    if (!text.empty()) return;
    problem(member, name,
            trim(r.*member).empty()
                ? std::string("empty; the nodelist entry needs it")
                : quoted(r.*member) +
                      " has no character the nodelist can hold (it holds ASCII only)");
  };

  const std::string system = text_of(&R::bbs_name, "bbs_name");
  const std::string city = text_of(&R::city, "city");
  const std::string state = text_of(&R::state, "state");
  const std::string first = text_of(&R::first_name, "first_name");
  const std::string last = text_of(&R::last_name, "last_name");
  const std::string location = city.empty() || state.empty() ? city + state : city + "_" + state;
  const std::string sysop = first.empty() || last.empty() ? first + last : first + "_" + last;

  needed(&R::bbs_name, "bbs_name", system);
  needed(&R::city, "city", city);
  if (sysop.empty()) {
    needed(&R::last_name, "last_name", sysop);
  } else if (sysop.size() > max_sysop_name) {
    const bool first_longer = first.size() > last.size();
    problem(first_longer ? &R::first_name : &R::last_name,
            first_longer ? "first_name" : "last_name",
            "the sysop name " + quoted(sysop) + " would be " + std::to_string(sysop.size()) +
                " characters long, more than the nodelist's " + std::to_string(max_sysop_name));
  }
  const PhoneResult phone = nodelist_phone(r.data_phone, country);
  if (!phone.phone) {
    problem(&R::data_phone, "data_phone",
            trim(r.data_phone).empty()
                ? std::string("empty; the nodelist entry needs it (or -Unpublished-)")
                : phone.problem);
  }

  std::string flags;
  bool user_flags = false;
  bool repeated = false;
  std::vector<std::string_view> written;
  for (std::string_view flag : split_flags(r.nodelist_flags)) {
    const bool ascii =
        std::all_of(flag.begin(), flag.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!ascii) {
      problem(&R::nodelist_flags, "nodelist_flags",
              "flag " + quoted(flag) + " holds characters the nodelist cannot (ASCII only)");
      continue;
    }
    const bool is_u = flag == "U" || flag == "u";
    if (user_flags && !is_u && flag.size() > max_user_flag) {
      problem(&R::nodelist_flags, "nodelist_flags",
              "user flag " + quoted(flag) + " is longer than " + std::to_string(max_user_flag) +
                  " characters");
      continue;
    }
    if (is_u && user_flags) {
      repeated = true;  // all user flags follow the first U
      continue;
    }
    if (is_u) {
      user_flags = true;
    } else if (std::any_of(written.begin(), written.end(),
                           [&](std::string_view w) { return same_flag_as_written(w, flag); })) {
      repeated = true;
      continue;
    }
    written.push_back(flag);
    flags += (flags.empty() ? "" : ",") + std::string(is_u ? "U" : flag);
  }
  if (repeated) {
    entry.changes.push_back({"nodelist_flags", line_of_field(&R::nodelist_flags),
                             "flags given more than once are written once"});
  }

  if (entry.problems.empty()) {
    const std::string keyword = *phone.phone == unpublished_phone ? "Pvt" : "";
    const std::string line = keyword + "," + std::to_string(node) + "," + system + "," +
                             location + "," + sysop + "," + *phone.phone + "," +
                             std::to_string(nodelist_baud(r, *phone.phone)) + "," + flags;
    if (line.size() > max_nodelist_line) {
      // The field that takes the most room is the one to shorten.
      struct Part {
        std::string R::*member;
        std::string_view name, what, verb;
        std::size_t size;
      };
      const Part parts[] = {
          {&R::bbs_name, "bbs_name", "BBS name", "takes", system.size()},
          {&R::city, "city", "city and state", "take", location.size()},
          {&R::last_name, "last_name", "sysop name", "takes", sysop.size()},
          {&R::nodelist_flags, "nodelist_flags", "flags", "take", flags.size()},
      };
      const Part* longest = &parts[0];
      for (const Part& p : parts) {
        if (p.size > longest->size) longest = &p;
      }
      problem(longest->member, longest->name,
              "too long: the entry would be " + std::to_string(line.size()) +
                  " characters long, more than " + std::to_string(max_nodelist_line) + ", of which the " +
                  std::string(longest->what) + " " + std::string(longest->verb) + " " +
                  std::to_string(longest->size));
    } else {
      entry.lines.push_back(line);
    }
  }
  // What the entry would have held otherwise than typed matters only for an entry made.
  if (!entry.problems.empty()) entry.changes.clear();
  for (const Finding& p : entry.problems) {
    entry.lines.push_back(comment_line(";E " + comment_text(file_name) + ":" +
                                       std::to_string(p.line) + ": " + std::string(p.field) + ": " +
                                       comment_text(p.message)));
  }
  return entry;
}

std::vector<std::string> unread_nodelist_entry(std::string_view file_name) {
  return {comment_line("; From " + comment_text(file_name)),
          comment_line(";E " + comment_text(file_name) + ": not read as an application file")};
}

std::vector<std::string> nodelist_line_problems(std::string_view line) {
  std::vector<std::string> problems;
  if (line.size() > max_nodelist_line) {
    problems.push_back(std::to_string(line.size()) + " characters, more than " +
                       std::to_string(max_nodelist_line));
  }
  if (line.empty()) {
    problems.push_back("an empty line");
    return problems;
  }
  if (line[0] == ';') {
    for (char c : line) {
      if (c < ' ' || c > '~') {
        problems.push_back("byte " + hex_byte(static_cast<std::uint8_t>(c)) + " is not ASCII text");
        break;
      }
    }
    if (line.back() == ' ') problems.push_back("spaces at the end of the line");
    return problems;
  }
  for (char c : line) {
    if (c == ' ') {
      problems.push_back("a space in a data line");
      break;
    }
    if (c < ' ' || c > '~') {
      problems.push_back("byte " + hex_byte(static_cast<std::uint8_t>(c)) + " is not ASCII text");
      break;
    }
  }
  const auto fields = split_commas(line);
  if (fields.size() < 8) {
    problems.push_back(std::to_string(fields.size()) + " fields, expected at least 8");
    return problems;
  }
  if (std::find(keywords.begin(), keywords.end(), fields[0]) == keywords.end()) {
    problems.push_back("unknown keyword " + std::string(fields[0]));
  }
  int number = 0;
  const bool digits = !fields[1].empty() && fields[1].size() <= 5 &&
                      std::all_of(fields[1].begin(), fields[1].end(), is_digit);
  if (digits) std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), number);
  if (!digits || number < 1 || number > 32767) {
    problems.push_back("node number " + std::string(fields[1]) + " is not from 1 to 32767");
  }
  const char* names[] = {"system name", "location", "sysop name"};
  for (int i = 0; i < 3; ++i) {
    if (fields[2 + i].empty()) problems.push_back(std::string("no ") + names[i]);
  }
  if (fields[4].size() > max_sysop_name) {
    problems.push_back("sysop name of " + std::to_string(fields[4].size()) +
                       " characters, more than " + std::to_string(max_sysop_name));
  }
  if (fields[5] == "-Unpublished-") {
    if (fields[0] != "Pvt") problems.push_back("-Unpublished- without the keyword Pvt");
  } else if (!is_nodelist_phone(fields[5])) {
    problems.push_back("phone " + std::string(fields[5]) +
                       " is not 3 to 29 characters of two or more groups of digits joined by "
                       "hyphens");
  }
  int baud = 0;
  std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), baud);
  if (std::find(accepted_bauds.begin(), accepted_bauds.end(), baud) == accepted_bauds.end() ||
      std::to_string(baud) != fields[6]) {
    problems.push_back("speed " + std::string(fields[6]) + " is not one of the accepted values");
  }
  bool user_flags = false;
  for (std::size_t i = 7; i < fields.size(); ++i) {
    if (fields[i].empty() && !(i == 7 && fields.size() == 8)) {
      problems.push_back("an empty flag between commas");
    } else if (fields[i] == "U") {
      user_flags = true;
    } else if (user_flags && fields[i].size() > max_user_flag) {
      problems.push_back("user flag " + std::string(fields[i]) + " is longer than " +
                         std::to_string(max_user_flag) + " characters");
    }
  }
  return problems;
}

}  // namespace talvik::app_tool
