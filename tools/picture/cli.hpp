// The command line of talvik-picture, callable in-process: the arguments after the program
// name, the streams for results and messages; returns the exit code.
//   0  done, nothing to warn of
//   1  bad input (a damaged or unreadable file) or warnings (check, info, from-ansi --strict)
//   2  the command line itself is wrong
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace talvik::picture {

inline constexpr int exit_ok = 0;
inline constexpr int exit_bad_input = 1;
inline constexpr int exit_usage = 2;

int run_picture_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace talvik::picture
