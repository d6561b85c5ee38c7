/*
 * Makes and inspects file system entries through direct system calls. The makers return false on
 * failure, also when the name is already taken, and do not throw; the two queries use lstat, so a
 * link is reported as itself.
 */
#include "tests/support/special_files.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

bool MakeFifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0666) == 0; }

bool MakeSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // The name must fit with its closing null, so one exactly as long as sun_path is refused rather
  // than cut.
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

bool MakeCharDevice(const std::filesystem::path& path) {
  // Major 1, minor 3: the null device, so that even a write that got
  // through would harm nothing.
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

mode_t EntryType(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

struct stat EntryStat(const std::filesystem::path& path) {
  struct stat st {};
  // A failed lstat gives an all-zero result, so st_mode 0 means no entry could be read.
  if (lstat(path.c_str(), &st) != 0) st = {};
  return st;
}

}  // namespace testsupport
