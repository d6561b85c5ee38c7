#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_parts.h"
#include "platform/dos/host_io.h"
#include "platform/dos/strings.h"

namespace platform {
namespace dosfiles {
namespace {

// How much of a streamed new file is written before the host is asked to
// start putting it on the disk: large enough that the disk gets long runs,
// small enough that the disk is kept busy while the rest is made. With the
// copy's 1 MiB steps, 8 MiB came out a little ahead of 2, 4 and 16 MiB at
// 100 and 300 MB on a shared virtual disk; none at all was slower.
constexpr int64_t WriteBehindBytes = int64_t{8} * 1024 * 1024;

constexpr char CtrlZ = 0x1A;

// The least a buffer of a file being read gets: a file that grows after
// its open is still read in pieces of a sensible size.
constexpr std::size_t SmallestFileBuffer = 4096;

// Buffers of closed files, kept for the next opens. A run opens some twenty
// files one after the other; a fresh buffer each time would cost the host
// a mapping, or a move of the heap's end, and page faults every time. A few
// are enough: no more files than that are open at once.
struct SpareBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};
constexpr std::size_t SpareBufferCount = 4;
std::array<SpareBuffer, SpareBufferCount> spareBuffers{};
std::size_t spareCount = 0;

// The buffer an open needs. Output gathers up to the whole buffer before
// it writes; a file opened to be read needs no more than it holds when its
// size is known and small: a node file, the add-file or a conference list
// then takes a few pages of the heap instead of a mapping of its own.
std::size_t BufferNeeded(DosFile::Kind kind, int64_t size) {
  if (kind == DosFile::Kind::TextOutput || size >= static_cast<int64_t>(FileBufferSize)) return FileBufferSize;
  return std::max(static_cast<std::size_t>(size < 0 ? 0 : size), SmallestFileBuffer);
}

// A spare that is big enough, or a new buffer of the size needed.
void TakeBuffer(DosFile& file, std::size_t needed) {
  for (std::size_t i = 0; i < spareCount; ++i) {
    if (spareBuffers[i].size < needed) continue;
    file.buffer = std::move(spareBuffers[i].bytes);
    file.bufferSize = spareBuffers[i].size;
    --spareCount;
    if (i != spareCount) spareBuffers[i] = std::move(spareBuffers[spareCount]);
    return;
  }
  file.buffer = std::make_unique_for_overwrite<char[]>(needed);
  file.bufferSize = needed;
}

void GiveBack(std::unique_ptr<char[]> buffer, std::size_t size) {
  if (buffer && spareCount < SpareBufferCount) spareBuffers[spareCount++] = {std::move(buffer), size};
}

// Closes the handle and forgets where it stood. The buffer and the host
// path stay, for a reopen of the same file.
void DropHandle(DosFile& file) {
  if (file.handle >= 0) close(file.handle);
  file.handle = -1;
  file.kind = DosFile::Kind::Closed;
  file.bufferPos = file.bufferEnd = 0;
  file.handlePos = 0;
  file.knownSize = 0;
  file.writtenBehind = 0;
  file.sawCtrlZ = false;
  file.canWrite = false;
}

void CloseHandle(DosFile& file) {
  DropHandle(file);
  GiveBack(std::move(file.buffer), file.bufferSize);
  file.bufferSize = 0;
  file.hostPath.clear();
  file.streamed = false;
}

// The hints of StreamFile that belong to the handle.
void AdviseStreaming(const DosFile& file) {
#ifdef POSIX_FADV_SEQUENTIAL
  if (file.streamed && file.kind != DosFile::Kind::TextOutput) {
    (void)posix_fadvise(file.handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
}

// How an open meets what stands at the name.
enum class Creation : uint8_t {
  Existing,          // the file must be there
  CreateOrTruncate,  // truncated when there, created exclusively when not
  Fresh,             // whatever is there is removed; always a new file
};

// Gives the file variable its open handle, once the handle is known to be
// a regular file: the look before the open keeps the program from opening
// a device at all (opening one can act on it), the look after it catches a
// name that changed in between.
int TakeHandle(DosFile& file, FileOp op, int fd, const std::string& host, bool wantWrite, DosFile::Kind kind) {
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    const int error = MapErrno(errno, op);
    close(fd);
    return error;
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    return DosAccessDenied;
  }
  // Opened without blocking so a FIFO could not hold the open. The flag
  // stays: Linux reads and writes a regular file the same with it or
  // without it (only a kernel pseudo-file that would keep a reader waiting
  // answers at once instead, and that read fails as a read error).
  file.knownSize = opened.st_size;
  file.handle = fd;
  file.hostPath = host;
  file.kind = kind;
  file.canWrite = wantWrite;
  // A reopen keeps its buffer unless the file now needs a bigger one.
  const std::size_t needed = BufferNeeded(kind, opened.st_size);
  if (!file.buffer || file.bufferSize < needed) {
    GiveBack(std::move(file.buffer), file.bufferSize);
    TakeBuffer(file, needed);
  }
  file.bufferPos = file.bufferEnd = 0;
  file.handlePos = 0;
  file.writtenBehind = 0;
  file.sawCtrlZ = false;
  AdviseStreaming(file);
  return DosOk;
}

}  // namespace

// A streamed new file's finished part goes to the disk now, while the rest
// is made, instead of all of it at the commit. Only started, never waited
// for here; a host without the call writes it all at the commit as before.
void WriteBehind(DosFile& file) {
  if (!file.streamed || file.handlePos - file.writtenBehind < WriteBehindBytes) return;
#ifdef SYNC_FILE_RANGE_WRITE
  (void)sync_file_range(file.handle, file.writtenBehind, file.handlePos - file.writtenBehind, SYNC_FILE_RANGE_WRITE);
#endif
  file.writtenBehind = file.handlePos;
}

int FlushOutput(DosFile& file) {
  if (file.kind != DosFile::Kind::TextOutput || file.bufferEnd == 0) return DosOk;
  const int error = WriteAll(file.handle, file.buffer.get(), file.bufferEnd);
  if (error == DosOk) {
    file.handlePos += static_cast<int64_t>(file.bufferEnd);
    file.knownSize = std::max(file.knownSize, file.handlePos);
    WriteBehind(file);
  }
  file.bufferEnd = 0;
  return error;
}

// Refills the read-ahead buffer when it is used up; false at the end of
// the file.
int Fill(DosFile& file, bool& gotData) {
  gotData = file.bufferPos < file.bufferEnd;
  if (gotData) return DosOk;
  if (int error = Fault(FileOp::Read, file.name)) return error;
  ssize_t n;
  do {
    n = read(file.handle, file.buffer.get(), file.bufferSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return MapErrno(errno, FileOp::Read);
  file.bufferPos = 0;
  file.bufferEnd = static_cast<std::size_t>(n);
  file.handlePos += n;
  gotData = n > 0;
  return DosOk;
}

int OpenFd(const std::string& host, int flags) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int WriteAll(int fd, const char* data, std::size_t size) {
  const int err = WriteWholeBuffer(fd, data, size);
  return err == 0 ? DosOk : MapErrno(err, FileOp::Write);
}

namespace {

// Opens the file's name on the host. DOS, not the host, decides what is
// read-only: a file without its owner-write bit refuses write access even
// to root.
int OpenHostAt(DosFile& file, FileOp op, int access, Creation creation, bool wantWrite, DosFile::Kind kind) {
  // A file that is open is reopened at the host path it has: its name is
  // not walked again, directory by directory.
  const bool reopen = file.kind != DosFile::Kind::Closed && !file.hostPath.empty();
  if (file.kind != DosFile::Kind::Closed) DropHandle(file);
  if (int error = Fault(op, file.name)) return error;
  std::string host;
  bool exists = false;
  EndLook look;
  if (reopen) {
    ForgetHandedLook();
    host = file.hostPath;
  } else if (creation == Creation::Existing && TakeHandedLook(file.name, host, look)) {
    // Only an open that needs the file there takes the look: should the
    // file go in between, the open fails as a fresh look would have it
    // fail. One that would create the file looks again (the walk forgets
    // the handed look), so a file gone since is made anew rather than
    // reported missing.
    exists = true;
  } else if (int error = Resolve(file.name, host, exists, look)) {
    return error;
  }
  struct stat entry = look.entry;
  bool present = look.looked;
  if (!present && !look.nothingThere) {
    present = lstat(host.c_str(), &entry) == 0;
    if (!present && errno != ENOENT && errno != ENOTDIR) return LookFailed(host, errno);
  }
  const bool link = present && S_ISLNK(entry.st_mode);
  if (link && file.refuseLinks) return DosAccessDenied;
  // The look at the entry is the look at the file unless the entry is a
  // link; only then is the file itself looked at.
  struct stat st = look.looked ? look.target : entry;
  if (reopen) {
    exists = present;
    if (link) {
      if (int error = LookAt(host, st, exists)) return error;
    }
  }

  int flags = access;
  if (creation == Creation::Fresh && present) {
    // The program's own name: what stands there is nobody's file to keep,
    // except what DOS would refuse to overwrite.
    if (S_ISDIR(entry.st_mode) || (S_ISREG(entry.st_mode) && ReadOnly(entry))) return DosAccessDenied;
    if (unlink(host.c_str()) != 0 && errno != ENOENT) return MapErrno(errno, op);
    exists = false;
  } else if (exists) {
    if (!look.looked && (!present || link) && stat(host.c_str(), &st) != 0) return MapErrno(errno, op);
    if (!S_ISREG(st.st_mode)) return DosAccessDenied;
    if (wantWrite && ReadOnly(st)) return DosAccessDenied;
    if (creation == Creation::CreateOrTruncate) flags |= O_TRUNC;
  } else if (link) {
    // A link whose target is missing: not found for a reader; for a writer
    // refused, since creating through it would make a file where the link
    // points, not where the name is.
    return creation == Creation::Existing ? DosFileNotFound : DosAccessDenied;
  } else if (creation == Creation::Existing) {
    return DosFileNotFound;
  }
  if (!exists) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (file.refuseLinks) flags |= O_NOFOLLOW;
  const int fd = OpenFd(host, flags);
  if (fd < 0) {
    // A link that appeared at the name after the look above.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return DosAccessDenied;
    return MapErrno(errno, op);
  }
  return TakeHandle(file, op, fd, host, wantWrite, kind);
}

// A failed open leaves the file variable closed, holding nothing.
int OpenHost(DosFile& file, FileOp op, int access, Creation creation, bool wantWrite, DosFile::Kind kind) {
  const int error = OpenHostAt(file, op, access, creation, wantWrite, kind);
  if (error != DosOk) CloseHandle(file);
  return error;
}

}  // namespace
}  // namespace dosfiles

using namespace dosfiles;

void AssignFile(DosFile& file, std::string_view dosName) {
  CloseHandle(file);
  file.name = std::string(dosName);
}

void StreamFile(DosFile& file) {
  file.streamed = true;
  if (file.kind != DosFile::Kind::Closed) AdviseStreaming(file);
}

int ResetText(DosFile& file) {
  return OpenHost(file, FileOp::Open, O_RDONLY, Creation::Existing, false, DosFile::Kind::TextInput);
}

int RewriteText(DosFile& file) {
  return OpenHost(file, FileOp::Create, O_WRONLY, Creation::CreateOrTruncate, true, DosFile::Kind::TextOutput);
}

int RewriteOwnText(DosFile& file) {
  return OpenHost(file, FileOp::Create, O_WRONLY, Creation::Fresh, true, DosFile::Kind::TextOutput);
}

int AppendText(DosFile& file) {
  int error = OpenHost(file, FileOp::Open, O_WRONLY | O_APPEND, Creation::Existing, true, DosFile::Kind::TextOutput);
  if (error != DosOk) return error;
  // Appending starts at a Ctrl-Z that ends the old text, as DOS's Append
  // does, so the new lines are not hidden behind it.
  const off_t size = lseek(file.handle, 0, SEEK_END);
  if (size > 0) {
    char last = 0;
    if (pread(file.handle, &last, 1, size - 1) == 1 && last == CtrlZ) {
      if (ftruncate(file.handle, size - 1) != 0) {
        error = MapErrno(errno, FileOp::Write);
        CloseHandle(file);
        return error;
      }
    }
  }
  const off_t end = lseek(file.handle, 0, SEEK_END);
  if (end < 0) {
    error = MapErrno(errno, FileOp::Read);
    CloseHandle(file);
    return error;
  }
  file.handlePos = file.knownSize = end;
  return DosOk;
}

int ResetRecords(DosFile& file, uint16_t recordSize, uint8_t openMode) {
  const uint8_t access = openMode & 0x07;
  const bool wantWrite = access == OpenWriteOnly || access == OpenReadWrite;
  const int flags = access == OpenWriteOnly ? O_WRONLY : (access == OpenReadWrite ? O_RDWR : O_RDONLY);
  const int error = OpenHost(file, FileOp::Open, flags, Creation::Existing, wantWrite, DosFile::Kind::Records);
  if (error == DosOk) file.recordSize = recordSize == 0 ? 1 : recordSize;
  return error;
}

int RewriteRecords(DosFile& file, uint16_t recordSize) {
  const int error = OpenHost(file, FileOp::Create, O_RDWR, Creation::CreateOrTruncate, true, DosFile::Kind::Records);
  if (error == DosOk) file.recordSize = recordSize == 0 ? 1 : recordSize;
  return error;
}

int RewriteOwnRecords(DosFile& file, uint16_t recordSize) {
  const int error = OpenHost(file, FileOp::Create, O_RDWR, Creation::Fresh, true, DosFile::Kind::Records);
  if (error == DosOk) file.recordSize = recordSize == 0 ? 1 : recordSize;
  return error;
}

int TextEof(DosFile& file, bool& atEnd) {
  atEnd = true;
  if (file.kind != DosFile::Kind::TextInput) return DosFileNotOpenForInput;
  if (file.sawCtrlZ) return DosOk;
  bool gotData = false;
  if (int error = Fill(file, gotData)) return error;
  if (!gotData) return DosOk;
  if (file.buffer[file.bufferPos] == CtrlZ) {
    file.sawCtrlZ = true;
    return DosOk;
  }
  atEnd = false;
  return DosOk;
}

int ReadLine(DosFile& file, ShortString& line) {
  line.Clear();
  if (file.kind != DosFile::Kind::TextInput) return DosFileNotOpenForInput;
  bool afterCr = false;
  for (;;) {
    if (file.sawCtrlZ) return DosOk;
    bool gotData = false;
    if (int error = Fill(file, gotData)) return error;
    if (!gotData) return DosOk;
    const char* const begin = file.buffer.get() + file.bufferPos;
    if (afterCr) {
      // Only an LF right after the CR belongs to the line end.
      if (*begin == '\n') ++file.bufferPos;
      return DosOk;
    }
    // The characters up to a CR or a Ctrl-Z, as many as the buffer holds,
    // in one step; past 255 characters the line is skipped up to its end.
    const char* const end = file.buffer.get() + file.bufferEnd;
    const char* stop = begin;
    while (stop != end && *stop != '\r' && *stop != CtrlZ) ++stop;
    line.Append(std::string_view(begin, static_cast<std::size_t>(stop - begin)));
    file.bufferPos += static_cast<std::size_t>(stop - begin);
    if (stop == end) continue;
    if (*stop == CtrlZ) {
      file.sawCtrlZ = true;
      return DosOk;
    }
    ++file.bufferPos;
    afterCr = true;
  }
}

int WriteText(DosFile& file, std::string_view text) {
  if (file.kind != DosFile::Kind::TextOutput) return DosFileNotOpenForOutput;
  if (int error = Fault(FileOp::Write, file.name)) return error;
  if (text.size() >= file.bufferSize) {
    // A text as large as the buffer goes to the handle as it stands, after
    // what is pending: copying it through the buffer would only cost time.
    if (int error = FlushOutput(file)) return error;
    const int error = WriteAll(file.handle, text.data(), text.size());
    if (error == DosOk) {
      file.handlePos += static_cast<int64_t>(text.size());
      file.knownSize = std::max(file.knownSize, file.handlePos);
      WriteBehind(file);
    }
    return error;
  }
  while (!text.empty()) {
    if (file.bufferEnd == file.bufferSize) {
      if (int error = FlushOutput(file)) return error;
    }
    const std::size_t n = std::min(text.size(), file.bufferSize - file.bufferEnd);
    std::memcpy(file.buffer.get() + file.bufferEnd, text.data(), n);
    file.bufferEnd += n;
    text.remove_prefix(n);
  }
  return DosOk;
}

int WriteLineEnd(DosFile& file) { return WriteText(file, "\r\n"); }

int FlushText(DosFile& file) {
  if (file.kind != DosFile::Kind::TextOutput) return DosFileNotOpenForOutput;
  if (int error = Fault(FileOp::Write, file.name)) return error;
  return FlushOutput(file);
}

int CommitFile(DosFile& file) {
  if (file.kind == DosFile::Kind::Closed) return DosFileNotOpen;
  if (int error = Fault(FileOp::Commit, file.name)) return error;
  if (int error = FlushOutput(file)) return error;
  if (fsync(file.handle) != 0 && errno != EINVAL) return MapErrno(errno, FileOp::Commit);
  return DosOk;
}

int FileSizeBytes(DosFile& file, int64_t& size) {
  size = 0;
  if (file.kind == DosFile::Kind::Closed) return DosFileNotOpen;
  if (int error = FlushOutput(file)) return error;
  size = file.knownSize;
  return DosOk;
}

int CloseFile(DosFile& file) {
  if (file.kind == DosFile::Kind::Closed) return DosFileNotOpen;
  int error = Fault(FileOp::Close, file.name);
  if (error == DosOk) error = FlushOutput(file);
  if (file.handle >= 0 && close(file.handle) != 0 && error == DosOk && errno != EINTR) {
    error = MapErrno(errno, FileOp::Close);
  }
  file.handle = -1;
  CloseHandle(file);
  return error;
}

void CloseFileOnSignal(DosFile& file) {
  if (file.kind == DosFile::Kind::Closed || file.handle < 0) return;
  if (file.kind == DosFile::Kind::TextOutput && file.bufferEnd > 0) {
    (void)WriteAll(file.handle, file.buffer.get(), file.bufferEnd);
  }
  close(file.handle);
  file.handle = -1;
  file.bufferEnd = 0;
  file.kind = DosFile::Kind::Closed;
}

}  // namespace platform
