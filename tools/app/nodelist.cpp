#include "tools/app/nodelist.hpp"

#include <algorithm>
#include <charconv>

#include "app/format/application_reader.hpp"
#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::size_t max_flag_length = 32;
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
  return groups >= 3;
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

}  // namespace

int baud_from_modem(std::string_view s) {
  long best = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    // Digits right after a letter (V32, H14, V.34) name a protocol, not a speed.
    const bool protocol =
        i > 0 && (is_letter(s[i - 1]) || (s[i - 1] == '.' && i > 1 && is_letter(s[i - 2])));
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
    if (!protocol) best = std::max(best, speed);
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

NodelistEntry nodelist_entry(const ApplicationRecord& r, std::string_view file_name, int node) {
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
    if (!lossless) {
      entry.changes.push_back(
          {name, line_of_field(member),
           quoted(r.*member) + " written as " + quoted(text) + " (the nodelist holds ASCII only)"});
    }
    return text;
  };
  auto problem = [&](std::string R::*member, std::string_view name, std::string message) {
    entry.problems.push_back({name, line_of_field(member), std::move(message)});
  };

  const std::string system = text_of(&R::bbs_name, "bbs_name");
  const std::string city = text_of(&R::city, "city");
  const std::string state = text_of(&R::state, "state");
  const std::string first = text_of(&R::first_name, "first_name");
  const std::string last = text_of(&R::last_name, "last_name");
  const std::string location = city.empty() || state.empty() ? city + state : city + "_" + state;
  const std::string sysop = first.empty() || last.empty() ? first + last : first + "_" + last;

  if (system.empty()) problem(&R::bbs_name, "bbs_name", "no BBS name for the system name");
  if (city.empty()) problem(&R::city, "city", "no city for the location");
  if (sysop.empty()) problem(&R::last_name, "last_name", "no name for the sysop");
  const std::optional<std::string> phone = nodelist_phone(r.data_phone);
  if (!phone) {
    problem(&R::data_phone, "data_phone",
            quoted(r.data_phone) + " is no phone number in the nodelist's form");
  }
  std::string flags;
  for (std::string_view flag : split_flags(r.nodelist_flags)) {
    const bool ascii =
        std::all_of(flag.begin(), flag.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!ascii || flag.size() > max_flag_length) {
      problem(&R::nodelist_flags, "nodelist_flags",
              "flag " + quoted(flag) + (ascii ? " is longer than 32 characters" : " is not ASCII"));
      continue;
    }
    flags += (flags.empty() ? "" : ",") + std::string(flag);
  }

  if (entry.problems.empty()) {
    const std::string keyword = *phone == "-Unpublished-" ? "Pvt" : "";
    const std::string line = keyword + "," + std::to_string(node) + "," + system + "," + location +
                             "," + sysop + "," + *phone + "," +
                             std::to_string(baud_from_modem(r.modem_info)) + "," + flags;
    if (line.size() > max_nodelist_line) {
      problem(&R::bbs_name, "bbs_name",
              "the entry would be " + std::to_string(line.size()) + " characters long, more than " +
                  std::to_string(max_nodelist_line) + "; shorten the BBS name, city or flags");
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
  if (fields[5] == "-Unpublished-") {
    if (fields[0] != "Pvt") problems.push_back("-Unpublished- without the keyword Pvt");
  } else if (!is_nodelist_phone(fields[5])) {
    problems.push_back("phone " + std::string(fields[5]) +
                       " is not three or more groups of digits joined by hyphens");
  }
  int baud = 0;
  std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), baud);
  if (std::find(accepted_bauds.begin(), accepted_bauds.end(), baud) == accepted_bauds.end() ||
      std::to_string(baud) != fields[6]) {
    problems.push_back("speed " + std::string(fields[6]) + " is not one of the accepted values");
  }
  for (std::size_t i = 7; i < fields.size(); ++i) {
    if (fields[i].empty() && !(i == 7 && fields.size() == 8)) {
      problems.push_back("an empty flag between commas");
    } else if (fields[i].size() > max_flag_length) {
      problems.push_back("flag " + std::string(fields[i]) + " is longer than 32 characters");
    }
  }
  return problems;
}

}  // namespace talvik::app_tool
