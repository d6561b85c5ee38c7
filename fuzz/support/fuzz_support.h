// What the fuzz targets share: a scratch directory to work in (on a memory
// file system when the host has one, so file-driven targets stay fast) and
// a hard failure that libFuzzer reports as a crash with the input saved.
#pragma once

#include <string>
#include <string_view>

namespace fuzzsupport {

// Creates the scratch directory once per process and makes it the current
// directory; later calls only return it.
const std::string& EnterScratchDirectory();

// Writes bytes to a file in the current directory, replacing it.
void WriteScratchFile(const std::string& name, std::string_view bytes);

// An invariant did not hold: print it and abort, so libFuzzer keeps the
// input that broke it.
[[noreturn]] void Fail(const char* what);
inline void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

}  // namespace fuzzsupport
