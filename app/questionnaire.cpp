#include "app/questionnaire.hpp"

#include <ctime>
#include <string>

namespace talvik {

namespace {

// The first page: the operator's name and birth date in light cyan on blue, the address in
// light cyan on magenta.
void first_page(Console& c, ApplicationRecord& r) {
  c.clear_screen();
  c.load_screen_picture("ques1.dat");
  c.locate_cursor(8, 14);
  c.set_color(11, 1);
  c.read_line("", r.last_name, false);
  c.locate_cursor(9, 15);
  c.read_line("", r.first_name, false);
  c.locate_cursor(10, 18);
  c.read_line("", r.birth_date, false);
  c.locate_cursor(15, 19);
  c.set_color(11, 5);
  c.read_line("", r.street_address, false);
  c.locate_cursor(16, 9);
  c.read_line("", r.city, false);
  c.locate_cursor(17, 10);
  c.read_line("", r.state, false);
  c.locate_cursor(18, 12);
  c.read_line("", r.zip_code, false);
}

// The second page, over the first: the board in light red on red, the mail system in light
// green on green.
void second_page(Console& c, ApplicationRecord& r) {
  c.load_screen_picture("ques2.dat");
  c.locate_cursor(8, 13);
  c.set_color(12, 4);
  c.read_line("", r.bbs_name, false);
  c.locate_cursor(9, 17);
  c.read_line("", r.bbs_software, false);
  c.locate_cursor(10, 21);
  c.read_line("", r.modem_info, false);
  c.locate_cursor(8, 57);
  c.read_line("", r.system_hours, false);
  c.locate_cursor(9, 59);
  c.read_line("", r.nodelist_flags, false);
  c.set_color(10, 2);
  c.locate_cursor(15, 21);
  c.read_line("", r.front_end_mailer, false);
  c.locate_cursor(16, 20);
  c.read_line("", r.fidonet_address, false);
  c.locate_cursor(17, 28);
  c.read_line("", r.other_addresses, false);
  c.locate_cursor(18, 21);
  c.read_line("", r.internet_address, false);
}

// The third page is loaded after its first field's place and colours are set: loading a
// picture leaves the cursor and the colours alone.
void third_page(Console& c, ApplicationRecord& r) {
  c.set_color(9, 1);
  c.locate_cursor(9, 25);
  c.load_screen_picture("ques3.dat");
  c.read_line("", r.voice_phone, false);
  c.locate_cursor(10, 24);
  c.read_line("", r.data_phone, false);
  c.locate_cursor(11, 22);
  c.read_line("", r.number_of_nodes, false);
}

void review_page(Console& c, const ApplicationRecord& r) {
  c.set_color(15, 0);
  c.locate_cursor(22, 25);
  c.load_screen_picture("revise.dat");
  c.set_color(11);
  c.locate_cursor(10, 17);
  c.print_text(r.first_name);
  c.locate_cursor(11, 17);
  c.print_text(r.last_name);
  c.locate_cursor(13, 21);
  c.print_text(r.voice_phone);
  c.locate_cursor(14, 21);
  c.print_text(r.data_phone);
  c.locate_cursor(16, 21);
  c.print_text(r.street_address);
  c.locate_cursor(17, 12);
  c.print_text(r.state);
  c.locate_cursor(18, 11);
  c.print_text(r.city);
  c.locate_cursor(13, 53);
  c.print_text(r.bbs_name);
  c.locate_cursor(14, 57);
  c.print_text(r.bbs_software);
  c.locate_cursor(15, 61);
  c.print_text(r.front_end_mailer);
  c.locate_cursor(20, 23);
  c.print_text(r.fidonet_address);
  c.locate_cursor(21, 23);
  c.print_text(r.internet_address);
}

}  // namespace

void run_questionnaire(Console& console, ApplicationRecord& record, FileOps& ops,
                       const ApplicationSpool* spool) {
  std::string confirm_answer;
  for (;;) {
    first_page(console, record);
    second_page(console, record);
    third_page(console, record);
    review_page(console, record);
    // A refused answer asks again over the same row; the review page is not drawn again.
    for (;;) {
      console.locate_cursor(23);
      console.read_line("Did You Enter Your Information Correct? (Y/N): ", confirm_answer, true);
      if (confirm_answer == "Y" || confirm_answer == "y") {
        save_application(console, record, ops, spool);
        return;
      }
      if (confirm_answer == "N" || confirm_answer == "n") break;
      console.beep();
    }
  }
}

void run_questionnaire(Console& console, ApplicationRecord& record,
                       const ApplicationSpool* spool) {
  FileOps ops;
  run_questionnaire(console, record, ops, spool);
}

void save_application(Console& console, const ApplicationRecord& record,
                      const ApplicationSpool* spool) {
  FileOps ops;
  save_application(console, record, ops, spool);
}

void save_application(Console& console, const ApplicationRecord& record, FileOps& ops,
                      const ApplicationSpool* spool) {
  console.clear_screen();
  std::string spooled_as;
  if (spool != nullptr) {
    spooled_as = spool_application_file(format_application(record), ops, *spool,
                                        record.last_name, std::time(nullptr));
  } else {
    write_application_file(format_application(record), ops);
  }
  console.locate_cursor(15);
  console.set_color(15);
  if (spool != nullptr) {
    console.print_text("Your application has been received. Thank you for applying!");
    console.print_text("     It was filed as " + spooled_as);
  } else {
    console.print_text("Your application has been saved as TALVIK.APP. Please rename it to LASTNAME.APP.");
    console.print_text("     (eg. If your name was John Doe, you would rename it to): DOE.APP");
  }
  console.sleep_or_key(4);
  console.print_text("");
  console.set_color(28);
  console.locate_cursor(20);
  console.print_text(std::string(31, ' ') + "\xAE* Press Enter *\xAF");
  console.set_color(15);
  console.sleep_or_key(0);
}

}  // namespace talvik
