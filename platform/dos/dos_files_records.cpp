// The DOS file layer's record files: blocks of records read into the
// program's memory, copied from one file to another, written one by one,
// and the file cut at the current record.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_parts.h"

namespace platform {
namespace dosfiles {
namespace {

// The step of a copy of records from file to file. The host fills the new
// file's page cache in pieces as large as a write: a write of 1 MiB gets
// its pages in large runs, where a copy the host makes itself
// (copy_file_range, which goes page by page where the file system cannot
// share blocks) gets them one at a time. Measured on a merge of 1 GB: 0.30 s
// of the host's time against 0.52 s with copy_file_range. Steps that start
// on a 1 MiB boundary of the new file were a little faster again than
// steps that do not; steps of 2 MiB were slower, and add to the run's
// memory.
constexpr std::size_t CopyStepBytes = std::size_t{1} << 20;
constexpr std::size_t CopyStepAlignment = 4096;

// The buffer of those copies, made at the first and kept for the rest of
// the run: a merge makes hundreds of steps, and a fresh buffer for each
// would cost the host a mapping and its page faults every time.
struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
std::unique_ptr<char, AlignedFree> copyBuffer;

// Drops read-ahead so the handle stands where the program thinks it is.
int SyncReadPosition(DosFile& file) {
  if (file.bufferPos == file.bufferEnd) return DosOk;
  const int64_t logical = file.handlePos - static_cast<int64_t>(file.bufferEnd - file.bufferPos);
  if (lseek(file.handle, logical, SEEK_SET) < 0) return MapErrno(errno, FileOp::Write);
  file.handlePos = logical;
  file.bufferPos = file.bufferEnd = 0;
  return DosOk;
}

}  // namespace
}  // namespace dosfiles

using namespace dosfiles;

int BlockRead(DosFile& file, void* buffer, std::size_t count, std::size_t& bytesRead) {
  bytesRead = 0;
  if (file.kind != DosFile::Kind::Records) return DosFileNotOpen;
  char* out = static_cast<char*>(buffer);
  std::size_t wanted = count * file.recordSize;
  while (wanted > 0) {
    if (file.bufferPos == file.bufferEnd && wanted >= file.bufferSize) {
      // A read as large as the buffer goes straight to the caller's memory.
      if (int error = Fault(FileOp::Read, file.name)) return error;
      ssize_t n;
      do {
        n = read(file.handle, out + bytesRead, wanted);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return MapErrno(errno, FileOp::Read);
      if (n == 0) break;
      file.handlePos += n;
      bytesRead += static_cast<std::size_t>(n);
      wanted -= static_cast<std::size_t>(n);
      continue;
    }
    bool gotData = false;
    if (int error = Fill(file, gotData)) return error;
    if (!gotData) break;
    const std::size_t n = std::min(wanted, file.bufferEnd - file.bufferPos);
    std::memcpy(out + bytesRead, file.buffer.get() + file.bufferPos, n);
    file.bufferPos += n;
    bytesRead += n;
    wanted -= n;
  }
  return DosOk;
}

int CopyRecords(DosFile& from, DosFile& to, std::size_t count, std::size_t& copied, bool& fromFailed) {
  copied = 0;
  fromFailed = true;
  if (from.kind != DosFile::Kind::Records) return DosFileNotOpen;
  // Only from a handle that stands where the program reads: bytes already
  // in the read-ahead buffer are the caller's to take first.
  if (from.bufferPos != from.bufferEnd) return DosOk;
  if (int error = Fault(FileOp::Read, from.name)) return error;
  fromFailed = false;
  if (to.kind != DosFile::Kind::TextOutput) return DosFileNotOpenForOutput;
  if (int error = Fault(FileOp::Write, to.name)) return error;
  if (int error = FlushOutput(to)) return error;
  const std::size_t wanted = count * from.recordSize;
  // A copy that fits in the new file's own buffer, empty since the flush,
  // goes through it: a typical run's text of a few blocks then costs no
  // memory of its own. A larger one gets the copy buffer.
  char* through = to.buffer.get();
  std::size_t stepBytes = to.bufferSize;
  if (wanted > stepBytes) {
    if (!copyBuffer) copyBuffer.reset(static_cast<char*>(std::aligned_alloc(CopyStepAlignment, CopyStepBytes)));
    if (copyBuffer) {
      through = copyBuffer.get();
      stepBytes = CopyStepBytes;
    }
  }
  const int64_t fromStart = from.handlePos;
  const int64_t toStart = to.handlePos;
  const int64_t toSizeBefore = to.knownSize;
  while (copied < wanted) {
    // The first step ends where the new file reaches a step boundary, so
    // that every step after it fills whole runs of the host's pages.
    const auto offset = static_cast<std::size_t>(to.handlePos % static_cast<int64_t>(stepBytes));
    const std::size_t step = std::min(wanted - copied, stepBytes - offset);
    ssize_t n;
    do {
      n = read(from.handle, through, step);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fromFailed = true;
      return MapErrno(errno, FileOp::Read);
    }
    if (n == 0) break;
    if (int error = WriteAll(to.handle, through, static_cast<std::size_t>(n))) return error;
    copied += static_cast<std::size_t>(n);
    from.handlePos += n;
    to.handlePos += n;
    to.knownSize = std::max(to.knownSize, to.handlePos);
    WriteBehind(to);
  }
  // A record cut short (the file ended inside it) is not this call's to
  // move: it is taken back, so that a read meets it as it would have.
  const std::size_t partial = copied % from.recordSize;
  if (partial != 0) {
    copied -= partial;
    const auto whole = static_cast<int64_t>(copied);
    if (lseek(from.handle, fromStart + whole, SEEK_SET) < 0) {
      fromFailed = true;
      return MapErrno(errno, FileOp::Read);
    }
    if (ftruncate(to.handle, toStart + whole) != 0 || lseek(to.handle, toStart + whole, SEEK_SET) < 0) {
      return MapErrno(errno, FileOp::Write);
    }
    from.handlePos = fromStart + whole;
    to.handlePos = toStart + whole;
    to.knownSize = std::max(toSizeBefore, to.handlePos);
    to.writtenBehind = std::min(to.writtenBehind, to.handlePos);
  }
  return DosOk;
}

int ReadRecord(DosFile& file, void* record) {
  std::size_t got = 0;
  if (int error = BlockRead(file, record, 1, got)) return error;
  return got == file.recordSize ? DosOk : DosDiskReadError;
}

int WriteRecord(DosFile& file, const void* record) {
  if (file.kind != DosFile::Kind::Records) return DosFileNotOpen;
  if (!file.canWrite) return DosAccessDenied;
  if (int error = Fault(FileOp::Write, file.name)) return error;
  if (int error = SyncReadPosition(file)) return error;
  const int error = WriteAll(file.handle, static_cast<const char*>(record), file.recordSize);
  if (error == DosOk) {
    file.handlePos += file.recordSize;
    file.knownSize = std::max(file.knownSize, file.handlePos);
  }
  return error;
}

int TruncateFile(DosFile& file) {
  if (file.kind != DosFile::Kind::Records) return DosFileNotOpen;
  if (!file.canWrite) return DosAccessDenied;
  if (int error = Fault(FileOp::Write, file.name)) return error;
  if (int error = SyncReadPosition(file)) return error;
  if (ftruncate(file.handle, file.handlePos) != 0) return MapErrno(errno, FileOp::Write);
  file.knownSize = file.handlePos;
  return DosOk;
}

}  // namespace platform
