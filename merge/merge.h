// The add-file merge: the text file gets the add-file in front of it and
// behind it, each copy with its keyword fields filled in and followed by a
// three-line trailer. The new version is built in TACKON.TMP in the current
// directory and then takes the text file's place.
//
// One text file, one merge at a time: a run holds a lock on the text file
// itself from before it reads the text until the new version has its
// place, and one on the current directory while it uses TACKON.TMP there,
// always in that order, so runs on one text file from any directories, and
// runs sharing a directory, wait for each other and never deadlock. A wait
// has a bound (platform::LockWaitMicros): a run stuck past it costs the
// next run only a refusal with access denied, the text untouched.
//
// The main program's own state block lives here too: the job it runs (the
// three command-line words and its copies of the node records) and the
// files it works on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "platform/dos/strings.h"
#include "session/records.h"

namespace merge {

inline constexpr std::string_view TempFileName = "TACKON.TMP";
inline constexpr uint16_t TextBlockSize = 1000;
// Blocks of the text read and written by the merge in one step, where the
// file layer's copy does not take them (the last, partial block; a text
// that ends sooner than its size said): more than the file layer's buffer
// holds, so that they go from the disk to the new file without a detour.
inline constexpr int64_t CopyChunkBlocks = 256;
// Whole blocks handed to the file layer's copy at a time: many of its
// 1 MiB steps, so that the steps, not the calls, set their size.
inline constexpr int64_t CopyCallBlocks = 16384;
inline constexpr std::string_view TrailerBanner = "                  --*-- kELPIe t-ACKOn v1.0 By ZeNuBi/KeLPiE --*-- ";
inline constexpr std::size_t TrailerWidth = 67;
inline constexpr std::string_view DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// What one merge works from: the command line's three words and the node's
// two records, read before the merge starts.
struct MergeJob {
  platform::ShortString NodeArg;  // as typed, never turned into a number here
  platform::ShortString TextPath;
  platform::ShortString AddPath;
  session::NodeConfig Config;  // the main program's own copies, never written back
  session::DoorRecord Door;
};

struct MainState {
  // The job of the run, kept where the keyword fields and the conference
  // lookup read it.
  MergeJob Job;
  platform::DosFile TextFile;   // records of 1000 bytes
  platform::DosFile AddFile;    // text, read
  platform::DosFile TempFile;   // TACKON.TMP, text, written
  platform::FileLock TextLock;  // keeps other runs off the text file
  platform::FileLock TempLock;  // keeps other runs out of TACKON.TMP
  // The conference name of the AREA fields, read from the conference file
  // at the first of them and kept for the rest of the run: the board does
  // not change that file while a caller's upload is being processed, and
  // an add-file may hold thousands of AREA fields.
  std::optional<platform::ShortString> AreaName;
};
extern MainState Main;
void ResetMainState();

// Runs the job: the text file gets the add-file around it, or the run ends
// with a run-time error and the text as it was.
void MergeAddFile(const MergeJob& job);
void WriteAddFilePass(platform::DosFile& addFile, platform::DosFile& tempFile);
void ExpandLine(const platform::ShortString& line, platform::DosFile& tempFile);
// The line as ExpandLine writes it, without the leading line end.
std::string ExpandedLine(const platform::ShortString& line);
std::optional<std::string> FieldValue(std::string_view keyword);
void CopyTextFile(platform::DosFile& textFile, platform::DosFile& tempFile);
// Puts TACKON.TMP, tempSize bytes long as written, in the text file's
// place when it is the longer of the two.
void ReplaceTextFile(int64_t tempSize);

std::string PadToWidth(std::string_view text, std::size_t width);
std::string TwoDigits(unsigned number);

}  // namespace merge
