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

const HostSignal* FindSignal(int signo) {
  for (const HostSignal& row : HostSignals) {
    if (row.signo == signo) return &row;
  }
  return nullptr;
}

// Real-time signals have no fixed numbers (the C library keeps some for
// itself), so they are one rule rather than rows: they end the process by
// default, and are routed where they still have that default.
bool IsRealTime(int signo) { return signo >= SIGRTMIN && signo <= SIGRTMAX; }

bool IsRouted(int signo) {
  const HostSignal* row = FindSignal(signo);
  if (row != nullptr) return row->setting != SignalSetting::Ignored;
  return IsRealTime(signo);
}

bool IsCrash(int signo) {
  const HostSignal* row = FindSignal(signo);
  return row != nullptr && row->setting == SignalSetting::Crash;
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
    if (IsRouted(signo)) sigaddset(&action.sa_mask, signo);
  }
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  // One call per signal installs the handler and tells what was there;
  // where that was not the default (an inherited ignore, a sanitizer's
  // handler) and the row does not insist, it is put back. The signals are
  // held back meanwhile, so none meets the handler that is only passing
  // through: one that comes in the gap waits, and at the end goes to
  // whatever the signal keeps (an ignored one is dropped, as it would have
  // been).
  sigset_t before;
  // Cannot fail: the way and both sets are valid.
  (void)sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (!IsRouted(signo)) continue;
    struct sigaction previous {};
    if (sigaction(signo, &action, &previous) != 0) continue;
    const HostSignal* row = FindSignal(signo);
    const bool always = row != nullptr && row->setting == SignalSetting::AlwaysRouted;
    if (!always && previous.sa_handler != SIG_DFL) sigaction(signo, &previous, nullptr);
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const HostSignal& row : HostSignals) {
    if (row.setting == SignalSetting::Ignored) sigaction(row.signo, &ignore, nullptr);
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
