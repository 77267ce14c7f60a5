// talvik-app inbox: the applications a coordinator's mailer has received into its inbound
// folder, and the step of accepting one.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace talvik::app_tool {

// `args` starts with "inbox". Returns the exit code.
int run_inbox(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace talvik::app_tool
