#include "platform/exit_chain.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

// Fixed room: the program registers a handful of handlers, and a static
// array keeps the chain usable from a signal handler (no allocation there).
constexpr int MaxExitHandlers = 32;
std::array<ExitHandler, MaxExitHandlers> handlers{};
volatile std::sig_atomic_t handlerCount = 0;
volatile std::sig_atomic_t exiting = 0;
volatile std::sig_atomic_t onSignal = 0;
volatile std::sig_atomic_t exitCode = 0;

void RunPending() {
  // Each handler is taken off the chain before it runs, so a handler that
  // ends the program again continues with the older ones, never repeats.
  while (handlerCount > 0) {
    handlerCount = handlerCount - 1;
    ExitHandler handler = handlers[static_cast<std::size_t>(handlerCount)];
    handlers[static_cast<std::size_t>(handlerCount)] = nullptr;
    if (handler != nullptr) handler();
  }
}

void OnFatalSignal(int signo) {
  if (exiting == 0) {
    exiting = 1;
    onSignal = 1;
    exitCode = 128 + signo;
    RunPending();
  }
  _exit(128 + signo);
}

}  // namespace

void RegisterExitHandler(ExitHandler handler) {
  if (handlerCount < MaxExitHandlers) {
    handlers[static_cast<std::size_t>(handlerCount)] = handler;
    handlerCount = handlerCount + 1;
  }
}

void ExitProgram(int code) {
  exiting = 1;
  exitCode = code;
  RunPending();
  // Nothing is left to report a failed flush to: the chain has run.
  (void)std::fflush(nullptr);
  std::_Exit(code);
}

void InstallFatalSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&action.sa_mask, signo);
  }
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signo, &action, nullptr);
  }
}

bool ExitingOnSignal() { return onSignal != 0; }

int ExitCodeInProgress() { return exitCode; }

void RunExitHandlersForTest() { RunPending(); }

void ResetExitChain() {
  handlers.fill(nullptr);
  handlerCount = 0;
  exiting = 0;
  onSignal = 0;
  exitCode = 0;
}

}  // namespace platform
