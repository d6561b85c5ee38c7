#include "platform/dos/dos_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/host_files.h"
#include "platform/dos/strings.h"
#include "platform/pc/clock.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// Big enough that a streamed copy costs about what cat's own buffer costs;
// small enough that a run stays far below its memory budget.
constexpr std::size_t FileBufferSize = std::size_t{128} * 1024;
// How much of a streamed new file is written before the host is asked to
// start putting it on the disk: large enough that the disk gets long runs,
// small enough that the disk is kept busy while the rest is made (512 KiB
// to 32 MiB measured alike on a shared virtual disk; none at all was
// slower).
constexpr int64_t WriteBehindBytes = int64_t{2} * 1024 * 1024;
constexpr char CtrlZ = 0x1A;
// How long a run waits between looks at a name another run holds locked.
constexpr int64_t LockRetryMicros = 20000;

FileFaultHook faultHook = nullptr;
DriveRoots driveRoots;

// The drive a name starts with ("C:..."), as an index from A; none when
// the name has no drive.
std::optional<std::size_t> DriveOf(std::string_view dosName) {
  if (dosName.size() < 2 || dosName[1] != ':') return std::nullopt;
  const char letter = UpCase(dosName[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return static_cast<std::size_t>(letter - 'A');
}
// Drives whose trouble (not mapped, no such directory) the sysop has been
// told of since the drives were last set.
std::array<bool, DriveCount> driveNoted{};
bool unnamedTemporaryFiles = true;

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

int Fault(FileOp op, std::string_view name) { return faultHook != nullptr ? faultHook(op, name) : DosOk; }

// Host errors as DOS reports them. Where the host error says nothing DOS
// has a number for, the operation decides: a failed write is error 101, a
// failed read 100, anything else access denied.
int MapErrno(int err, FileOp op) {
  switch (err) {
    case ENOENT: return DosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosPathNotFound;
    case EMFILE:
    case ENFILE: return DosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY: return DosAccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return DosDiskWriteError;
    case EBADF: return DosInvalidHandle;
    default: break;
  }
  switch (op) {
    case FileOp::Write:
    case FileOp::Commit:
    case FileOp::Close: return DosDiskWriteError;
    case FileOp::Read: return DosDiskReadError;
    default: return DosAccessDenied;
  }
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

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

// True when the parts, joined to start as written, name something that
// exists: every directory on the way then exists with exactly that name,
// so the walk of ResolveDosPath would take the same path. Names with "."
// or ".." parts, and a link at the end that leads nowhere, are left to the
// walk. Where nothing stands at the joined path, missing gets it, so the
// walk need not look there again.
bool ExactPathExists(const std::string& start, const std::vector<std::string_view>& parts, std::string& host,
                     EndLook& look, std::string& missing) {
  if (parts.empty()) return false;
  std::string path = start;
  for (const std::string_view part : parts) {
    if (part == "." || part == "..") return false;
    path = Join(path, part);
  }
  if (lstat(path.c_str(), &look.entry) != 0) {
    if (errno == ENOENT) missing = std::move(path);
    return false;
  }
  look.link = S_ISLNK(look.entry.st_mode);
  look.target = look.entry;
  if (look.link && stat(path.c_str(), &look.target) != 0) return false;
  look.looked = true;
  host = std::move(path);
  return true;
}

// Where a directory on the way is missing, stoppedAt (when asked for) gets
// the host path of that directory: see the walk below.
int Resolve(std::string_view dosName, std::string& hostPath, bool& exists, EndLook& look,
            std::string* stoppedAt = nullptr);

// What FileExists saw at a name where something stands. A program asks
// whether a file is there and then opens it: that open takes this look
// instead of looking at the name again. Any other lookup of a name forgets
// it, so it never outlives the question it answered.
struct HandedLook {
  bool held = false;
  std::string dosName;
  std::string hostPath;
  EndLook look;
};
HandedLook handedLook;

bool TakeHandedLook(std::string_view dosName, std::string& hostPath, EndLook& look) {
  const bool same = handedLook.held && handedLook.dosName == dosName;
  handedLook.held = false;
  if (!same) return false;
  hostPath = std::move(handedLook.hostPath);
  look = handedLook.look;
  return true;
}

// Writes all of data, across partial writes and interruptions.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno, FileOp::Write);
    }
    if (n == 0) return DosDiskWriteError;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return DosOk;
}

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

int OpenFd(const std::string& host, int flags) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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
    handedLook.held = false;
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
  const bool present = look.looked || (!look.nothingThere && lstat(host.c_str(), &entry) == 0);
  const bool link = present && S_ISLNK(entry.st_mode);
  if (link && file.refuseLinks) return DosAccessDenied;
  // The look at the entry is the look at the file unless the entry is a
  // link; only then is the file itself looked at.
  struct stat st = look.looked ? look.target : entry;
  if (reopen) exists = present && (!link || stat(host.c_str(), &st) == 0);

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

std::string_view DosErrorText(int error) {
  switch (error) {
    case DosFileNotFound: return "File not found";
    case DosPathNotFound: return "Path not found";
    case DosTooManyOpenFiles: return "Too many open files";
    case DosAccessDenied: return "File access denied";
    case DosInvalidHandle: return "Invalid file handle";
    case DosNoMoreFiles: return "No more files";
    case DosDiskReadError: return "Disk read error";
    case DosDiskWriteError: return "Disk write error";
    case DosFileNotOpen: return "File not open";
    case DosFileNotOpenForInput: return "File not open for input";
    case DosFileNotOpenForOutput: return "File not open for output";
    default: return "Unknown error";
  }
}

void SetDriveRoots(const DriveRoots& roots) {
  driveRoots = roots;
  handedLook.held = false;
  driveNoted.fill(false);
}

int ResolveDosPath(std::string_view dosName, std::string& hostPath, bool& exists) {
  EndLook look;
  return Resolve(dosName, hostPath, exists, look);
}

namespace {

// The first use of a drive that cannot hold a file (no mapping, or a
// mapping to a directory that is not there) is worth one line to the
// sysop: every name on that drive fails the same way after it.
void NoteDrive(std::size_t drive) {
  if (driveNoted[drive]) return;
  driveNoted[drive] = true;
  const char letter[] = {static_cast<char>('A' + drive), '\0'};
  const std::string& root = driveRoots[drive];
  if (root.empty()) {
    Diagnose({"drive ", letter, ": is not mapped: TACKON_DRIVE_", letter, " is not set, so paths on ", letter,
              ": are not found"});
    return;
  }
  struct stat st {};
  const bool there = stat(root.c_str(), &st) == 0;
  if (there && S_ISDIR(st.st_mode)) return;
  Diagnose({"drive ", letter, ": is TACKON_DRIVE_", letter, "=", root,
            there ? ", which is not a directory" : ", which does not exist", ", so paths on ", letter,
            ": are not found"});
}

// The walk of a DOS name to its host path. Where a directory on the way is
// missing (DosPathNotFound), stoppedAt, when asked for, gets the host path
// of that directory and hostPath the whole name as far as it can be told.
int Resolve(std::string_view dosName, std::string& hostPath, bool& exists, EndLook& look, std::string* stoppedAt) {
  handedLook.held = false;
  exists = false;
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string current;
  std::string_view rest = name;
  bool onDrive = false;
  std::size_t drive = 0;
  if (const auto named = DriveOf(name)) {
    drive = *named;
    const std::string& root = driveRoots[drive];
    // An unmapped drive is a drive DOS does not have.
    if (root.empty()) {
      NoteDrive(drive);
      return DosPathNotFound;
    }
    current = root;
    rest = std::string_view{name}.substr(2);
    onDrive = true;
  } else if (!name.empty() && name[0] == '/') {
    current.assign(1, '/');
  }
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // Most names are written as they stand on the host: then one look at the
  // whole path finds what the walk below would, with a look per directory.
  std::string missing;
  if (ExactPathExists(current, parts, hostPath, look, missing)) {
    // Found beneath the drive's directory: that directory is there, and
    // there is nothing to tell of the drive.
    if (onDrive) driveNoted[drive] = true;
    exists = true;
    return DosOk;
  }
  if (onDrive) NoteDrive(drive);
  // On a drive, "." and ".." are DOS's: ".." goes back to the directory the
  // walk came from and stays at the drive's root, so a name such as
  // C:\..\.. cannot reach outside the directory that stands for C:.
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (onDrive && (parts[i] == "." || parts[i] == "..")) {
      if (parts[i] == ".." && !walked.empty()) {
        current = std::move(walked.back());
        walked.pop_back();
      }
      struct stat st {};
      if (last) exists = stat(current.c_str(), &st) == 0;
      continue;
    }
    std::string candidate = Join(current, parts[i]);
    struct stat st {};
    // The whole name as written was just seen to hold nothing.
    const bool seenMissing = last && candidate == missing;
    bool found = !seenMissing && stat(candidate.c_str(), &st) == 0;
    if (!found && parts[i] != "." && parts[i] != "..") {
      const std::string other = FindCaselessEntry(current, parts[i]);
      if (!other.empty()) {
        candidate = Join(current, other);
        found = stat(candidate.c_str(), &st) == 0;
      } else if (seenMissing) {
        look.nothingThere = true;
      }
    }
    if (!last && (!found || !S_ISDIR(st.st_mode))) {
      if (stoppedAt != nullptr) {
        *stoppedAt = candidate;
        hostPath = std::move(candidate);
        for (std::size_t j = i + 1; j < parts.size(); ++j) hostPath = Join(hostPath, parts[j]);
      }
      return DosPathNotFound;
    }
    if (onDrive) walked.push_back(current);
    current = std::move(candidate);
    exists = found;
  }
  if (parts.empty() || (onDrive && current.empty())) {
    hostPath = current.empty() ? "." : current;
    struct stat st {};
    exists = stat(hostPath.c_str(), &st) == 0;
    return DosOk;
  }
  hostPath = current;
  return DosOk;
}

// A host path as the sysop can find it from anywhere: from the root.
std::string FromRoot(const std::string& hostPath) {
  if (!hostPath.empty() && hostPath[0] == '/') return hostPath;
  std::array<char, PATH_MAX> cwd{};
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return hostPath;
  return hostPath == "." ? std::string(cwd.data()) : Join(cwd.data(), hostPath);
}

std::string_view KindOfEntry(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "something other than a file";
}

}  // namespace

std::string DescribeDosPath(std::string_view dosName) {
  std::string drive;  // "(drive C: is /srv/bbs, from TACKON_DRIVE_C)", for a name on a drive
  if (const auto index = DriveOf(dosName)) {
    const std::string letter(1, static_cast<char>('A' + *index));
    const std::string& root = driveRoots[*index];
    if (root.empty())
      return "no host path: drive " + letter + ": is not mapped (TACKON_DRIVE_" + letter + " is not set)";
    drive = " (drive " + letter + ": is " + FromRoot(root) + ", from TACKON_DRIVE_" + letter + ")";
  }
  std::string host, stoppedAt;
  bool exists = false;
  EndLook look;
  if (Resolve(dosName, host, exists, look, &stoppedAt) != DosOk) {
    struct stat st {};
    const bool there = stat(stoppedAt.c_str(), &st) == 0;
    return "host path " + FromRoot(host) + ", but " + FromRoot(stoppedAt) +
           (there ? " is " + std::string(KindOfEntry(st)) + ", not a directory" : " does not exist") + drive;
  }
  std::string what;
  struct stat st {};
  const std::string folder = DirectoryOf(host);
  if (!exists && stat(folder.c_str(), &st) != 0) {
    // (The drive's own directory, most often.)
    what = ", but " + FromRoot(folder) + " does not exist";
  } else if (!exists) {
    what = ", which does not exist";
  } else if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    what = ", which is " + std::string(KindOfEntry(st));
  }
  return "host path " + FromRoot(host) + what + drive;
}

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
  file.handlePos = file.knownSize = end < 0 ? 0 : end;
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
  while (copied < wanted) {
    const ssize_t n = copy_file_range(from.handle, nullptr, to.handle, nullptr, wanted - copied, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // File systems that cannot copy between these two files say so in
      // one of these ways; what has moved stays moved.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
      return MapErrno(errno, FileOp::Write);
    }
    if (n == 0) break;
    copied += static_cast<std::size_t>(n);
  }
  // A record cut short (the file ended inside it) is not this call's to
  // move: it is taken back, so that a read meets it as it would have.
  const std::size_t partial = copied % from.recordSize;
  if (partial != 0) {
    const auto whole = static_cast<int64_t>(copied - partial);
    if (lseek(from.handle, from.handlePos + whole, SEEK_SET) < 0 || ftruncate(to.handle, to.handlePos + whole) != 0 ||
        lseek(to.handle, to.handlePos + whole, SEEK_SET) < 0) {
      return MapErrno(errno, FileOp::Write);
    }
    copied -= partial;
  }
  from.handlePos += static_cast<int64_t>(copied);
  to.handlePos += static_cast<int64_t>(copied);
  to.knownSize = std::max(to.knownSize, to.handlePos);
  WriteBehind(to);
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

int EraseFile(std::string_view dosName) {
  if (int error = Fault(FileOp::Erase, dosName)) return error;
  std::string host;
  bool exists = false;
  if (int error = ResolveDosPath(dosName, host, exists)) return error;
  if (!exists) return DosFileNotFound;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return MapErrno(errno, FileOp::Erase);
  if (S_ISDIR(st.st_mode) || ReadOnly(st)) return DosAccessDenied;
  if (unlink(host.c_str()) != 0) return MapErrno(errno, FileOp::Erase);
  return DosOk;
}

int RenameFile(std::string_view oldName, std::string_view newName) {
  if (int error = Fault(FileOp::Rename, oldName)) return error;
  std::string oldHost, newHost;
  bool oldExists = false, newExists = false;
  if (int error = ResolveDosPath(oldName, oldHost, oldExists)) return error;
  if (!oldExists) return DosFileNotFound;
  if (int error = ResolveDosPath(newName, newHost, newExists)) return error;
  if (newExists) return DosAccessDenied;
  if (rename(oldHost.c_str(), newHost.c_str()) != 0) {
    // DOS error 17: not the same device.
    if (errno == EXDEV) return 17;
    return MapErrno(errno, FileOp::Rename);
  }
  return DosOk;
}

bool FileExists(std::string_view dosName) {
  std::string host;
  bool exists = false;
  EndLook look;
  if (Resolve(dosName, host, exists, look) != DosOk || !exists) return false;
  struct stat st = look.target;
  const bool there = (look.looked || stat(host.c_str(), &st) == 0) && !S_ISDIR(st.st_mode);
  if (look.looked) handedLook = {true, std::string(dosName), host, look};
  return there;
}

int FindFile(std::string_view dosName, SearchResult& result) {
  result = {};
  if (int error = Fault(FileOp::Search, dosName)) return error;
  std::string host;
  bool exists = false;
  EndLook look;
  if (int error = Resolve(dosName, host, exists, look)) return error;
  struct stat st = look.target;
  if (!exists || (!look.looked && stat(host.c_str(), &st) != 0) || !S_ISREG(st.st_mode)) return DosNoMoreFiles;
  result.name = BaseOf(host);
  result.size = st.st_size;
  return DosOk;
}

namespace {

// The host directory that holds what a name leads to, and the name's last
// component (as it stands there, or as written: the two differ only in
// letter case). Where that component is an ordinary name, only the way to
// the directory is walked: which entry of it the name meets, or whether
// there is one, does not change the directory, so the directory is not
// searched for it. A missing directory on the way, or one that is none,
// fails as the walk of the whole name would, with DosPathNotFound.
int DirectoryHolding(std::string_view dosName, std::string& dir, std::string& base) {
  std::size_t start = dosName.find_last_of("\\/");
  start = start == std::string_view::npos ? 0 : start + 1;
  // C:NAME stands at the drive's root.
  if (start == 0 && DriveOf(dosName)) start = 2;
  const std::string_view last = dosName.substr(start);
  if (last.empty() || last == "." || last == "..") {
    std::string host;
    bool exists = false;
    if (int error = ResolveDosPath(dosName, host, exists)) return error;
    dir = DirectoryOf(host);
    base = BaseOf(host);
    return DosOk;
  }
  base = std::string(last);
  const std::string_view parent = dosName.substr(0, start);
  if (parent.empty()) {
    dir.assign(1, '.');
    return DosOk;
  }
  std::string host;
  bool exists = false;
  EndLook look;
  if (int error = Resolve(parent, host, exists, look)) return error;
  struct stat st = look.target;
  if (!exists || (!look.looked && stat(host.c_str(), &st) != 0) || !S_ISDIR(st.st_mode)) return DosPathNotFound;
  dir = std::move(host);
  return DosOk;
}

// A rename is durable only once the directory that holds the name is.
void CommitDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

int CopyHandle(int from, int to) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(FileBufferSize);
  for (;;) {
    ssize_t n;
    do {
      n = read(from, buffer.get(), FileBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return MapErrno(errno, FileOp::Read);
    if (n == 0) return DosOk;
    if (int error = WriteAll(to, buffer.get(), static_cast<std::size_t>(n))) return error;
  }
}

// What the replacement takes over from the file it replaces.
struct Keep {
  bool target = false;  // there is a file to take them from
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Owner and group first: a change of owner clears the set-id bits, which
// the mode then puts back. The runner may not be allowed to give a file
// away (or to every group); then the file stays its, as DOS has no owners
// to keep.
int ApplyKeep(int fd, const Keep& keep) {
  if (keep.target) {
    struct stat now {};
    if (fstat(fd, &now) == 0 && (now.st_uid != keep.owner || now.st_gid != keep.group)) {
      if (fchown(fd, keep.owner, keep.group) != 0) (void)fchown(fd, static_cast<uid_t>(-1), keep.group);
    }
  }
  if (fchmod(fd, keep.mode) != 0) return MapErrno(errno, FileOp::Write);
  return DosOk;
}

// The one hidden name a copy beside this target may have. Fixed per
// target, so a copy left by a run killed at the wrong instant is found and
// cleared by the next replacement of the same file instead of piling up.
std::string StrayCopyName(const std::string& targetHost) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the target's name
  for (const char c : BaseOf(targetHost)) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string name = DirectoryOf(targetHost) + "/.TACKON-";
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(Hex[(hash >> shift) & 0xF]);
  return name;
}

// Gives an unnamed file (O_TMPFILE) a name. Linking by descriptor needs a
// privilege; the /proc form does not.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return DosOk;
  if (errno == ENOENT && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return DosOk;
  return MapErrno(errno, FileOp::Create);
}

int FillCopy(int tempFd, int fd, const Keep& keep) {
  if (lseek(tempFd, 0, SEEK_SET) < 0) return MapErrno(errno, FileOp::Read);
  if (int error = CopyHandle(tempFd, fd)) return error;
  if (int error = ApplyKeep(fd, keep)) return error;
  if (fsync(fd) != 0) return MapErrno(errno, FileOp::Commit);
  return DosOk;
}

// The cross-file-system case: the new content is copied beside the target
// first, so that the final step is still a rename within one directory.
// The copy has no name while it is being made: a run killed then leaves
// nothing, and the kernel takes the space back.
int ReplaceAcrossFileSystems(int tempFd, const std::string& targetHost, const Keep& keep) {
  const std::string stray = StrayCopyName(targetHost);
  if (unlink(stray.c_str()) != 0 && errno != ENOENT) return MapErrno(errno, FileOp::Create);
  int fd = -1;
  bool named = false;
  if (unnamedTemporaryFiles) {
    fd = open(DirectoryOf(targetHost).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // File systems without unnamed files say so in one of these ways.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return MapErrno(errno, FileOp::Create);
  }
  if (fd < 0) {
    fd = open(stray.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return MapErrno(errno, FileOp::Create);
    named = true;
  }
  int error = FillCopy(tempFd, fd, keep);
  if (error == DosOk && !named) {
    error = LinkUnnamed(fd, stray);
    named = error == DosOk;
  }
  if (close(fd) != 0 && error == DosOk) error = MapErrno(errno, FileOp::Close);
  if (error == DosOk && rename(stray.c_str(), targetHost.c_str()) != 0) error = MapErrno(errno, FileOp::Rename);
  if (error != DosOk && named) (void)unlink(stray.c_str());
  return error;
}

// The file a name stands for when the replacement is to go through a link
// at that name: the final target, the whole path resolved.
int FollowLink(const std::string& host, std::string& target) {
  std::array<char, PATH_MAX> resolved{};
  // A link whose target is missing would have the replacement create a
  // file where it points: refused, as a create through such a link is.
  if (realpath(host.c_str(), resolved.data()) == nullptr) {
    return errno == ENOENT ? DosAccessDenied : MapErrno(errno, FileOp::Rename);
  }
  target.assign(resolved.data());
  return DosOk;
}

// Waits for an exclusive lock on fd until the deadline on the installed
// clock. The wait never blocks inside the host call, so the machine keeps
// taking its interrupts while another run finishes.
int WaitForLock(int fd, int64_t deadline) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return MapErrno(errno, FileOp::Lock);
    const int64_t left = deadline - CurrentClock().MonotonicMicros();
    if (left <= 0) return DosAccessDenied;
    IdleWait(std::min(left, LockRetryMicros));
  }
  return DosOk;
}

}  // namespace

int ReplaceFile(std::string_view tempName, std::string_view targetName, TargetLink link) {
  if (int error = Fault(FileOp::Rename, targetName)) return error;
  std::string tempHost, targetHost;
  bool tempExists = false, targetExists = false;
  if (int error = ResolveDosPath(tempName, tempHost, tempExists)) return error;
  if (!tempExists) return DosFileNotFound;
  EndLook look;
  if (int error = Resolve(targetName, targetHost, targetExists, look)) return error;

  struct stat entry = look.entry;
  const bool linked = (look.looked || lstat(targetHost.c_str(), &entry) == 0) && S_ISLNK(entry.st_mode);
  if (linked) {
    if (link == TargetLink::Refuse) return DosAccessDenied;
    if (int error = FollowLink(targetHost, targetHost)) return error;
  }
  Keep keep;
  struct stat st = look.target;
  if ((look.looked && !linked) || stat(targetHost.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return DosAccessDenied;
    keep = {true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  }

  const int tempFd = open(tempHost.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (tempFd < 0) return MapErrno(errno, FileOp::Open);
  // With no target to take them from, the temporary file's bits stay.
  if (!keep.target && fstat(tempFd, &st) == 0) keep.mode = st.st_mode & 07777;
  // The new content must be on the disk before its name is, or a crash
  // right after the rename could leave an empty or partial text file.
  int error = ApplyKeep(tempFd, keep);
  if (error == DosOk && fsync(tempFd) != 0) error = MapErrno(errno, FileOp::Commit);
  if (error == DosOk && rename(tempHost.c_str(), targetHost.c_str()) != 0) {
    if (errno == EXDEV) {
      error = ReplaceAcrossFileSystems(tempFd, targetHost, keep);
      if (error == DosOk && unlink(tempHost.c_str()) != 0) error = MapErrno(errno, FileOp::Erase);
    } else {
      error = MapErrno(errno, FileOp::Rename);
    }
  }
  close(tempFd);
  if (error == DosOk) CommitDirectory(DirectoryOf(targetHost));
  return error;
}

int LockFile(FileLock& lock, std::string_view dosName) {
  Unlock(lock);
  if (int error = Fault(FileOp::Lock, dosName)) return error;
  const int64_t deadline = CurrentClock().MonotonicMicros() + LockWaitMicros;
  for (;;) {
    std::string host;
    bool exists = false;
    EndLook look;
    if (int error = Resolve(dosName, host, exists, look)) return error;
    struct stat entry = look.entry;
    if (!look.looked && lstat(host.c_str(), &entry) != 0) return MapErrno(errno, FileOp::Lock);
    if (!S_ISREG(entry.st_mode)) return DosAccessDenied;
    const int fd = OpenFd(host, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return errno == ELOOP ? DosAccessDenied : MapErrno(errno, FileOp::Lock);
    struct stat held {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return DosAccessDenied;
    }
    if (int error = WaitForLock(fd, deadline)) {
      close(fd);
      return error;
    }
    // The previous holder may have put a new file in this one's place while
    // we waited; then our lock is on a file that no longer has this name.
    struct stat named {};
    if (lstat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock.handle = fd;
      return DosOk;
    }
    close(fd);
  }
}

int LockDirectoryOf(FileLock& lock, std::string_view dosName) {
  Unlock(lock);
  if (int error = Fault(FileOp::Lock, dosName)) return error;
  std::string dir, base;
  if (int error = DirectoryHolding(dosName, dir, base)) return error;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return MapErrno(errno, FileOp::Lock);
  if (int error = WaitForLock(fd, CurrentClock().MonotonicMicros() + LockWaitMicros)) {
    close(fd);
    return error;
  }
  lock.handle = fd;
  return DosOk;
}

void Unlock(FileLock& lock) {
  if (lock.handle >= 0) close(lock.handle);
  lock.handle = -1;
}

bool SameEntry(std::string_view a, std::string_view b) {
  std::string dirA, dirB, baseA, baseB;
  if (DirectoryHolding(a, dirA, baseA) != DosOk || DirectoryHolding(b, dirB, baseB) != DosOk) return false;
  if (!SameLetters(baseA, baseB)) return false;
  // One host path is one directory; two paths may still lead to one.
  if (dirA == dirB) return true;
  struct stat statA {
  }, statB{};
  if (stat(dirA.c_str(), &statA) != 0 || stat(dirB.c_str(), &statB) != 0) return false;
  return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

void SetFileFaultHook(FileFaultHook hook) { faultHook = hook; }

void UseUnnamedTemporaryFiles(bool use) { unnamedTemporaryFiles = use; }

}  // namespace platform
