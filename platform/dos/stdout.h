// Standard output of the DOS program: what it writes to its console with
// Write and WriteLn. By default the bytes go to the host's descriptor 1 as
// they are; the console layer installs its own sink to show them on the
// emulated screen (converting code page 437 on the way to the host).
#pragma once

#include <string_view>

namespace platform {

using StdoutSink = void (*)(std::string_view bytes);

void WriteStdout(std::string_view bytes);
// Installs a sink (nullptr puts the descriptor-1 writer back).
void SetStdoutSink(StdoutSink sink);

// The host's standard error, for companion tools' complaints; the DOS
// program itself has no such channel and never uses it.
void WriteStderr(std::string_view bytes);

}  // namespace platform
