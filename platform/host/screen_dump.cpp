#include "platform/host/screen_dump.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/host_io.h"
#include "platform/host/host_display.h"
#include "platform/host/terminal_renderer.h"

namespace platform {
namespace {

std::size_t PutUtf8(char* out, char32_t code) {
  std::size_t n = 0;
  if (code < 0x80) {
    out[n++] = static_cast<char>(code);
  } else if (code < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (code >> 6));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xE0 | (code >> 12));
    out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  return n;
}

// "ESC[...m" for a PC attribute, as the renderer draws it.
std::size_t PutSgr(char* out, uint8_t attr) {
  out[0] = '\x1B';
  out[1] = '[';
  std::size_t n = 2 + PutAttributeSgr(out + 2, attr);
  out[n++] = 'm';
  return n;
}

// Why the dump could not be written, for the sysop; the host's words for
// the error only outside a signal handler, where strerror may not be used.
void ReportDumpFailure(const char* path, std::string_view what, int error) {
  const bool why = error != 0 && !ExitingOnSignal();
  Diagnose({"TACKON_SCREEN_DUMP=", path, ": ", what, why ? ": " : "", why ? std::strerror(error) : ""});
}

// The dump's temporary: "<dir>/.<name>.<pid>.<n>" in buffer, built without
// the heap (the dump is written from the exit chain, also on a signal).
// False when the path leaves no room for it.
bool DumpTempName(const char* path, unsigned attempt, char* buffer, std::size_t size) {
  const std::size_t length = std::strlen(path);
  const char* slash = std::strrchr(path, '/');
  const std::size_t dirLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  char number[48];
  std::size_t digits = 0;
  for (unsigned long value = static_cast<unsigned long>(getpid());; value /= 10) {
    number[digits++] = static_cast<char>('0' + value % 10);
    if (value < 10) break;
  }
  // The digits came out backwards; the pid is turned round with the attempt.
  char suffix[64];
  std::size_t at = 0;
  suffix[at++] = '.';
  while (digits > 0) suffix[at++] = number[--digits];
  suffix[at++] = '.';
  for (unsigned value = attempt;; value /= 10) {
    number[digits++] = static_cast<char>('0' + value % 10);
    if (value < 10) break;
  }
  while (digits > 0) suffix[at++] = number[--digits];
  if (length + 1 + at + 1 > size) return false;
  std::memcpy(buffer, path, dirLength);
  buffer[dirLength] = '.';
  std::memcpy(buffer + dirLength + 1, path + dirLength, length - dirLength);
  std::memcpy(buffer + length + 1, suffix, at);
  buffer[length + 1 + at] = '\0';
  return true;
}

}  // namespace

std::size_t FormatPageRow(int row, bool coloured, char* out) {
  std::size_t length = 0, kept = 0;
  int attr = -1;
  for (int column = 0; column < ScreenColumns; ++column) {
    const Cell cell = DisplayedCell(row, column);
    const char32_t code = Cp437ToUnicode(cell.ch);
    if (coloured && attr != cell.attr) {
      length += PutSgr(out + length, cell.attr);
      attr = cell.attr;
    }
    length += PutUtf8(out + length, code);
    const bool blank = coloured ? (code == U' ' || code == U'\u00A0') && (cell.attr & 0x70) == 0 : code == U' ';
    if (!blank) kept = length;
  }
  if (coloured && kept > 0) {
    // Rows are counted bytes, never NUL-terminated strings.
    constexpr std::string_view ResetColours = "\x1B[0m";
    std::memcpy(out + kept, ResetColours.data(), ResetColours.size());
    kept += ResetColours.size();
  }
  return kept;
}

void WriteScreenDumpFile(const char* path) {
  // The dump is the program's own file: never written through a link (one
  // in a shared directory could point it anywhere), nor into a FIFO or a
  // device, which could hold the end of the program or act on the write.
  // Nor is a file there changed in place: a read-only one is the sysop's
  // word that it stays, a second name of it would change another file as
  // well, and another user's (a copy of the password file, as root) is
  // nobody's screen. The new screen goes into a fresh file of our own
  // beside it, renamed over the name once whole.
  struct stat old {};
  const bool exists = lstat(path, &old) == 0;
  if (!exists && errno != ENOENT) {
    ReportDumpFailure(path, "cannot write the screen there", errno);
    return;
  }
  if (exists) {
    if (S_ISLNK(old.st_mode)) {
      ReportDumpFailure(path, "a link, not a file: left alone", 0);
      return;
    }
    if (!S_ISREG(old.st_mode)) {
      ReportDumpFailure(path, "not a regular file: left alone", 0);
      return;
    }
    if ((old.st_mode & S_IWUSR) == 0) {
      ReportDumpFailure(path, "read-only (no owner-write bit): left alone", 0);
      return;
    }
    if (old.st_nlink > 1) {
      ReportDumpFailure(path, "has other links: left alone", 0);
      return;
    }
    if (old.st_uid != geteuid()) {
      ReportDumpFailure(path, "another user's file: left alone", 0);
      return;
    }
  }
  char temp[MaxScreenDumpPath + 80];
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    if (!DumpTempName(path, attempt, temp, sizeof temp)) {
      ReportDumpFailure(path, "cannot write the screen there", ENAMETOOLONG);
      return;
    }
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ReportDumpFailure(path, "cannot write the screen there", errno);
    return;
  }
  int writeError = 0;
  if (exists && (fchmod(fd, old.st_mode & 07777) != 0 ||
                 (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM))) {
    writeError = errno;
  }
  char line[PageRowBufferSize];
  for (int row = 0; row < ScreenRowsConfigured() && writeError == 0; ++row) {
    const std::size_t length = FormatPageRow(row, false, line);
    line[length] = '\n';
    writeError = WriteWholeBuffer(fd, line, length + 1);
  }
  if (writeError == 0 && fsync(fd) != 0) writeError = errno;
  if (close(fd) != 0 && writeError == 0) writeError = errno;
  if (writeError == 0 && rename(temp, path) != 0) writeError = errno;
  if (writeError != 0) {
    unlink(temp);
    ReportDumpFailure(path, "cannot write the screen there", writeError);
  }
}

}  // namespace platform
