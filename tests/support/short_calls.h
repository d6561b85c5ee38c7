// Short reads and writes in a real run: the program runs under ptrace, and
// at the entry of one chosen read, write, pread64, pwrite64 or
// copy_file_range its byte count is halved, so the kernel itself makes the
// call and moves fewer bytes than asked, as a host may at any time (a
// signal, a pipe, a network file system). strace can fail a call but not
// shorten one; this does only that.
#pragma once

#include <string>

#include "tests/support/program.h"

namespace testsupport {

// Whether this machine's registers are known here (x86_64 and aarch64).
bool ShortCallsWork();

// The run with the occurrence-th call of name (1 for the first, counted as
// strace counts them) given half its byte count (at least one byte);
// shortened says whether that call came and asked for more than one byte.
ProgramResult RunWithShortCall(const ProgramRun& run, const std::string& name, int occurrence, bool& shortened);

}  // namespace testsupport
