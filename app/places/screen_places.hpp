// Where the program writes over its pictures, and in which colours: the title's name and its
// two lines, the menu's selection marker and prompt, the page prompt of the information pages,
// the nineteen fields of the question pages and the values of the review page. The program
// writes there from this table, and talvik-picture's check warns from it where a picture gets
// in the way, so that the two cannot disagree.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/format/application_record.hpp"

namespace talvik::places {

// Text written at a place in its colours (foreground 0-31, background 0-7).
struct Text {
  int row;
  int column;
  int foreground;
  int background;
  std::string_view text;
};

// The title: the art typed by the command interpreter, the network's name over it, then the two
// lines below it.
inline constexpr std::string_view title_art = "talvik.ans";
inline constexpr Text title_name{12, 39, 15, 5, "TalvikNet"};
inline constexpr int title_name_second_foreground = 11;  // the name changes to light cyan
inline constexpr Text title_continue_first{22, 1, 15, 0, "   Press 'J'"};
inline constexpr Text title_continue_second{23, 1, 15, 0, "   To Continue"};

// The main menu: the marker in front of the chosen line (row 10 + choice), and the prompt
// on row 23, followed by the one typed character.
inline constexpr std::string_view menu_picture = "menu.dat";
inline constexpr Text menu_marker{11, 27, 28, 5, "\xFE"};
inline constexpr Text menu_prompt{23, 1, 15, 0, "Please Select A Number (1-5): "};

// The information pages' prompt on row 23: 25 spaces, then the guillemets 0xAE and 0xAF
// around the request, in columns 26 and 49.
inline constexpr Text page_prompt{23, 1, 28, 0,
                                  "                         \xAE* Please Press Enter *\xAF"};
inline constexpr std::string_view echo1_picture = "echo1.dat";
inline constexpr std::string_view echo2_picture = "echo2.dat";
inline constexpr std::string_view file_picture = "file.dat";

// The closing picture, which the program writes nothing over.
inline constexpr std::string_view end_picture = "end.dat";

// An input field: where the answer is typed, in its colours.
struct Field {
  int row;
  int column;
  int foreground;
  int background;
  std::string ApplicationRecord::*answer;
  std::string_view what;
};

using R = ApplicationRecord;

inline constexpr std::string_view first_page_picture = "ques1.dat";
// The operator's name and birth date in light cyan on blue, the address in light cyan on
// magenta.
inline constexpr std::array<Field, 7> first_page = {{
    {8, 14, 11, 1, &R::last_name, "last name"},
    {9, 15, 11, 1, &R::first_name, "first name"},
    {10, 18, 11, 1, &R::birth_date, "birth date"},
    {15, 19, 11, 5, &R::street_address, "street address"},
    {16, 9, 11, 5, &R::city, "city"},
    {17, 10, 11, 5, &R::state, "state"},
    {18, 12, 11, 5, &R::zip_code, "zip code"},
}};

inline constexpr std::string_view second_page_picture = "ques2.dat";
// The board in light red on red, the mail system in light green on green.
inline constexpr std::array<Field, 9> second_page = {{
    {8, 13, 12, 4, &R::bbs_name, "BBS name"},
    {9, 17, 12, 4, &R::bbs_software, "BBS software"},
    {10, 21, 12, 4, &R::modem_info, "modem info"},
    {8, 57, 12, 4, &R::system_hours, "system hours"},
    {9, 59, 12, 4, &R::nodelist_flags, "nodelist flags"},
    {15, 21, 10, 2, &R::front_end_mailer, "front end mailer"},
    {16, 20, 10, 2, &R::fidonet_address, "FidoNet address"},
    {17, 28, 10, 2, &R::other_addresses, "other addresses"},
    {18, 21, 10, 2, &R::internet_address, "Internet address"},
}};

inline constexpr std::string_view third_page_picture = "ques3.dat";
// The phones and the nodes in light blue on blue.
inline constexpr std::array<Field, 3> third_page = {{
    {9, 25, 9, 1, &R::voice_phone, "voice phone"},
    {10, 24, 9, 1, &R::data_phone, "data phone"},
    {11, 22, 9, 1, &R::number_of_nodes, "number of nodes"},
}};

inline constexpr std::string_view review_picture = "revise.dat";
// The review page: twelve of the answers in light cyan on black, then the confirmation
// prompt on row 23, followed by the one typed character.
inline constexpr std::array<Field, 12> review_values = {{
    {10, 17, 11, 0, &R::first_name, "first name"},
    {11, 17, 11, 0, &R::last_name, "last name"},
    {13, 21, 11, 0, &R::voice_phone, "voice phone"},
    {14, 21, 11, 0, &R::data_phone, "data phone"},
    {16, 21, 11, 0, &R::street_address, "street address"},
    {17, 12, 11, 0, &R::state, "state"},
    {18, 11, 11, 0, &R::city, "city"},
    {13, 53, 11, 0, &R::bbs_name, "BBS name"},
    {14, 57, 11, 0, &R::bbs_software, "BBS software"},
    {15, 61, 11, 0, &R::front_end_mailer, "front end mailer"},
    {20, 23, 11, 0, &R::fidonet_address, "FidoNet address"},
    {21, 23, 11, 0, &R::internet_address, "Internet address"},
}};
inline constexpr Text confirmation_prompt{23, 1, 11, 0,
                                          "Did You Enter Your Information Correct? (Y/N): "};

}  // namespace talvik::places
