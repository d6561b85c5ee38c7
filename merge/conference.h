// The conference names of a node, from CONFCFG.<node> in the conference
// directory: what an AREA field of the add-file shows.
#pragma once

#include <cstdint>

#include "platform/dos/strings.h"

namespace merge {

// The name (at most 20 characters, "_" shown as a blank) of the last entry
// whose number equals conference; empty when none does. Reads the file anew
// on every call (the merge calls it at its first AREA field and keeps the
// answer); a missing or unreadable file ends the program with a run-time
// error.
platform::ShortString ConferenceName(int16_t conference);

}  // namespace merge
