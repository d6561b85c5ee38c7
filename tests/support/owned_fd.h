// A descriptor a test opened, closed when the test is done with it: also
// when an assertion leaves the test early, so a failing case leaks no
// descriptor into the cases that run after it in the same process.
#pragma once

#include <unistd.h>

namespace testsupport {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  // Closes it now, where the test's story needs it shut before its end.
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace testsupport
