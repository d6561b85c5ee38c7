// The host-side options every program answers before it starts anything:
// "--help" (or "-h") and "--version" as the first word of the command line.
// They are read before the node files, the environment or any device is
// touched, so a sysop can ask a program what it is on any machine, in any
// directory. Every other first word, "/?" included, keeps its meaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class InfoOption { None, Help, Version };

InfoOption InfoOptionOf(int argc, const char* const* argv);

// "<program> <version>" with its line end; the version is the release's,
// the same for every program of it.
std::string VersionLine(std::string_view program);

// When the first word is one of the options: writes the help text or the
// version line to standard output and gives the exit code (0, or 1 when
// standard output could not take the text). Nothing otherwise. The help
// text is made only when it is asked for, not at every start.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view program, std::string (*help)());

}  // namespace platform
