#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_parts.h"
#include "platform/dos/host_files.h"
#include "platform/dos/strings.h"

namespace platform {
namespace dosfiles {
namespace {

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

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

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

// The host path and error of the last look at the host that failed for a
// reason other than a missing name, for the sysop's description of it.
struct LookFailure {
  std::string path;
  int err = 0;
};
LookFailure lookFailure;

}  // namespace

bool TakeHandedLook(std::string_view dosName, std::string& hostPath, EndLook& look) {
  const bool same = handedLook.held && handedLook.dosName == dosName;
  handedLook.held = false;
  if (!same) return false;
  hostPath = std::move(handedLook.hostPath);
  look = handedLook.look;
  return true;
}

void ForgetHandedLook() { handedLook.held = false; }

int Fault(FileOp op, std::string_view name) { return faultHook != nullptr ? faultHook(op, name) : DosOk; }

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
  // A directory that is there but cannot be looked at is no missing one:
  // each name that fails on it says so, with the host's reason.
  if (!there && errno != ENOENT && errno != ENOTDIR) return;
  Diagnose({"drive ", letter, ": is TACKON_DRIVE_", letter, "=", root,
            there ? ", which is not a directory" : ", which does not exist", ", so paths on ", letter,
            ": are not found"});
}

}  // namespace

int LookFailed(const std::string& hostPath, int err) {
  // The host had no memory left to look with (a directory's buffer): the
  // program is out of memory as when its heap runs out, and ends the same
  // way, through the handler the program installed.
  if (err == ENOMEM) {
    if (const std::new_handler outOfMemory = std::get_new_handler()) outOfMemory();
  }
  lookFailure = {hostPath, err};
  return MapErrno(err, FileOp::Read);
}

int LookAt(const std::string& hostPath, struct stat& st, bool& there) {
  there = stat(hostPath.c_str(), &st) == 0;
  if (there || errno == ENOENT || errno == ENOTDIR) return DosOk;
  return LookFailed(hostPath, errno);
}

int Resolve(std::string_view dosName, std::string& hostPath, bool& exists, EndLook& look, std::string* stoppedAt) {
  handedLook.held = false;
  lookFailure = {};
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
      if (last) {
        if (int error = LookAt(current, st, exists)) return error;
      }
      continue;
    }
    std::string candidate = Join(current, parts[i]);
    struct stat st {};
    // The whole name as written was just seen to hold nothing.
    const bool seenMissing = last && candidate == missing;
    bool found = false;
    if (!seenMissing) {
      if (int error = LookAt(candidate, st, found)) return error;
    }
    if (!found && parts[i] != "." && parts[i] != "..") {
      std::string other;
      // A directory that cannot be read is not an empty one: the name
      // may well be in it.
      if (const int err = FindCaselessEntry(current, parts[i], other)) return LookFailed(current, err);
      if (!other.empty()) {
        candidate = Join(current, other);
        if (int error = LookAt(candidate, st, found)) return error;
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
    return LookAt(hostPath, st, exists);
  }
  hostPath = current;
  return DosOk;
}

namespace {

// The walk of a DOS name and what stands at its end, links followed: the
// walk's own look where it made one, a look of its own where it did not.
int ResolveAndLook(std::string_view dosName, std::string& host, bool& exists, struct stat& st) {
  EndLook look;
  if (int error = Resolve(dosName, host, exists, look)) return error;
  st = look.target;
  if (exists && !look.looked) return LookAt(host, st, exists);
  return DosOk;
}

}  // namespace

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
  struct stat st {};
  if (int error = ResolveAndLook(parent, host, exists, st)) return error;
  if (!exists || !S_ISDIR(st.st_mode)) return DosPathNotFound;
  dir = std::move(host);
  return DosOk;
}

namespace {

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
}  // namespace dosfiles

using namespace dosfiles;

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
    if (lookFailure.err != 0) {
      return "host path unknown: " + FromRoot(lookFailure.path) + " cannot be looked at (" +
             std::strerror(lookFailure.err) + ")" + drive;
    }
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
  } else if (stat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) what = std::string(", which cannot be looked at: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    what = ", which is " + std::string(KindOfEntry(st));
  }
  return "host path " + FromRoot(host) + what + drive;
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
  const int error = Resolve(dosName, host, exists, look);
  // A look that failed is no answer: the open that follows the question
  // meets the failure and reports it, instead of the name being taken for
  // one that is not there.
  if (error != DosOk) return lookFailure.err != 0;
  if (!exists) return false;
  struct stat st = look.target;
  if (!look.looked && stat(host.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  const bool there = !S_ISDIR(st.st_mode);
  if (look.looked) handedLook = {true, std::string(dosName), host, look};
  return there;
}

int FindFile(std::string_view dosName, SearchResult& result) {
  result = {};
  if (int error = Fault(FileOp::Search, dosName)) return error;
  std::string host;
  bool exists = false;
  struct stat st {};
  if (int error = ResolveAndLook(dosName, host, exists, st)) return error;
  if (!exists || !S_ISREG(st.st_mode)) return DosNoMoreFiles;
  result.name = BaseOf(host);
  result.size = st.st_size;
  return DosOk;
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

}  // namespace platform
