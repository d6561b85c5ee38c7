#include "platform/dos/stdout.h"

#include "platform/dos/host_io.h"

namespace platform {
namespace {

// Nobody to tell when the console itself is gone: the bytes are lost, as
// they are on a DOS machine without a screen.
void WriteToDescriptor(int fd, std::string_view bytes) { (void)WriteWholeBuffer(fd, bytes); }

void WriteToDescriptorOne(std::string_view bytes) { WriteToDescriptor(1, bytes); }

StdoutSink sink = WriteToDescriptorOne;

}  // namespace

void WriteStdout(std::string_view bytes) { sink(bytes); }

void SetStdoutSink(StdoutSink newSink) { sink = newSink != nullptr ? newSink : WriteToDescriptorOne; }

void WriteStderr(std::string_view bytes) { WriteToDescriptor(2, bytes); }

}  // namespace platform
