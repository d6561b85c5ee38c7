#include "platform/dos/dos_env.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/pc/clock.h"

namespace platform {
namespace {

std::vector<ShortString> arguments;

// Set aside for the exit handlers of a program whose heap has run dry:
// enough for the last redraw of the terminal and the few small strings an
// ending run still builds.
constexpr std::size_t OutOfMemoryReserveBytes = std::size_t{64} * 1024;

struct OutOfMemoryState {
  void* reserve = nullptr;
  const char* toolName = nullptr;  // a companion tool reports on standard error
  bool reported = false;
};
OutOfMemoryState outOfMemory;

std::string_view RunTimeErrorMeaning(int error) {
  return error == RunTimeOutOfMemory ? std::string_view("Out of memory") : DosErrorText(error);
}

// The error's number in the room given, without the heap.
std::string_view ErrorNumber(int error, std::array<char, 16>& room) {
  const auto [end, ec] = std::to_chars(room.data(), room.data() + room.size(), error);
  (void)ec;  // room for any int
  return {room.data(), static_cast<std::size_t>(end - room.data())};
}

// The report in pieces, none of them built on the heap: "Runtime error N:
// meaning (file)" and the line end (the PC's on the console).
template <typename Write>
void WriteRunTimeErrorReport(int error, std::string_view fileName, std::string_view lineEnd, Write write) {
  std::array<char, 16> room{};
  write("Runtime error ");
  write(ErrorNumber(error, room));
  write(": ");
  write(RunTimeErrorMeaning(error));
  if (!fileName.empty()) {
    write(" (");
    write(fileName);
    write(")");
  }
  write(lineEnd);
}

// Called by the allocator when the heap cannot serve a request; it never
// returns, so no exception is thrown and nothing is unwound.
void OnOutOfMemory() {
  std::free(outOfMemory.reserve);
  outOfMemory.reserve = nullptr;
  // Running dry again in an exit handler: the report has been made, the
  // rest of the chain still runs.
  if (outOfMemory.reported) ExitProgram(RunTimeOutOfMemory);
  outOfMemory.reported = true;
  if (outOfMemory.toolName == nullptr) RunTimeError(RunTimeOutOfMemory, {});
  WriteStderr(outOfMemory.toolName);
  WriteStderr(": ");
  WriteRunTimeErrorReport(RunTimeOutOfMemory, {}, "\n", WriteStderr);
  ExitProgram(RunTimeOutOfMemory);
}

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(std::string_view(argv[i] != nullptr ? argv[i] : ""));
}

int ParamCount() { return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1; }

ShortString ParamStr(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= arguments.size()) return {};
  return arguments[static_cast<std::size_t>(index)];
}

ShortString GetEnv(std::string_view name) {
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
  return {now.hour, now.minute, now.second, now.microsecond / 10000};
}

std::string RunTimeErrorText(int error, std::string_view fileName) {
  std::string text;
  WriteRunTimeErrorReport(error, fileName, "\r\n", [&text](std::string_view piece) { text += piece; });
  return text;
}

void RunTimeError(int error, std::string_view fileName) {
  WriteRunTimeErrorReport(error, fileName, "\r\n", WriteStdout);
  // The sysop's copy says where on the host the file was looked for. Out
  // of memory names no file, so this asks nothing of the heap then (an
  // empty string holds no memory).
  std::array<char, 16> room{};
  const bool named = !fileName.empty();
  const std::string where = named ? DescribeDosPath(fileName) : std::string();
  Diagnose({"Runtime error ", ErrorNumber(error, room), ": ", RunTimeErrorMeaning(error), named ? " (" : "", fileName,
            named ? "); " : "", where});
  ExitProgram(error);
}

void Check(int error, std::string_view fileName) {
  if (error != DosOk) RunTimeError(error, fileName);
}

void InstallOutOfMemoryHandler() {
  if (outOfMemory.reserve == nullptr) outOfMemory.reserve = std::malloc(OutOfMemoryReserveBytes);
  std::set_new_handler(OnOutOfMemory);
}

void InstallOutOfMemoryHandlerForTool(const char* toolName) {
  outOfMemory.toolName = toolName;
  InstallOutOfMemoryHandler();
}

}  // namespace platform
