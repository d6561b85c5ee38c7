#include "platform/dos/stdout.h"

#include <cerrno>
#include <unistd.h>

namespace platform {
namespace {

void WriteToDescriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Nobody to tell when the console itself is gone: the bytes are lost,
    // as they are on a DOS machine without a screen.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WriteToDescriptorOne(std::string_view bytes) { WriteToDescriptor(1, bytes); }

StdoutSink sink = WriteToDescriptorOne;

}  // namespace

void WriteStdout(std::string_view bytes) { sink(bytes); }

void SetStdoutSink(StdoutSink newSink) { sink = newSink != nullptr ? newSink : WriteToDescriptorOne; }

void WriteStderr(std::string_view bytes) { WriteToDescriptor(2, bytes); }

}  // namespace platform
