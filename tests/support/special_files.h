// Things other than regular files, made inside a test's own temporary
// directory the way a careless or hostile user leaves them where a BBS
// expects files: FIFOs, sockets, device nodes, links. A device node made
// here names a harmless device (the null device's numbers), never the
// machine's own /dev entries.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace testsupport {

bool MakeFifo(const std::filesystem::path& path);
// A listening AF_UNIX socket bound at path; the descriptor is closed, the
// socket's name stays.
bool MakeSocket(const std::filesystem::path& path);
// A character device node; false where the runner may not make one (not
// root), and the caller skips its case.
bool MakeCharDevice(const std::filesystem::path& path);
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// What stands at the name itself (links not followed): S_IFREG, S_IFLNK,
// S_IFIFO, ...; 0 when nothing does.
mode_t EntryType(const std::filesystem::path& path);
struct stat EntryStat(const std::filesystem::path& path);

}  // namespace testsupport
