/*
 * Gives a fuzzing process one temporary directory, made and entered on first use, and ends the
 * process through Fail when that or a file write fails.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fuzzsupport {

const std::string& EnterScratchDirectory() {
  static const std::string dir = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tackon-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) Fail("no scratch directory");
    // The directory goes when the run ends, whichever way it ends normally.
    static const std::string removeAtExit = pattern;
    // The handler can't capture, hence the static string; built before this registration, it
    // outlives the handler's run.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern;
  }();
  return dir;
}

void WriteScratchFile(const std::string& name, std::string_view bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write a scratch file");
  std::size_t done = 0;
  // write may take only part of the bytes, so each round resumes at done; empty input leaves an
  // empty file.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("short write of a scratch file");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzzsupport
