// The host of the console on a POSIX system: standard output, the key prompt and outside
// programs, over the terminal session.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.hpp"
#include "console/host.hpp"
#include "console/posix/outside_program.hpp"
#include "console/posix/terminal.hpp"
#include "console/posix/terminal_display.hpp"
#include "console/posix/terminal_key_source.hpp"
#include "console/text_screen.hpp"

namespace talvik {

class TerminalHost : public Host {
 public:
  TerminalHost(TerminalSession& session, TerminalDisplay& display, TerminalKeySource& keys,
               Bell& bell, TextScreen& screen, const bool& kitty_keys);

  void refresh() override;
  void write_standard_output(std::string_view bytes) override;
  bool standard_streams_are_console() const override;
  void wait_for_key_press() override;
  void run_outside_program(const std::string& program, const std::vector<std::string>& arguments,
                           std::source_location where) override;

 private:
  TerminalSession& session_;
  TerminalDisplay& display_;
  TerminalKeySource& keys_;
  Bell& bell_;
  OutsideProgram runner_;
  const bool& kitty_keys_;  // the kitty flags were pushed: pop them while a program runs
};

}  // namespace talvik
