// talvik-command /C <command line>: runs one command line and ends with its exit code.
#include <string>
#include <vector>

#include "tools/command/command.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return talvik::command::command_main(arguments, talvik::command::process_io());
}
