// talvik-app send: queues an application for the coordinator in the outbound of the
// operator's mailer, named after the operator's last name, once it has passed the checks.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/app/outbound.hpp"

namespace talvik::app_tool {

// `args` starts with "send". `wait` stands in for the pause while the mailer holds the node's
// busy flag (the default sleeps, up to the --wait seconds). Returns the exit code.
int run_send(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const BusyWait& wait = {});

}  // namespace talvik::app_tool
