// Node files from a board's words: the caller as an upload processor's
// command line describes them (name, location, node, conference, speed,
// ANSI or not, time left, and the line when there is a caller on one),
// turned into the same node files and settings a drop file gives.
//
// `nodefile make DIR OPTION...` writes CONFIG.<node>, SXDOOR.<node> and
// CONFCFG.<node> into DIR as `nodefile import` does, and prints the same
// settings lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/dropfile.h"

namespace tools {

// The caller the options describe, as a drop file saying the same would
// be read: node 1, no caller on a line (local), plain text and nothing
// else known unless an option says otherwise. On a word it cannot use,
// returns false with a message naming the option.
bool DropFileFromOptions(const std::vector<std::string_view>& options, DropFile& drop, std::string& error);

// The options each take one value, as "--name TEXT" or "--name=TEXT".
std::string MakeOptionsText();

// "nodefile make DIR OPTION..."; words are the command line after the
// program's name, starting with "make".
int MakeNodeMain(int argc, const char* const* argv);

}  // namespace tools
