#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_parts.h"
#include "platform/dos/host_files.h"
#include "platform/dos/host_io.h"
#include "platform/pc/clock.h"
#include "platform/pc/wait.h"

namespace platform {

using namespace dosfiles;

namespace {

// How long a run waits between looks at a name another run holds locked.
constexpr int64_t LockRetryMicros = 20000;
bool unnamedTemporaryFiles = true;

// An open interrupted by a signal (a network file system's may be) made
// nothing and is made again.
int OpenAgainOnSignal(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
//
// Beside ReplaceHostFile (host_files.cpp), which refuses instead: the two
// replace different files for different readers. This one replaces what
// the DOS program itself rewrites, its text file and its door record,
// which it would rewrite on DOS whoever made them; refusing here would make
// the door fail where the program it stands for succeeds, and the mode
// kept still lets the board read the result. ReplaceHostFile writes the
// board's own files (its drop files, the node files it keeps) from a tool
// the sysop runs beside it, often as another user: a file handed to that
// user would leave the board unable to write it back on its next call, so
// there the file is left as it was and the tool says why.
int ApplyKeep(int fd, const Keep& keep) {
  if (keep.target) {
    struct stat now {};
    if (fstat(fd, &now) != 0) return MapErrno(errno, FileOp::Read);
    if (now.st_uid != keep.owner || now.st_gid != keep.group) {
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
    fd = OpenAgainOnSignal(DirectoryOf(targetHost).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // File systems without unnamed files say so in one of these ways.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return MapErrno(errno, FileOp::Create);
  }
  if (fd < 0) {
    fd = OpenAgainOnSignal(stray.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return MapErrno(errno, FileOp::Create);
    named = true;
  }
  int error = FillCopy(tempFd, fd, keep);
  if (error == DosOk && !named) {
    error = LinkUnnamed(fd, stray);
    named = error == DosOk;
  }
  // An interrupted close has released the descriptor all the same, and
  // the copy was flushed before it.
  if (close(fd) != 0 && error == DosOk && errno != EINTR) error = MapErrno(errno, FileOp::Close);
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

  // What the target is, and what it has to keep, must be known: a look
  // that fails is no "nothing there", or the new file would go in without
  // the old one's mode and owner, or through a link it may not.
  struct stat entry = look.entry;
  bool present = look.looked;
  if (!present) {
    present = lstat(targetHost.c_str(), &entry) == 0;
    if (!present && errno != ENOENT) return LookFailed(targetHost, errno);
  }
  const bool linked = present && S_ISLNK(entry.st_mode);
  if (linked) {
    if (link == TargetLink::Refuse) return DosAccessDenied;
    if (int error = FollowLink(targetHost, targetHost)) return error;
  }
  Keep keep;
  struct stat st = look.target;
  bool targetThere = look.looked && !linked;
  if (!targetThere) {
    if (int error = LookAt(targetHost, st, targetThere)) return error;
  }
  if (targetThere) {
    if (!S_ISREG(st.st_mode)) return DosAccessDenied;
    keep = {true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  }

  const int tempFd = OpenAgainOnSignal(tempHost.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (tempFd < 0) return MapErrno(errno, FileOp::Open);
  // With no target to take them from, the temporary file's bits stay.
  if (!keep.target) {
    if (fstat(tempFd, &st) != 0) {
      const int error = MapErrno(errno, FileOp::Read);
      close(tempFd);
      return error;
    }
    keep.mode = st.st_mode & 07777;
  }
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
  if (error == DosOk) {
    // The new name is in place and cannot be taken back; a directory that
    // will not commit leaves it to reach the disk in the host's own time,
    // which the sysop hears of.
    const std::string dir = DirectoryOf(targetHost);
    if (const int err = CommitDirectory(dir.c_str())) {
      Diagnose({dir, ": cannot commit the directory (", std::strerror(err), "); the new content of ", targetHost,
                " is in place but may not last a power cut"});
    }
  }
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
  const int fd = OpenAgainOnSignal(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void UseUnnamedTemporaryFiles(bool use) { unnamedTemporaryFiles = use; }

}  // namespace platform
