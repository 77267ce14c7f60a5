// What the tests of talvik-app share: a run of its command line with both outputs caught, and
// the application of John Doe's Lighthouse BBS that the cases vary.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/format/application_record.hpp"
#include "tools/app/cli.hpp"

namespace talvik::app_tool {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run_app_tool(args, out, err);
  return {code, out.str(), err.str()};
}

// A whole application that every check passes, at `address`.
inline ApplicationRecord lighthouse_application(const std::string& address) {
  ApplicationRecord r;
  r.first_name = "John";
  r.last_name = "Doe";
  r.birth_date = "01/02/1963";
  r.city = "Port Anders";
  r.state = "ON";
  r.bbs_name = "The Lighthouse";
  r.modem_info = "14400 v.32bis";
  r.nodelist_flags = "CM,XA";
  r.fidonet_address = address;
  r.data_phone = "+1 506 555 0199";
  r.number_of_nodes = "2";
  return r;
}

}  // namespace talvik::app_tool
