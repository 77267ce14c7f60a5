#include "app/questionnaire.hpp"

namespace talvik {

void run_questionnaire(Console& console, ApplicationRecord& record) {
  (void)console;
  (void)record;
}

}  // namespace talvik
