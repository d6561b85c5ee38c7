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

namespace platform {

using ExitHandler = void (*)();

// Appends a handler; it will run before every handler registered earlier.
void RegisterExitHandler(ExitHandler handler);

// Runs the handlers not yet run, newest first, then ends the process.
[[noreturn]] void ExitProgram(int code);

// Routes the ending signals through the exit chain. SIGINT, SIGTERM and
// SIGHUP always; the others where they still have their default action, so
// that a signal the program was started with ignored stays ignored and a
// sanitizer's own crash handlers stay in place. SIGPIPE is ignored: output
// to a pipe or connection whose reader has gone fails as a write, which
// the writer notes, and the run goes on.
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
