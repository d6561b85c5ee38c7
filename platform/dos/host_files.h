// Host files named by host paths, for the companion tools that work on the
// board's own files (its drop files, a node directory it names) rather than
// on the emulated PC's drives.
//
// The board's directories are not ours: a name may turn out to be a link, a
// FIFO or a device, and a file may be read by the board while we write it.
// So a read refuses anything but a regular file without blocking on it, and
// a write never changes a file in place: the new content goes to a file
// created exclusively beside it and is renamed over the old name, keeping the
// old file's mode and owner, and a link standing at the name is refused
// rather than replaced or written through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The directory part of a host path ("." when it has none, "/" at the
// root) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);

// The entry of directory dir named name: name itself when it exists, else
// the first entry whose name differs from it only in letter case (boards on
// DOS write upper-case names, boards on Unix often lower-case ones). Empty
// when there is none. A name holding "/" is looked up as given. A look
// that fails for another reason than a missing name (a directory that
// cannot be read) is no "none": the result is empty and error says why.
std::string FindHostEntry(const std::string& dir, std::string_view name, std::string& error);

// The first entry of directory dir (the current one when empty) whose name
// matches name apart from letter case, found by reading the directory:
// found is empty when there is none, or no such directory. 0, or the host
// error that kept the directory from being read to its end: a directory
// read in part is not known to lack the name.
int FindCaselessEntry(const std::string& dir, std::string_view name, std::string& found);

// Tests: a file system whose directories fail to be read. While set, every
// read of a directory's entries by FindCaselessEntry fails, after the
// directory is opened, with the host error the hook gives for it (0 reads
// it as usual), as a failing readdir would.
using DirectoryReadFault = int (*)(const std::string& dir);
void SetDirectoryReadFault(DirectoryReadFault fault);

// The whole of the regular file at path; a link standing at path (it could
// hand us any file the runner may read, and put it into our output), a
// directory, FIFO, device or socket is refused without being read. A file
// longer than limit bytes is refused too. On failure, error says why.
bool ReadHostFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& error);

// Puts bytes at path so that at every instant path holds either its whole
// old content or its whole new one: a temporary file created exclusively in
// the same directory, written and flushed, given the mode and owner of the
// file it replaces (for a new file, the ordinary mode under the umask), then
// renamed over path. A link or anything but a regular file at path is
// refused and left alone, as is a file whose owner could not be kept. On
// failure nothing at path has changed, and error says why.
bool ReplaceHostFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether ReplaceHostFile would take path: nothing there yet, or a regular
// file (not a link) that is not read-only. A file without its owner-write
// bit is read-only for everyone, root included, as the DOS layer holds it:
// it is refused with DOS's "access denied". Lets a tool refuse before it
// writes any of several files.
bool ReplaceableHostFile(const std::string& path, std::string& error);

// ReplaceHostFile in two steps, for a set of files that must change
// together: Prepare writes each new content into its own temporary beside
// its name (flushed, mode and owner kept) and changes no name; Commit
// renames one over its name; Discard removes a temporary not committed.
// A tool prepares every file first and renames them only when all are
// written, so a failure while writing leaves every name as it was.
struct PreparedHostFile {
  std::string path;
  std::string temp;  // empty once committed or discarded
};
bool PrepareHostFile(const std::string& path, std::string_view bytes, PreparedHostFile& prepared, std::string& error);
bool CommitHostFile(PreparedHostFile& prepared, std::string& error);
void DiscardHostFile(PreparedHostFile& prepared);
// Commits the prepared files in their order, then makes the renames
// durable (each directory committed). A rename that fails discards the
// temporaries after it.
bool CommitHostFiles(std::vector<PreparedHostFile>& files, std::string& error);

// Tests: a disk that fails a write. While set, every temporary written by
// PrepareHostFile (and so ReplaceHostFile) fails after its content is
// written with the host error the hook gives for its final path (0 lets
// it through), as a full disk would.
using HostWriteFault = int (*)(const std::string& path);
void SetHostWriteFault(HostWriteFault fault);

// Whether path names a directory (following links).
bool IsHostDirectory(const std::string& path);

// The absolute path of an existing path with every link, "." and ".."
// resolved, so that it names the same place from any current directory and
// after any later change of a link; empty, with error set, when it does not
// resolve.
std::string CanonicalHostPath(const std::string& path, std::string& error);

}  // namespace platform
