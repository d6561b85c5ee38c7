// Whole writes and durable names on host descriptors: the two things every
// writer of the program needs from the host, written once. A write to a
// descriptor may take fewer bytes than asked, be interrupted by a signal,
// or (on a descriptor someone made non-blocking: a terminal, a pipe) find
// no room for a moment; a name made by a rename or a create is on the disk
// only once the directory holding it is. Both are async-signal-safe, so the
// exit chain may use them while a fatal signal ends the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes all size bytes of data to fd: across partial writes and
// interruptions, and waiting (in slices, never burning a core) where a
// non-blocking descriptor has no room yet. 0 when all of it went, else the
// host error of the write that failed (EIO for a write that took nothing).
int WriteWholeBuffer(int fd, const void* data, std::size_t size);
inline int WriteWholeBuffer(int fd, std::string_view bytes) { return WriteWholeBuffer(fd, bytes.data(), bytes.size()); }

// Makes the entries of the directory dir durable: the rename or the new
// name just made there survives a power cut from now on. 0 on success
// (also where the file system has nothing to commit for a directory and
// says so with EINVAL), else the host error of the open or the commit.
int CommitDirectory(const char* dir);

}  // namespace platform
