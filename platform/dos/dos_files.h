// DOS files on the host: the file services a DOS program gets from
// interrupt 21h, over host files.
//
// Names are DOS names: "\" and "/" both separate components, a leading
// drive letter is mapped to the host directory the machine's configuration
// gives the drive (TACKON_DRIVE_<X>; and ".." at a drive's
// root stays there, as on DOS, so no name leads out of the mapped
// directory), and existing files and directories are found whatever the
// case of their names (a new file is created with its name as given). A
// file whose owner-write bit is clear is read-only in the DOS sense for
// every user, root included.
//
// The host is not trusted to hold only what DOS would: every file is
// opened without blocking and looked at before a byte is read or written,
// and only a regular file is read, written or replaced; a device, FIFO,
// socket or directory is refused with access denied (5). A new file is
// created exclusively, so a name never leads a write somewhere else: a
// symbolic link whose target is missing is refused rather than followed
// into creating it.
//
// Every operation returns a DOS error number (0 for success) instead of
// ending the program; the caller decides, usually through RunTimeError
// (dos_env.h). A fault hook lets tests make any single operation fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/strings.h"

namespace platform {

// DOS error numbers, as the run-time error report and the exit code give
// them.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosNoMoreFiles = 18,
  DosDiskReadError = 100,   // also: a record read came up short
  DosDiskWriteError = 101,  // disk full, file too large
  DosFileNotOpen = 103,
  DosFileNotOpenForInput = 104,
  DosFileNotOpenForOutput = 105,
};

// The meaning of a DOS error number, for the run-time error report.
std::string_view DosErrorText(int error);

// Open modes of DOS function 3Dh: the access in the low bits, the sharing
// mode above them.
inline constexpr uint8_t OpenReadOnly = 0x00;
inline constexpr uint8_t OpenWriteOnly = 0x01;
inline constexpr uint8_t OpenReadWrite = 0x02;
inline constexpr uint8_t OpenReadWriteDenyNone = 0x42;

// A file variable, as a DOS program keeps one per open file: its name, its
// handle and, for text and record files, the buffer between the program and
// the handle. One struct serves text files (line reads, text writes) and
// record files (fixed-size records).
struct DosFile {
  enum class Kind : uint8_t { Closed, TextInput, TextOutput, Records };

  std::string name;  // the DOS name as assigned
  // What the name resolved to at the first open. A reopen of the open file
  // (Reset of a file being read, to start again) takes the same host file
  // without walking the name again; a new name, or a close, forgets it.
  std::string hostPath;
  Kind kind = Kind::Closed;
  int handle = -1;
  uint16_t recordSize = 128;
  bool canWrite = false;
  // Set by the owner before opening: the name's last component may not be
  // a symbolic link (an upload's text file, which can come out of a
  // caller's archive). Such a link is refused with access denied.
  bool refuseLinks = false;

  // Read-ahead for text input and sequential record reads; pending bytes for
  // text output. Allocated at the open, no bigger than a small file being
  // read needs, and not cleared: no byte of it is read before a read from
  // the handle or the program's own write has put it there. Kept across a
  // reopen, given back at the close.
  std::unique_ptr<char[]> buffer;
  std::size_t bufferSize = 0;
  std::size_t bufferPos = 0;
  std::size_t bufferEnd = 0;
  int64_t handlePos = 0;  // where the handle stands in the host file
  // The size as this handle knows it: taken at open and moved by its own
  // writes, as DOS keeps a file's size in the handle's file table entry.
  int64_t knownSize = 0;
  bool sawCtrlZ = false;  // text input: a Ctrl-Z byte ended the file
  // Set by StreamFile: the host is told that the file is read or written
  // from start to end, once.
  bool streamed = false;
  int64_t writtenBehind = 0;  // text output: where the last write-behind ended
};

// Gives the file variable its name; the file is not touched yet.
void AssignFile(DosFile& file, std::string_view dosName);

// Opens an existing file for reading as text (reopens it when open, so
// reading starts again at its first line).
int ResetText(DosFile& file);
// Creates the file, or truncates it when it exists, for writing as text.
// An existing link is followed to the file it names; nothing is created
// through a link.
int RewriteText(DosFile& file);
// The program's own working file, for writing as text: whatever stands at
// the name (a leftover, a planted link or second hard link, a device node)
// is removed and a fresh file is created exclusively, owned by the runner,
// so nothing written to it can reach another file. A directory or a file
// that is read-only in the DOS sense is refused with 5, as DOS refuses to
// overwrite it.
int RewriteOwnText(DosFile& file);
// Opens an existing file for writing text at its end.
int AppendText(DosFile& file);
// Opens an existing file of fixed-size records under a DOS open mode
// (reopens it when open, from the first record).
int ResetRecords(DosFile& file, uint16_t recordSize, uint8_t openMode);
// Creates or truncates a file of fixed-size records, for reading and writing
// (links followed as RewriteText follows them).
int RewriteRecords(DosFile& file, uint16_t recordSize);
// The program's own record file, made as RewriteOwnText makes its file.
int RewriteOwnRecords(DosFile& file, uint16_t recordSize);

// For a file that is read or written once from its start to its end (the
// merge's text file and its new version): asks the host to read ahead
// further than it would, and to start writing finished parts of a new file
// to the disk while the rest is still being made, so that the commit at the
// end waits for little. Only a hint: the bytes read and written are the
// same either way. Call it on an open file; a reopen keeps it.
void StreamFile(DosFile& file);

// Text input. End of file is the physical end or a Ctrl-Z byte.
int TextEof(DosFile& file, bool& atEnd);
// Reads up to the next line end: CR ends a line, an LF right after the CR
// belongs to the line end, a lone LF is an ordinary character. A line is
// kept up to its first 255 characters; the rest of it is skipped.
int ReadLine(DosFile& file, ShortString& line);

// Text output. Written line ends are CR LF.
int WriteText(DosFile& file, std::string_view text);
int WriteLineEnd(DosFile& file);
// Passes buffered text to the host without waiting for the disk, so that a
// full disk shows now rather than at the close (Pascal's Flush).
int FlushText(DosFile& file);
// Passes buffered text to the host and makes the file's content durable
// (DOS function 68h, commit file).
int CommitFile(DosFile& file);

// Record files. ReadRecord fails with 100 when fewer bytes than one record
// remain. BlockRead reads up to count records and reports how many bytes it
// delivered; a short read is not an error here.
int ReadRecord(DosFile& file, void* record);
int BlockRead(DosFile& file, void* buffer, std::size_t count, std::size_t& bytesRead);
// Moves up to count whole records from a record file, where it stands, to
// the end of a text output file, straight from handle to handle in large
// steps: the bytes are those a BlockRead and a WriteText of them would
// move. copied is the number of bytes moved, always whole records; fewer
// than asked when the file ends sooner, and 0 when no whole record is left
// (the caller then reads what there is). On an error, fromFailed tells
// whose it is: a read of from, or a write of to.
int CopyRecords(DosFile& from, DosFile& to, std::size_t count, std::size_t& copied, bool& fromFailed);
int WriteRecord(DosFile& file, const void* record);
// Cuts an open record file off where the program stands in it: what lay
// past that point is gone (Pascal's Truncate).
int TruncateFile(DosFile& file);
// Size in bytes of an open file (any kind), as its handle knows it: DOS
// answers from the handle's file table entry, not from the disk, so growth
// by another program is not seen until the file is reopened.
int FileSizeBytes(DosFile& file, int64_t& size);

int CloseFile(DosFile& file);
// For the exit chain on a fatal signal: passes pending text to the host and
// closes the handle with async-signal-safe calls only; the file variable
// keeps its buffer until the process is gone.
void CloseFileOnSignal(DosFile& file);

// File-name operations.
int EraseFile(std::string_view dosName);
// DOS rename: within a drive, and the new name must not exist.
int RenameFile(std::string_view oldName, std::string_view newName);
// True when something other than a directory stands at the name, links
// followed: a device or FIFO counts, so that opening it is refused as what
// it is rather than taken for a missing file.
bool FileExists(std::string_view dosName);
// True when both names lead to the same entry of the same directory (the
// directory itself, not its path, and the names apart from letter case),
// whether or not a file stands there.
bool SameEntry(std::string_view a, std::string_view b);

// Directory search for an ordinary file (no directories or devices) of
// exactly this name, whatever its case; gives its size. DosNoMoreFiles when
// nothing matches.
struct SearchResult {
  std::string name;  // as found on the host
  int64_t size = 0;
};
int FindFile(std::string_view dosName, SearchResult& result);

// Whether the name being replaced may be a symbolic link. An upload's text
// file may not (Refuse: access denied); the door record may, and then the
// file it names gets the new content and the link stays (Follow), because
// that is the file its BBS reads.
enum class TargetLink : uint8_t { Refuse, Follow };

// Puts the finished content of tempName in place of targetName so that at
// every instant targetName holds either its complete old or its complete new
// content: the new content is flushed to disk and renamed over the target,
// which keeps the target's permission bits and, where the runner may set
// them, its owner and group. Only a regular file is replaced. When the two
// are on different file systems the content is first copied beside the
// target into an unnamed file, which is given a name only once it is
// complete and is at once renamed over the target, and tempName is removed;
// a run killed during the copy leaves nothing behind. (Where the file
// system has no unnamed files, the copy is made under one fixed hidden name
// per target, which the next replacement of that target clears first.)
int ReplaceFile(std::string_view tempName, std::string_view targetName, TargetLink link);

// How long a run waits for a lock another run holds before it gives up
// with access denied: long enough for any merge a BBS makes, short enough
// that a stuck run does not hold up the node for ever.
inline constexpr int64_t LockWaitMicros = int64_t{60} * 1000 * 1000;

// An exclusive lock across processes, held until Unlock or the program's
// end. A second run that wants it waits (taking its interrupts, on the
// installed clock), at most LockWaitMicros, then gets DosAccessDenied.
struct FileLock {
  int handle = -1;
};
// A lock on the regular file at the name itself, whatever other names or
// directories lead to it, so every run that works on that file waits for
// the others. A link at the name is refused. When the file was replaced
// while we waited, the lock is taken again on the file that has the name
// now, so the waiting run sees its predecessor's result.
int LockFile(FileLock& lock, std::string_view dosName);
// A lock on the directory that holds the name: runs sharing a working
// file's directory never meet in it.
int LockDirectoryOf(FileLock& lock, std::string_view dosName);
void Unlock(FileLock& lock);

// The host directory that stands for each of the drives A: to Z:; an empty
// one is a drive DOS does not have. Set when the machine is built (and so
// reset: all empty until then).
inline constexpr int DriveCount = 26;
using DriveRoots = std::array<std::string, DriveCount>;
void SetDriveRoots(const DriveRoots& roots);

// The host path a DOS name stands for, and whether it exists. Fails with
// DosPathNotFound when a directory on the way is missing or the drive is not
// mapped.
// The first name on a drive that is not mapped, or whose directory is not
// there, also tells the sysop so, once per drive (diagnostics.h).
int ResolveDosPath(std::string_view dosName, std::string& hostPath, bool& exists);

// The host side of a DOS name, for the sysop's diagnostics: the host path
// it stands for (from the root), what is wrong there (the file or a
// directory on the way is missing, it is a directory or a device), and the
// drive mapping that made it: "host path /srv/bbs/BBS/CONFIG.1, which does
// not exist (drive C: is /srv/bbs, from TACKON_DRIVE_C)".
std::string DescribeDosPath(std::string_view dosName);

// Fault injection: a hook consulted before every file operation. Returning
// a DOS error makes that operation fail with it, without touching the host.
enum class FileOp : uint8_t { Open, Create, Read, Write, Commit, Close, Erase, Rename, Search, Lock };
using FileFaultHook = int (*)(FileOp op, std::string_view dosName);
void SetFileFaultHook(FileFaultHook hook);

// For tests of the copy across file systems: false makes it take the way
// it takes where the host has no unnamed files.
void UseUnnamedTemporaryFiles(bool use);

}  // namespace platform
