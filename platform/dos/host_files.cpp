#include "platform/dos/host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/host_io.h"
#include "platform/dos/strings.h"

namespace platform {
namespace {

std::string Why(const std::string& path, int err) { return path + ": " + std::strerror(err); }

DirectoryReadFault directoryReadFault = nullptr;
HostWriteFault hostWriteFault = nullptr;

// The mode a file created by an ordinary open(..., 0666) would get.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FindHostEntry(const std::string& dir, std::string_view name, std::string& error) {
  if (name.empty()) return {};
  const std::string exact = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0 || name.find('/') != std::string_view::npos) return std::string(name);
  if (errno != ENOENT) {
    error = Why(exact, errno);
    return {};
  }
  std::string found;
  if (const int err = FindCaselessEntry(dir, name, found)) error = Why(dir.empty() ? "." : dir, err);
  return found;
}

int FindCaselessEntry(const std::string& dir, std::string_view name, std::string& found) {
  found.clear();
  const std::string where = dir.empty() ? "." : dir;
  // An open interrupted by a signal (a network file system's may be) is
  // made again, as every other open of the program is.
  DIR* d;
  do {
    d = opendir(where.c_str());
  } while (d == nullptr && errno == EINTR);
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  int err = directoryReadFault != nullptr ? directoryReadFault(where) : 0;
  while (err == 0) {
    // readdir says the end and a failure alike with a null entry; only
    // errno tells them apart.
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and the program has no threads
    const dirent* entry = readdir(d);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    if (SameLetters(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(d);
  return err;
}

void SetDirectoryReadFault(DirectoryReadFault fault) { directoryReadFault = fault; }

bool ReadHostFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& error) {
  bytes.clear();
  // Non-blocking, so that a FIFO put where a file should be is refused at
  // once instead of waiting for a writer.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    error = err == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                ? path + ": is a link; refusing to read through it"
                : Why(path, err);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = Why(path, errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    close(fd);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Why(path, errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {
      error = path + ": longer than " + std::to_string(limit) + " bytes";
      close(fd);
      bytes.clear();
      return false;
    }
  }
  close(fd);
  return true;
}

bool ReplaceableHostFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = Why(path, errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    error = path + ": is a link; refusing to replace it";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    error = path + ": " + std::string(DosErrorText(DosAccessDenied)) + " (DOS error " +
            std::to_string(DosAccessDenied) + "): read-only (no owner-write bit)";
    return false;
  }
  return true;
}

void SetHostWriteFault(HostWriteFault fault) { hostWriteFault = fault; }

bool PrepareHostFile(const std::string& path, std::string_view bytes, PreparedHostFile& prepared, std::string& error) {
  prepared = PreparedHostFile{path, {}};
  if (!ReplaceableHostFile(path, error)) return false;
  struct stat old {};
  const bool exists = lstat(path.c_str(), &old) == 0;
  const std::string dir = DirectoryOf(path);
  const std::string pattern = dir + "/." + BaseOf(path) + ".XXXXXX";
  std::string temp;
  // mkstemp creates the name exclusively (O_EXCL): nothing else can be
  // standing there, and no link can redirect what we write. An interrupted
  // create made nothing; a new name is tried.
  int fd;
  do {
    temp = pattern;
    fd = mkstemp(temp.data());
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = Why(temp, errno);
    return false;
  }
  int err = WriteWholeBuffer(fd, bytes);
  if (err == 0 && hostWriteFault != nullptr) err = hostWriteFault(path);
  const mode_t mode = exists ? old.st_mode & 07777 : NewFileMode();
  if (err == 0 && fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && exists) {
    struct stat made {};
    if (fstat(fd, &made) != 0) {
      err = errno;
    } else if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Replacing it would hand the board's file to another owner. (The
      // DOS layer's replacement keeps the new file instead: ApplyKeep in
      // dos_files_replace.cpp says why the two differ.)
      error = path + ": cannot keep its owner (" + std::strerror(errno) + "); left as it was";
      close(fd);
      unlink(temp.c_str());
      return false;
    }
  }
  // The content must be on the disk before the name points at it, or a
  // crash right after the rename could leave an empty file.
  if (err == 0 && fsync(fd) != 0) err = errno;
  // A close interrupted by a signal has still released the descriptor
  // (Linux), and the content was flushed before it: no error.
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    error = Why(path, err);
    return false;
  }
  prepared.temp = temp;
  return true;
}

bool CommitHostFile(PreparedHostFile& prepared, std::string& error) {
  if (rename(prepared.temp.c_str(), prepared.path.c_str()) != 0) {
    error = Why(prepared.path, errno);
    DiscardHostFile(prepared);
    return false;
  }
  prepared.temp.clear();
  return true;
}

void DiscardHostFile(PreparedHostFile& prepared) {
  if (!prepared.temp.empty()) unlink(prepared.temp.c_str());
  prepared.temp.clear();
}

bool CommitHostFiles(std::vector<PreparedHostFile>& files, std::string& error) {
  bool ok = true;
  for (PreparedHostFile& file : files) {
    if (ok) {
      ok = CommitHostFile(file, error);
    } else {
      DiscardHostFile(file);
    }
  }
  // A rename is durable only once the directory that holds the name is.
  std::vector<std::string> committed;
  for (const PreparedHostFile& file : files) {
    const std::string dir = DirectoryOf(file.path);
    if (std::find(committed.begin(), committed.end(), dir) != committed.end()) continue;
    committed.push_back(dir);
    if (const int dirErr = CommitDirectory(dir.c_str())) {
      Diagnose({dir, ": cannot commit the directory (", std::strerror(dirErr), "); the new content of ", file.path,
                " is in place but may not last a power cut"});
    }
  }
  return ok;
}

bool ReplaceHostFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::vector<PreparedHostFile> files(1);
  return PrepareHostFile(path, bytes, files[0], error) && CommitHostFiles(files, error);
}

bool IsHostDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CanonicalHostPath(const std::string& path, std::string& error) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = Why(path, errno);
    return {};
  }
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer is malloc's
  return out;
}

}  // namespace platform
