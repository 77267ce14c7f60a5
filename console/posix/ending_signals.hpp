// The signals that end the program, in one list: the terminal guard gives the terminal back
// before they take effect, and the application file holds them back while it is written.
#pragma once

#include <csignal>
#include <vector>

namespace talvik {

// Every signal whose default action ends the process and that the program lets end it once it
// has cleaned up: SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals. Not the faults (SIGSEGV and its
// kin), nor SIGINT and SIGPIPE, which the terminal guard turns into a Break request and a
// failing write. Never destroyed, so exit handlers may still read it.
const std::vector<int>& ending_signals();

// Holds back the ending signals, SIGINT and SIGPIPE for the life of the object (a process
// without the terminal guard ends by those two as well), so that what is done meanwhile is
// done whole; a signal that came meanwhile takes effect when the object goes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace talvik
