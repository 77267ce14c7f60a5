#include <iostream>
#include <string>
#include <vector>

#include "talvik/version.hpp"
#include "tools/picture/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "talvik-picture " TALVIK_VERSION "\n";
    return talvik::picture::exit_ok;
  }
  return talvik::picture::run_picture_tool(args, std::cout, std::cerr);
}
