#include <iostream>
#include <string>
#include <vector>

#include "tools/app/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return talvik::app_tool::run_app_tool(args, std::cout, std::cerr);
}
