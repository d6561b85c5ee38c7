#include "platform/dos/exit_chain.h"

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

// The signals whose default action is a core dump because they report a
// fault of the program itself.
bool IsCrash(int signo) {
  return signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL || signo == SIGTRAP ||
         signo == SIGSYS || signo == SIGABRT;
}

void OnFatalSignal(int signo) {
  if (exiting == 0) {
    exiting = 1;
    onSignal = 1;
    exitCode = 128 + signo;
    RunPending();
  }
  if (IsCrash(signo)) {
    // The terminal is back; whoever runs the program still sees the crash
    // (a core dump, the signal in the wait status) as it was.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signo);
  }
  _exit(128 + signo);
}

// Ends the process unless handled: the default action is to terminate,
// with or without a core dump. (SIGPIPE is left out: it is ignored.)
bool EndsTheProcess(int signo) {
  switch (signo) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGPROF:
    case SIGPOLL:
    case SIGSYS:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
      return true;
    default: return signo >= SIGRTMIN && signo <= SIGRTMAX;
  }
}

// Always routed, whatever they were set to: the ways a sysop or the BBS
// stops a door.
bool AlwaysRouted(int signo) { return signo == SIGINT || signo == SIGTERM || signo == SIGHUP; }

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
  // No handler interrupts another, nor the terminal's job control.
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (EndsTheProcess(signo)) sigaddset(&action.sa_mask, signo);
  }
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  // One call per signal installs the handler and tells what was there;
  // where that was not the default (an inherited ignore, a sanitizer's
  // handler) it is put back. The signals are held back meanwhile, so none
  // meets the handler that is only passing through: one that comes in the
  // gap waits, and at the end goes to whatever the signal keeps (an
  // ignored one is dropped, as it would have been).
  sigset_t before;
  // Cannot fail: the way and both sets are valid.
  (void)sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (!EndsTheProcess(signo)) continue;
    struct sigaction previous {};
    if (sigaction(signo, &action, &previous) != 0) continue;
    if (!AlwaysRouted(signo) && previous.sa_handler != SIG_DFL) sigaction(signo, &previous, nullptr);
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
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
