// What a descriptor or a path is on the host, as the display compares it
// with the caller's lines: a terminal by its device (the controlling one
// for /dev/tty), anything else by its file system and inode.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/host/host_display.h"

namespace platform {
namespace {

// The device of the process's controlling terminal, from the kernel's
// account of the process (the seventh field of /proc/self/stat); 0 for
// none or where that cannot be read.
unsigned long long ControllingTerminalDevice() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // After the command's name in parentheses (which may hold anything):
  // state, parent, group, session, terminal.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return 0;
  long long fields[5] = {};
  int field = -1;
  for (++at; *at != '\0' && field < 5; ++at) {
    if (*at == ' ') {
      ++field;
      continue;
    }
    if (field >= 1 && field < 5 && *at >= '0' && *at <= '9') fields[field] = fields[field] * 10 + (*at - '0');
  }
  const auto number = static_cast<unsigned long long>(fields[4]);
  const unsigned long long major = (number >> 8) & 0xFFF;
  const unsigned long long minor = (number & 0xFF) | ((number >> 12) & 0xFFF00);
  return number == 0 ? 0 : makedev(major, minor);
}

HostObject ObjectOf(const struct stat& st) {
  HostObject object;
  if (S_ISCHR(st.st_mode)) {
    object.device = true;
    object.id = st.st_rdev;
    // /dev/tty stands for whichever terminal controls the process.
    if (st.st_rdev == makedev(5, 0)) {
      if (const unsigned long long ctty = ControllingTerminalDevice(); ctty != 0) object.id = ctty;
    }
  } else {
    object.fileSystem = st.st_dev;
    object.inode = st.st_ino;
  }
  return object;
}

}  // namespace

std::optional<HostObject> HostObjectOf(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return ObjectOf(st);
}

std::optional<HostObject> HostObjectAt(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return ObjectOf(st);
}

}  // namespace platform
