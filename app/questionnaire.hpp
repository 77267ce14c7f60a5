// Choice 4 of the main menu: the three question pages, the review page and its confirmation,
// then the application file and the closing message.
#pragma once

#include "app/application_store.hpp"
#include "app/format/application_record.hpp"
#include "console/console.hpp"

namespace talvik {

// Runs the questionnaire until the answer is "Y" or "y", saves the application and returns
// after the closing message's key press. Failures throw (ConsoleError, BreakRequested).
// With a spool, the application goes there.
void run_questionnaire(Console& console, ApplicationRecord& record,
                       const ApplicationSpool* spool = nullptr);
// The same, writing the application file through `ops` (tests make its steps fail).
void run_questionnaire(Console& console, ApplicationRecord& record, FileOps& ops,
                       const ApplicationSpool* spool = nullptr);

// The step after a confirmed review: writes TALVIK.APP in the current directory, tells the
// operator how to rename it and waits for a key.
// With a spool the application goes there and the closing lines say under which name it was
// received; when the spool cannot take it, they say it was not received, the spool's
// report_failure is told why, and the session goes on.
void save_application(Console& console, const ApplicationRecord& record,
                      const ApplicationSpool* spool = nullptr);
void save_application(Console& console, const ApplicationRecord& record, FileOps& ops,
                      const ApplicationSpool* spool = nullptr);

}  // namespace talvik
