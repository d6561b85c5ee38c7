// The sysop's diagnostics: what the program could not use, reach or find,
// said on the host's standard error, one line each behind the program's
// name ("tackon: TACKON_ROWS=24: not 25, 43 or 50; using 25"). They are for
// whoever set the node up, never for the caller or the local screen: nothing
// here writes to the console, the emulated screen or a serial line, and no
// exit code or output of the program depends on them. The places that know
// a fact (the configuration reader's findings, a line that did not come up,
// a drive that is not there, a fatal message) say it here; this facility
// only decides whether and when the line is written.
//
// A line goes out at once, except:
// - before the program names itself (StartDiagnostics) nothing is written,
//   so the pieces of a program that tests run in-process stay silent unless
//   the test captures the lines;
// - TACKON_QUIET=1 (SetDiagnosticsQuiet), and a standard error that is the
//   caller's own connection (MuteDiagnostics: a board that gives the door
//   its caller on all three descriptors), silence every line;
// - while the local screen is drawn on a terminal and standard error is a
//   terminal as well, lines wait (HoldDiagnostics) and come out once the
//   terminal is given back (ReleaseDiagnostics), after the last screen, so
//   they never land in the middle of the page.
// The door log (TACKON_LOG, OpenDiagnosticsLog) gets every line as well,
// whatever standard error does with it (quiet, muted, held, or leading to
// a pty nobody reads), behind the local time with its offset, the program,
// the node and the process id:
//   2027-01-03T21:04:05+01:00 tackon node 1 pid 4242: TACKON_ROWS=24: ...
// Each line is one write to a file opened for appending, so lines of runs
// that share the log never interleave. At the end of a run one summary
// line (LogRunSummary) says how it went.
//
// Control bytes are shown as \xHH, so a name taken from a node file cannot
// send the sysop's terminal an escape sequence. A line is built in a fixed
// buffer on the stack and written with one call: a report can be made from
// the exit chain while a fatal signal ends the program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace platform {

// The name the lines start with ("tackon"); until it is given, nothing is
// written to standard error. With the command line, the summary names the
// arguments, and its run time counts from here.
void StartDiagnostics(std::string_view program);
void StartDiagnostics(std::string_view program, int argc, const char* const* argv);
void SetDiagnosticsQuiet(bool quiet);
// The name given to StartDiagnostics; empty before.
std::string_view DiagnosticsProgram();
// Standard error leads to the caller: nothing is written there any more.
void MuteDiagnostics();

// One line from its pieces, without its line end.
void Diagnose(std::initializer_list<std::string_view> pieces);

// The door log: a regular file, appended to, never reached through a link,
// created with mode 0640 (less what the umask takes). A path that is a
// link, a FIFO, a directory or anything but a regular file, or that cannot
// be opened, is said in one line on standard error and there is no log;
// so is a log that fails to take a line later on, once, after which no
// more is written there. Nothing else of the run changes either way.
void OpenDiagnosticsLog(std::string_view path);
bool DiagnosticsLogOpen();

// What the log's lines and the summary name: the node (0 until known) and
// the caller.
void SetDiagnosticsNode(int node);
void SetDiagnosticsCaller(std::string_view name);

// A line for the log alone, for what a program has already said on
// standard error its own way (a tool's refusal).
void LogDiagnostic(std::initializer_list<std::string_view> pieces);

// The run's last line in the log: program, node, caller, arguments, exit
// status, time since StartDiagnostics, whether the carrier was lost (for a
// run that has a caller's line at all) and the bytes for the caller
// dropped because the line took nothing. Async-signal-safe.
enum class RunCarrier { NoLine, Kept, Lost };
void LogRunSummary(int exitCode, RunCarrier carrier, uint64_t droppedBytes);

// Lines wait in a fixed buffer until the release (what does not fit is
// dropped); the release writes them in order.
void HoldDiagnostics();
void ReleaseDiagnostics();

// Tests: every line, as it would be written but without the name and the
// line end, goes to the capture instead of standard error, whether or not
// a program has named itself (quiet and muted still silence it). An empty
// capture puts standard error back.
using DiagnosticsCapture = std::function<void(std::string_view line)>;
void CaptureDiagnostics(DiagnosticsCapture capture);
// Back to the state at program start: unnamed, not quiet, not muted,
// nothing held, no capture, no log (closed), no node or caller.
void ResetDiagnostics();

}  // namespace platform
