// The exit chain: handlers that run at every end of the program, in reverse
// order of registration, as DOS programs chain their exit procedures.
//
// Every way out goes through ExitProgram: the normal end, the usage screen, a
// run-time error, a fatal start-up message, and every signal whose default
// action would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1
// and the rest), which ends with 128 + the signal number, as a shell
// reports it. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) runs the chain too and then takes its default action, so that
// it still ends as a crash. A handler that itself ends the program does
// not start the chain again; the remaining handlers still run.
#pragma once

#include <csignal>

namespace platform {

// How the program sets a signal for the whole process.
enum class SignalSetting {
  AlwaysRouted,  // through the exit chain, whatever it was set to before
  Routed,        // through the exit chain where it still has its default action
  Crash,         // as Routed, and then its default action, so it still ends as a crash
  Ignored,       // ignored, whatever it was set to: what it reports fails as a call instead
};

struct HostSignal {
  int signo;
  const char* name;
  SignalSetting setting;
};

// Every process-wide signal setting of the program, one row a signal, read
// by InstallFatalSignalHandlers. (Real-time signals are one rule beside
// it: routed where they still have their default. The host display keeps
// the terminal's job control, SIGTSTP and SIGCONT, to itself.) A new
// setting is a new row here, and no other file sets a signal's action:
// the rooms check holds the calls to this file's service and the display.
inline constexpr HostSignal HostSignals[] = {
    // The ways a sysop or the board stops a door.
    {SIGHUP, "SIGHUP", SignalSetting::AlwaysRouted},
    {SIGINT, "SIGINT", SignalSetting::AlwaysRouted},
    {SIGTERM, "SIGTERM", SignalSetting::AlwaysRouted},
    // The other requests to end, from outside.
    {SIGQUIT, "SIGQUIT", SignalSetting::Routed},
    {SIGUSR1, "SIGUSR1", SignalSetting::Routed},
    {SIGUSR2, "SIGUSR2", SignalSetting::Routed},
    {SIGALRM, "SIGALRM", SignalSetting::Routed},
    {SIGXCPU, "SIGXCPU", SignalSetting::Routed},
    {SIGVTALRM, "SIGVTALRM", SignalSetting::Routed},
    {SIGPROF, "SIGPROF", SignalSetting::Routed},
    {SIGPOLL, "SIGPOLL", SignalSetting::Routed},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", SignalSetting::Routed},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", SignalSetting::Routed},
#endif
    // Faults of the program itself, whose default is a core dump.
    {SIGILL, "SIGILL", SignalSetting::Crash},
    {SIGTRAP, "SIGTRAP", SignalSetting::Crash},
    {SIGABRT, "SIGABRT", SignalSetting::Crash},
    {SIGBUS, "SIGBUS", SignalSetting::Crash},
    {SIGFPE, "SIGFPE", SignalSetting::Crash},
    {SIGSEGV, "SIGSEGV", SignalSetting::Crash},
    {SIGSYS, "SIGSYS", SignalSetting::Crash},
    // Output to a pipe or connection whose reader has gone fails as a
    // write, which the writer notes, and the run goes on.
    {SIGPIPE, "SIGPIPE", SignalSetting::Ignored},
    // A full disk or a file-size limit must surface as a failed write (DOS
    // error 101), not as a signal that kills the run without a report.
    {SIGXFSZ, "SIGXFSZ", SignalSetting::Ignored},
};

using ExitHandler = void (*)();

// Appends a handler; it will run before every handler registered earlier.
void RegisterExitHandler(ExitHandler handler);

// Runs the handlers not yet run, newest first, then ends the process.
[[noreturn]] void ExitProgram(int code);

// Sets every signal of HostSignals as its row says: the ending signals go
// through the exit chain (SIGINT, SIGTERM and SIGHUP always; the others
// where they still have their default action, so that a signal the program
// was started with ignored stays ignored and a sanitizer's own crash
// handlers stay in place), and SIGPIPE and SIGXFSZ are ignored.
void InstallFatalSignalHandlers();

// True while the chain runs from a fatal signal: handlers then keep to
// async-signal-safe calls and skip whatever needs the heap.
bool ExitingOnSignal();

// While the chain runs: the exit code the program is ending with (128 +
// the signal number on a fatal signal), so a handler that finds a failure
// of its own can tell a run that would have ended well from one already
// ending with an error. 0 before the chain starts.
int ExitCodeInProgress();

// For tests that drive the chain in-process: runs the pending handlers newest
// first without ending the process, and forgets them.
void RunExitHandlersForTest();
void ResetExitChain();

}  // namespace platform
