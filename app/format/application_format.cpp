#include "app/format/application_format.hpp"

#include <array>

namespace talvik {

namespace {

// The network's name in block capitals, one blank column between letters. '#' marks a stroke;
// each run of strokes in a row is drawn as a corner followed by horizontal lines, so only the
// bytes 0xDA, 0xC4 and the space appear, and no row ends in a space.
struct Letter {
  std::array<std::string_view, 5> rows;
};
constexpr Letter letter_t{{"#######", "   #   ", "   #   ", "   #   ", "   #   "}};
constexpr Letter letter_a{{" ####### ", "#       #", "#########", "#       #", "#       #"}};
constexpr Letter letter_l{{"#       ", "#       ", "#       ", "#       ", "########"}};
constexpr Letter letter_v{{"#       #", "#       #", " #     # ", "  #   #  ", "   ###   "}};
constexpr Letter letter_i{{"#####", "  #  ", "  #  ", "  #  ", "#####"}};
constexpr Letter letter_k{{"#      #", "#     # ", "######  ", "#     # ", "#      #"}};
constexpr Letter letter_n{{"###     #", "#  #    #", "#   #   #", "#    #  #", "#     ###"}};
constexpr Letter letter_e{{"#######", "#      ", "#####  ", "#      ", "#######"}};
constexpr std::array<const Letter*, 9> network_name = {&letter_t, &letter_a, &letter_l,
                                                       &letter_v, &letter_i, &letter_k,
                                                       &letter_n, &letter_e, &letter_t};

std::string banner_line(std::string_view pixels) {
  std::string line;
  bool in_run = false;
  for (char p : pixels) {
    if (p == '#') {
      line += static_cast<char>(in_run ? 0xC4 : 0xDA);
      in_run = true;
    } else {
      line += ' ';
      in_run = false;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

const std::vector<LayoutLine>& application_layout() {
  static const std::vector<LayoutLine> layout = [] {
    using R = ApplicationRecord;
    const std::string spaces14(14, ' ');
    const std::string spaces38(38, ' ');
    const std::string spaces21(21, ' ');
    std::vector<LayoutLine> lines;
    lines.push_back({spaces14});
    for (std::size_t row = 0; row < 5; ++row) {
      std::string pixels;
      for (const Letter* letter : network_name) {
        if (!pixels.empty()) pixels += ' ';
        pixels += letter->rows[row];
      }
      lines.push_back({banner_line(pixels)});
    }
    lines.push_back({spaces14});
    lines.push_back({spaces14});
    lines.push_back({"First Name: ", &R::first_name});
    lines.push_back({"Last Name:  ", &R::last_name});
    lines.push_back({"D.O.B.:     ", &R::birth_date});
    lines.push_back({"Voice Phone: ", &R::voice_phone});
    lines.push_back({spaces38});
    lines.push_back({"--------------------------Location-------------------------------"});
    lines.push_back({spaces38});
    lines.push_back({"Street Address: ", &R::street_address});
    lines.push_back({"City:  ", &R::city});
    lines.push_back({"State: ", &R::state});
    lines.push_back({"Zip Code: ", &R::zip_code});
    lines.push_back({spaces38});
    lines.push_back({"----------------------System Information-------------------------"});
    lines.push_back({spaces38});
    lines.push_back({"BBS Name: ", &R::bbs_name});
    lines.push_back({"BBS Software: ", &R::bbs_software});
    lines.push_back({"Modem Info:", &R::modem_info});
    lines.push_back({"System Hours: ", &R::system_hours});
    lines.push_back({"Nodelist Flags: ", &R::nodelist_flags});
    lines.push_back({"Front End Mailer: ", &R::front_end_mailer});
    lines.push_back({"FidoNet Address: ", &R::fidonet_address});
    lines.push_back({"Other Addresses: ", &R::other_addresses});
    lines.push_back({"InterNet Address: ", &R::internet_address});
    lines.push_back({"Data Phone #: ", &R::data_phone});
    lines.push_back({"Number Of Nodes: ", &R::number_of_nodes});
    lines.push_back({spaces21});
    lines.push_back({spaces21});
    return lines;
  }();
  return layout;
}

std::string application_last_line(const ApplicationRecord& r) {
  return "999," + r.bbs_name + "_" + r.city + "_" + r.state + "," + r.first_name + "_" +
         r.last_name + ",";
}

std::string format_application(const ApplicationRecord& r) {
  std::string file;
  for (const LayoutLine& line : application_layout()) {
    file += line.text;
    if (line.field != nullptr) file += r.*line.field;
    file += application_line_end;
  }
  file += application_last_line(r);
  file += application_line_end;
  return file;
}

}  // namespace talvik
