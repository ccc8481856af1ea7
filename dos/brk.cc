// dos/brk.cc: Ctrl-Break as signals and safe points (see brk.h).
#include "dos/brk.h"

#include <csignal>
#include <initializer_list>

namespace dos {
namespace {

volatile std::sig_atomic_t pending = 0;  // the signal that arrived, 0 for none
int honoured = 0;
BreakHandler program_handler = nullptr;
int extended_checking = 0;

extern "C" void on_signal(int signal) { pending = signal; }

}  // namespace

void install_break_handler(BreakHandler handler) {
  program_handler = handler;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads and writes go on; the safe point decides
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void break_point() {
  if (pending == 0 || program_handler == nullptr) return;
  honoured = pending;
  pending = 0;
  program_handler();
}

int break_signal() { return honoured; }

int getcbrk() { return extended_checking; }

int setcbrk(int value) {
  extended_checking = value != 0;
  return extended_checking;
}

}  // namespace dos
