// The standard printer device: the system's print spooler.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "console/devices.hpp"

namespace talvik {

// The spooler, `lp`, is found on PATH when the first byte is to be printed. Everything echoed
// during the run becomes one print job, handed to the spooler when the printer is closed (at
// the end of the run). Without `lp`, or when the spooler stops taking bytes, write() fails
// with ConsoleError 25, "Device fault": what the PC's printer port reported with no printer
// ready behind it.
class SpoolerPrinter : public Printer {
 public:
  explicit SpoolerPrinter(std::string command = "lp") : command_(std::move(command)) {}
  ~SpoolerPrinter() override;
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;
  void write(std::string_view bytes) override;
  // Ends the job: the spooler gets the end of its input and is waited for.
  void close();

 private:
  void start();
  std::string command_;
  int pipe_ = -1;
  pid_t spooler_ = -1;
  bool failed_ = false;
};

}  // namespace talvik
