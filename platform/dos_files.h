// DOS files on the host: the file services a DOS program gets from
// interrupt 21h, over host files.
//
// Names are DOS names: "\" and "/" both separate components, a leading
// drive letter is mapped through TACKON_DRIVE_<X>, and existing files and
// directories are found whatever the case of their names (a new file is
// created with its name as given). A file whose owner-write bit is clear is
// read-only in the DOS sense for every user, root included.
//
// Every operation returns a DOS error number (0 for success) instead of
// ending the program; the caller decides, usually through RunTimeError
// (dos_env.h). A fault hook lets tests make any single operation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/strings.h"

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

  std::string name;      // the DOS name as assigned
  std::string hostPath;  // what it resolved to when opened
  Kind kind = Kind::Closed;
  int handle = -1;
  uint16_t recordSize = 128;
  bool canWrite = false;

  // Read-ahead for text input and sequential record reads; pending bytes for
  // text output.
  std::vector<char> buffer;
  std::size_t bufferPos = 0;
  std::size_t bufferEnd = 0;
  int64_t handlePos = 0;  // where the handle stands in the host file
  // The size as this handle knows it: taken at open and moved by its own
  // writes, as DOS keeps a file's size in the handle's file table entry.
  int64_t knownSize = 0;
  bool sawCtrlZ = false;  // text input: a Ctrl-Z byte ended the file
};

// Gives the file variable its name; the file is not touched yet.
void AssignFile(DosFile& file, std::string_view dosName);

// Opens an existing file for reading as text (reopens it when open, so
// reading starts again at its first line).
int ResetText(DosFile& file);
// Creates the file, or truncates it when it exists, for writing as text.
int RewriteText(DosFile& file);
// Opens an existing file for writing text at its end.
int AppendText(DosFile& file);
// Opens an existing file of fixed-size records under a DOS open mode
// (reopens it when open, from the first record).
int ResetRecords(DosFile& file, uint16_t recordSize, uint8_t openMode);
// Creates or truncates a file of fixed-size records, for reading and writing.
int RewriteRecords(DosFile& file, uint16_t recordSize);

// Text input. End of file is the physical end or a Ctrl-Z byte.
int TextEof(DosFile& file, bool& atEnd);
// Reads up to the next line end: CR ends a line, an LF right after the CR
// belongs to the line end, a lone LF is an ordinary character. A line is
// kept up to its first 255 characters; the rest of it is skipped.
int ReadLine(DosFile& file, ShortString& line);

// Text output. Written line ends are CR LF.
int WriteText(DosFile& file, std::string_view text);
int WriteLineEnd(DosFile& file);
// Passes buffered text to the host and makes the file's content durable
// (DOS function 68h, commit file).
int CommitFile(DosFile& file);

// Record files. ReadRecord fails with 100 when fewer bytes than one record
// remain. BlockRead reads up to count records and reports how many bytes it
// delivered; a short read is not an error here.
int ReadRecord(DosFile& file, void* record);
int BlockRead(DosFile& file, void* buffer, std::size_t count, std::size_t& bytesRead);
int WriteRecord(DosFile& file, const void* record);
// Size in bytes of an open file (any kind), as its handle knows it: DOS
// answers from the handle's file table entry, not from the disk, so growth
// by another program is not seen until the file is reopened.
int FileSizeBytes(DosFile& file, int64_t& size);

int CloseFile(DosFile& file);

// File-name operations.
int EraseFile(std::string_view dosName);
// DOS rename: within a drive, and the new name must not exist.
int RenameFile(std::string_view oldName, std::string_view newName);
bool FileExists(std::string_view dosName);

// Directory search for an ordinary file (no directories or devices) of
// exactly this name, whatever its case; gives its size. DosNoMoreFiles when
// nothing matches.
struct SearchResult {
  std::string name;  // as found on the host
  int64_t size = 0;
};
int FindFile(std::string_view dosName, SearchResult& result);

// Puts the finished content of tempName in place of targetName so that at
// every instant targetName holds either its complete old or its complete new
// content: the new content is flushed to disk and renamed over the target,
// which keeps the target's permission bits. When the two are on different
// file systems the content is first copied to a temporary file beside the
// target, flushed, renamed over it, and tempName is removed.
int ReplaceFile(std::string_view tempName, std::string_view targetName);

// Holds an exclusive lock on a file name across processes, from before the
// file is created until it is renamed away or the program ends, so that two
// runs sharing a name never interleave in it. A second holder waits.
struct NameLock {
  int handle = -1;
};
int LockName(NameLock& lock, std::string_view dosName);
void UnlockName(NameLock& lock);

// The host path a DOS name stands for, and whether it exists. Fails with
// DosPathNotFound when a directory on the way is missing or the drive is not
// mapped.
int ResolveDosPath(std::string_view dosName, std::string& hostPath, bool& exists);

// Fault injection: a hook consulted before every file operation. Returning
// a DOS error makes that operation fail with it, without touching the host.
enum class FileOp : uint8_t { Open, Create, Read, Write, Commit, Close, Erase, Rename, Search, Lock };
using FileFaultHook = int (*)(FileOp op, std::string_view dosName);
void SetFileFaultHook(FileFaultHook hook);

}  // namespace platform
