/*
 * Answers the program's questions about its command line, environment and clock, and ends it on a
 * run-time error. ParamCount and ParamStr read the list SetProgramArguments stores, so until that
 * runs they give 0 and empty strings. RunTimeError writes its report before ExitProgram, which
 * runs the exit handlers and does not return.
 */
#include "platform/dos_env.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"
#include "platform/stdout.h"

namespace platform {
namespace {

std::vector<ShortString> arguments;

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(std::string_view(argv[i] != nullptr ? argv[i] : ""));
}

// Entry 0 is left out of the count: three argv entries give 2, and ParamStr(2) is the last.
int ParamCount() { return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1; }

ShortString ParamStr(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= arguments.size()) return {};
  return arguments[static_cast<std::size_t>(index)];
}

ShortString GetEnv(std::string_view name) {
  // The lookup is case-sensitive on Unix, so a variable set under a lower-case name is not found.
  const std::string upper = UpperCase(name);
  const char* value = std::getenv(upper.c_str());
  return value != nullptr ? ShortString(std::string_view(value)) : ShortString();
}

DosDate GetDate() {
  const LocalDateTime now = CurrentClock().Now();
  return {now.year, now.month, now.day, now.dayOfWeek};
}

DosTime GetTime() {
  const LocalDateTime now = CurrentClock().Now();
  // Microseconds become whole hundredths, cut rather than rounded: 987654 gives 98.
  return {now.hour, now.minute, now.second, now.microsecond / 10000};
}

std::string RunTimeErrorText(int error, std::string_view fileName) {
  std::string text = "Runtime error " + std::to_string(error) + ": " + std::string(DosErrorText(error));
  if (!fileName.empty()) text += " (" + std::string(fileName) + ")";
  return text + "\r\n";
}

void RunTimeError(int error, std::string_view fileName) {
  WriteStdout(RunTimeErrorText(error, fileName));
  ExitProgram(error);
}

}  // namespace platform
