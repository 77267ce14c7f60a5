#include <iostream>
#include <string>
#include <vector>

#include "tools/picture/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return talvik::picture::run_picture_tool(args, std::cout, std::cerr);
}
