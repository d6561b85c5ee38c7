#include "platform/dos/info_option.h"

#include <cstring>

#include "platform/dos/host_io.h"
#include "platform/dos/stdout.h"

#ifndef TACKON_VERSION
#error "TACKON_VERSION is set by the build from the project's version"
#endif

namespace platform {
namespace {

// Standard output as the host has it: the console layer is not started
// yet. A text that did not get out is a failure the caller of the program
// must see (a full disk behind a redirection, a closed descriptor).
int WriteAll(std::string_view program, std::string_view bytes) {
  const int err = WriteWholeBuffer(1, bytes);
  if (err == 0) return 0;
  WriteStderr(std::string(program) + ": cannot write to standard output: " + std::strerror(err) + "\n");
  return 1;
}

}  // namespace

InfoOption InfoOptionOf(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return InfoOption::None;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") return InfoOption::Help;
  if (word == "--version") return InfoOption::Version;
  return InfoOption::None;
}

std::string VersionLine(std::string_view program) { return std::string(program) + " " + TACKON_VERSION + "\n"; }

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view program,
                                    std::string (*help)()) {
  switch (InfoOptionOf(argc, argv)) {
    case InfoOption::None: return std::nullopt;
    case InfoOption::Help: return WriteAll(program, help());
    case InfoOption::Version: return WriteAll(program, VersionLine(program));
  }
  return std::nullopt;
}

}  // namespace platform
