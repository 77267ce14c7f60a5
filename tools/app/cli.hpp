// The command line of talvik-app, callable in-process: the arguments after the program name,
// the streams for results and messages; returns the exit code.
//   0  done, nothing found
//   1  a file that is no application, findings (check), or entries left out or changed
//      (nodelist)
//   2  the command line itself is wrong
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace talvik::app_tool {

inline constexpr int exit_ok = 0;
inline constexpr int exit_problems = 1;
inline constexpr int exit_usage = 2;

int run_app_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace talvik::app_tool
