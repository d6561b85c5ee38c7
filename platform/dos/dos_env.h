// The rest of what a DOS program gets from its machine besides files: its
// command line, its environment, the date and time of day, and the
// run-time error report that ends it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/strings.h"

namespace platform {

// Each host argument is one word of the command line, so a path with
// blanks in it stays one word. Words are cut at 255 characters.
void SetProgramArguments(int argc, const char* const* argv);
int ParamCount();
// 0 is the program's name; a word past the end reads as empty.
ShortString ParamStr(int index);

// The value of an environment variable, looked up by its name in upper
// case (as DOS stores them); empty when it is not set.
ShortString GetEnv(std::string_view name);

struct DosDate {
  int year;
  int month;      // 1..12
  int day;        // 1..31
  int dayOfWeek;  // 0 = Sunday
};
struct DosTime {
  int hour;  // 0..23
  int minute;
  int second;
  int hundredths;
};
// Both read the installed clock (clock.h).
DosDate GetDate();
DosTime GetTime();

// Run-time error 203: the heap cannot give the memory asked for.
inline constexpr int RunTimeOutOfMemory = 203;

// Ends the program after a failed file operation: reports the error number,
// its meaning and the file concerned on the local console (standard output;
// never the caller), and to the sysop with the host path the file stands
// for (diagnostics.h), runs the exit chain and exits with the error number.
// The report itself asks nothing of the heap, so it can be made when the
// heap is what failed.
[[noreturn]] void RunTimeError(int error, std::string_view fileName);

// The check after every file operation whose failure ends the program: a
// DOS error other than 0 becomes the run-time error report for fileName;
// success returns.
void Check(int error, std::string_view fileName);

// The report's text, for tests.
std::string RunTimeErrorText(int error, std::string_view fileName);

// Makes running out of memory, wherever the program asks the host's heap,
// end the program with run-time error 203 and its report, through the exit
// chain, instead of an exception nobody catches and an abort. The first
// call of a program's main. A small block is set aside now and given back
// when the heap runs dry, so that the exit handlers still find room.
void InstallOutOfMemoryHandler();
// The same for a companion tool that reports on standard error behind its
// name ("nodefile: Runtime error 203: Out of memory").
void InstallOutOfMemoryHandlerForTool(const char* toolName);

}  // namespace platform
