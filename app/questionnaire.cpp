#include "app/questionnaire.hpp"

#include <unistd.h>

#include <ctime>
#include <source_location>
#include <string>

#include "app/places/screen_places.hpp"
#include "charset/cp437.hpp"
#include "charset/shown_text.hpp"

namespace talvik {

namespace {

// Moves to the field, takes its colours and reads the answer into the record. Each step is a
// call of its own, so that a failure is reported at the place of its field.
void ask(Console& c, ApplicationRecord& r, const places::Field& field,
         std::source_location where = std::source_location::current()) {
  c.locate_cursor(field.row, field.column, where);
  c.set_color(field.foreground, field.background, where);
  c.read_line("", r.*field.answer, false, where);
}

void show(Console& c, const ApplicationRecord& r, const places::Field& value,
          std::source_location where = std::source_location::current()) {
  c.set_color(value.foreground, value.background, where);
  c.locate_cursor(value.row, value.column, where);
  c.print_text(r.*value.answer);
}

static_assert(places::first_page.size() == 7 && places::second_page.size() == 9 &&
              places::third_page.size() == 3 && places::review_values.size() == 12);

void first_page(Console& c, ApplicationRecord& r) {
  c.clear_screen();
  c.load_screen_picture(places::first_page_picture);
  ask(c, r, places::first_page[0]);
  ask(c, r, places::first_page[1]);
  ask(c, r, places::first_page[2]);
  ask(c, r, places::first_page[3]);
  ask(c, r, places::first_page[4]);
  ask(c, r, places::first_page[5]);
  ask(c, r, places::first_page[6]);
}

// The second page, over the first.
void second_page(Console& c, ApplicationRecord& r) {
  c.load_screen_picture(places::second_page_picture);
  ask(c, r, places::second_page[0]);
  ask(c, r, places::second_page[1]);
  ask(c, r, places::second_page[2]);
  ask(c, r, places::second_page[3]);
  ask(c, r, places::second_page[4]);
  ask(c, r, places::second_page[5]);
  ask(c, r, places::second_page[6]);
  ask(c, r, places::second_page[7]);
  ask(c, r, places::second_page[8]);
}

// The third page is loaded after its first field's place and colours are set: loading a
// picture leaves the cursor and the colours alone.
void third_page(Console& c, ApplicationRecord& r) {
  const places::Field& first = places::third_page[0];
  c.set_color(first.foreground, first.background);
  c.locate_cursor(first.row, first.column);
  c.load_screen_picture(places::third_page_picture);
  c.read_line("", r.*first.answer, false);
  ask(c, r, places::third_page[1]);
  ask(c, r, places::third_page[2]);
}

void review_page(Console& c, const ApplicationRecord& r) {
  c.set_color(15, 0);
  c.locate_cursor(22, 25);
  c.load_screen_picture(places::review_picture);
  show(c, r, places::review_values[0]);
  show(c, r, places::review_values[1]);
  show(c, r, places::review_values[2]);
  show(c, r, places::review_values[3]);
  show(c, r, places::review_values[4]);
  show(c, r, places::review_values[5]);
  show(c, r, places::review_values[6]);
  show(c, r, places::review_values[7]);
  show(c, r, places::review_values[8]);
  show(c, r, places::review_values[9]);
  show(c, r, places::review_values[10]);
  show(c, r, places::review_values[11]);
}

// The operator's line about an application the spool could not take: whose, on which node,
// and why.
std::string spool_failure_line(const ApplicationRecord& record, const ApplicationSpool& spool,
                               const ConsoleError& failure) {
  const auto* stored = dynamic_cast<const StoreError*>(&failure);
  const std::string reason =
      stored != nullptr ? stored->reason() : std::string(error_message(failure.number()));
  auto trimmed = [](std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
  };
  std::string name = trimmed(record.first_name);
  const std::string last = trimmed(record.last_name);
  if (!name.empty() && !last.empty()) name += ' ';
  name += last;
  const std::string who = name.empty() ? "an applicant without a name"
                                       : "the application of " + shown_text(cp437::to_utf8(name));
  const std::string where = spool.node.empty() ? "process " + std::to_string(::getpid())
                                               : "node " + shown_text(spool.node);
  return "talvik: " + where + ": " + who + " could not be spooled: " + reason;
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
      console.locate_cursor(places::confirmation_prompt.row);
      console.read_line(places::confirmation_prompt.text, confirm_answer, true);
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
  bool spool_failed = false;
  if (spool != nullptr) {
    // The spool is the operator's: a failure there is told to the operator and, on the rows
    // that would say the application was received, to the caller; the session goes on.
    try {
      spooled_as = spool_application_file(format_application(record), ops, *spool,
                                          record.last_name, std::time(nullptr));
    } catch (const ConsoleError& failure) {
      spool_failed = true;
      if (spool->report_failure) spool->report_failure(spool_failure_line(record, *spool, failure));
    }
  } else {
    write_application_file(format_application(record), ops);
  }
  console.locate_cursor(15);
  console.set_color(15);
  if (spool_failed) {
    console.print_text("Your application has NOT been received: it could not be filed here.");
    console.print_text("     Please try again later, or let the sysop know.");
  } else if (spool != nullptr) {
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
