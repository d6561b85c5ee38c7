// What the parts of the DOS file layer share, and no one else uses:
// the layer's public face is dos_files.h. The parts are
// - dos_files_paths.cpp: drives, the walk of a DOS name to its host path,
//   what stands at a name, the errors and their texts, the fault hook;
// - dos_files_buffers.cpp: opening files, their buffers, text lines,
//   closing;
// - dos_files_records.cpp: reading, copying and writing records;
// - dos_files_replace.cpp: putting a finished file in another's place, and
//   the locks between runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/dos/dos_files.h"

// Sizes and offsets are 64-bit from the file to the program and back: a
// 32-bit off_t would make a text past 2 GiB fail every look at it. The
// build asks every target for 64-bit offsets (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "the DOS file layer needs 64-bit file offsets");

namespace platform::dosfiles {

// Big enough that a streamed copy costs about what cat's own buffer costs;
// small enough that a run stays far below its memory budget.
inline constexpr std::size_t FileBufferSize = std::size_t{128} * 1024;

// What the fault hook says of this operation: DosOk, or the error it is to
// fail with.
int Fault(FileOp op, std::string_view name);

// Host errors as DOS reports them. Where the host error says nothing DOS
// has a number for, the operation decides: a failed write is error 101, a
// failed read 100, anything else access denied.
int MapErrno(int err, FileOp op);

// DOS, not the host, decides what is read-only: a file without its
// owner-write bit refuses write access even to root.
inline bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// What resolving a name saw at its end, when it looked there itself: the
// entry (as lstat shows it) and the file it leads to, or that nothing at
// all stands there. The callers take it instead of looking again.
struct EndLook {
  bool looked = false;
  bool link = false;
  // Not even a link at the name: what a new file's exclusive creation
  // then meets is whatever came since.
  bool nothingThere = false;
  struct stat entry {};
  struct stat target {};
};

// A look at a host path, links followed; there says whether something
// stands at it. A missing name (or a file where a directory was to be) is
// an answer; any other failure (a directory that cannot be read, a file
// the host cannot describe) is not, and comes back as the DOS error that
// fits, its host path and reason kept for DescribeDosPath.
int LookAt(const std::string& hostPath, struct stat& st, bool& there);
// A look at hostPath that failed with err, kept as LookAt keeps one; the
// DOS error for it.
int LookFailed(const std::string& hostPath, int err);

// The walk of a DOS name to its host path. Where a directory on the way is
// missing (DosPathNotFound), stoppedAt, when asked for, gets the host path
// of that directory and hostPath the whole name as far as it can be told.
int Resolve(std::string_view dosName, std::string& hostPath, bool& exists, EndLook& look,
            std::string* stoppedAt = nullptr);

// The look FileExists handed on for the open that follows it, when it was
// at this name; false (and the look forgotten) otherwise.
bool TakeHandedLook(std::string_view dosName, std::string& hostPath, EndLook& look);
void ForgetHandedLook();

// The host directory that holds what a name leads to, and the name's last
// component (dos_files_paths.cpp says how it is found).
int DirectoryHolding(std::string_view dosName, std::string& dir, std::string& base);

// An open of a host path that never blocks, never makes the file the
// program's terminal and is not inherited; retried when interrupted.
int OpenFd(const std::string& host, int flags);

// Writes all of data, as a DOS error number.
int WriteAll(int fd, const char* data, std::size_t size);

// The buffers of an open file (dos_files_buffers.cpp), as the record
// files use them. FlushOutput writes what a new file's buffer gathered;
// Fill refills the read-ahead buffer when it is used up, gotData false at
// the end of the file; WriteBehind starts a streamed new file's finished
// part on its way to the disk.
int FlushOutput(DosFile& file);
int Fill(DosFile& file, bool& gotData);
void WriteBehind(DosFile& file);

}  // namespace platform::dosfiles
