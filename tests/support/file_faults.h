// One file operation made to fail, in a child process: the child runs a
// piece of the program with platform::SetFileFaultHook in place, which lists
// every file operation as the platform file layer sees it and makes the
// chosen one fail with a DOS error, without touching the host. The parent
// gets the child's exit code, what it wrote to its descriptor 1, and the
// list of operations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"

namespace testsupport {

const char* FileOpName(platform::FileOp op);

// The ways each kind of operation fails on DOS.
std::vector<int> DosFailuresOf(platform::FileOp op);

struct FileCall {
  platform::FileOp op = platform::FileOp::Open;
  std::string name;
  int occurrence = 0;  // 1 for the first call of this operation on this name
};

// "Write C:\X\Y.CAP #3 fails with 101", for a row's trace.
std::string DescribeFault(const FileCall& call, int error);

struct FaultRun {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::vector<FileCall> calls;  // every operation up to the failing one, in order
};

// For a body run by RunWithFileFault, as its first step: every read of a
// directory's entries fails with err (EOVERFLOW: entries that do not fit
// the host's interface; EIO: a failing disk), at the host-files seam, and
// every line of the sysop's diagnostics is appended to the file at
// diagnosticsPath, so the parent can read what the sysop was told.
void FailDirectoryReads(int err, const std::string& diagnosticsPath);

// Runs body in a child with the hook in place; fail with error 0 fails
// nothing. The body is to end the program itself; returning from it ends
// the child with 125.
FaultRun RunWithFileFault(const std::function<void()>& body, const FileCall& fail = {}, int error = 0);

}  // namespace testsupport
