#include "console/posix/ending_signals.hpp"

namespace talvik {

const std::vector<int>& ending_signals() {
  static const std::vector<int>& all = *new std::vector<int>([] {
    std::vector<int> v = {SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) v.push_back(sig);
    return v;
  }());
  return all;
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : ending_signals()) sigaddset(&held, sig);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGPIPE);
  sigprocmask(SIG_BLOCK, &held, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace talvik
