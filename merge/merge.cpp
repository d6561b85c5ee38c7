#include "merge/merge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "merge/conference.h"
#include "platform/dos/dos_env.h"

namespace merge {

MainState Main;

void ResetMainState() {
  platform::CloseFile(Main.TextFile);
  platform::CloseFile(Main.AddFile);
  platform::CloseFile(Main.TempFile);
  platform::Unlock(Main.TempLock);
  platform::Unlock(Main.TextLock);
  Main = MainState{};
}

std::string PadToWidth(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string TwoDigits(unsigned number) {
  const std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}

std::optional<std::string> FieldValue(std::string_view keyword) {
  if (keyword == "UPLOADER") return Main.Job.Door.UserName().Str();
  if (keyword == "LOCATION") return Main.Job.Door.Location().Str();
  if (keyword == "TIME") {
    const platform::DosTime t = platform::GetTime();
    return TwoDigits(static_cast<unsigned>(t.hour)) + ":" + TwoDigits(static_cast<unsigned>(t.minute)) + ":" +
           TwoDigits(static_cast<unsigned>(t.second));
  }
  if (keyword == "DATE") {
    const platform::DosDate d = platform::GetDate();
    return TwoDigits(static_cast<unsigned>(d.month)) + "-" + TwoDigits(static_cast<unsigned>(d.day)) + "-" +
           TwoDigits(static_cast<unsigned>(d.year % 100)) + " (" +
           std::string(DayNames[static_cast<unsigned>(d.dayOfWeek) % 7]) + ")";
  }
  if (keyword == "NODE") return Main.Job.NodeArg.Str();
  if (keyword == "AREA") {
    if (!Main.AreaName) Main.AreaName = ConferenceName(Main.Job.Door.Conference());
    return Main.AreaName->Str();
  }
  if (keyword == "CPS") return platform::IntToStr(Main.Job.Door.Cps());
  return std::nullopt;
}

namespace {

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string ExpandedLine(const platform::ShortString& line) {
  const std::string_view text = line.View();
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find('@', pos);
    if (start == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, start - pos);
    pos = start + 1;
    std::array<char, platform::ShortStringMax> keyword{};
    std::size_t keywordLength = 0;
    while (pos < text.size() && IsLetter(platform::UpCase(text[pos]))) {
      keyword[keywordLength++] = platform::UpCase(text[pos]);
      ++pos;
    }
    const std::size_t close = text.find('@', pos);
    if (close == std::string_view::npos) {
      // No closing "@" on this line: not a field after all (an e-mail
      // address, say), so the rest of the line goes out as written.
      out += text.substr(start);
      break;
    }
    pos = close + 1;
    // The field is as wide as it is written, from its "@" to its "@".
    const std::size_t width = pos - start;
    if (std::optional<std::string> value = FieldValue(std::string_view(keyword.data(), keywordLength))) {
      const std::size_t shown = std::min(value->size(), width);
      out.append(*value, 0, shown);
      out.append(width - shown, ' ');
    }
  }
  return out;
}

void ExpandLine(const platform::ShortString& line, platform::DosFile& tempFile) {
  platform::Check(platform::WriteLineEnd(tempFile), tempFile.name);
  platform::Check(platform::WriteText(tempFile, ExpandedLine(line)), tempFile.name);
}

void WriteAddFilePass(platform::DosFile& addFile, platform::DosFile& tempFile) {
  platform::Check(platform::ResetText(addFile), addFile.name);
  for (;;) {
    bool atEnd = true;
    platform::Check(platform::TextEof(addFile, atEnd), addFile.name);
    if (atEnd) break;
    platform::ShortString line;
    platform::Check(platform::ReadLine(addFile, line), addFile.name);
    ExpandLine(line, tempFile);
  }
  const std::string blanks(TrailerWidth, ' ');
  for (std::string_view trailerLine : {std::string_view{blanks}, TrailerBanner, std::string_view{blanks}}) {
    platform::Check(platform::WriteText(tempFile, trailerLine), tempFile.name);
    platform::Check(platform::WriteLineEnd(tempFile), tempFile.name);
  }
}

void CopyTextFile(platform::DosFile& textFile, platform::DosFile& tempFile) {
  platform::Check(platform::ResetRecords(textFile, TextBlockSize, platform::OpenReadWrite), textFile.name);
  // The text is read once from start to end, however large it is.
  platform::StreamFile(textFile);
  // The blocks are taken many at a time: a block that came whole is copied
  // whole, so only the blocks of a short read need looking at one by one.
  // The room for them is made when blocks are first read here, as many as
  // that read takes: where the file layer copies the whole blocks itself,
  // only the last, partial one is read.
  std::unique_ptr<char[]> chunk;
  std::size_t chunkBlocks = 0;
  // Blocks that must be whole, all but the last, go from file to file by
  // the file layer's copy; a block that came short is read.
  bool copyWhole = true;
  int64_t blockNumber = 0;
  for (;;) {
    int64_t size = 0;
    platform::Check(platform::FileSizeBytes(textFile, size), textFile.name);
    // The last block, at size / TextBlockSize, is partial or empty.
    const int64_t lastBlock = size / TextBlockSize;
    if (blockNumber > lastBlock) break;
    if (copyWhole && blockNumber < lastBlock) {
      const auto whole = static_cast<std::size_t>(std::min(lastBlock - blockNumber, CopyCallBlocks));
      std::size_t copied = 0;
      bool textFailed = false;
      const int error = platform::CopyRecords(textFile, tempFile, whole, copied, textFailed);
      platform::Check(error, textFailed ? textFile.name : tempFile.name);
      blockNumber += static_cast<int64_t>(copied / TextBlockSize);
      if (copied == whole * TextBlockSize) continue;
      copyWhole = false;
      if (copied > 0) continue;
    }
    const auto count = static_cast<std::size_t>(std::clamp<int64_t>(lastBlock - blockNumber, 1, CopyChunkBlocks));
    if (chunkBlocks < count) {
      chunk = std::make_unique_for_overwrite<char[]>(count * TextBlockSize);
      chunkBlocks = count;
    }
    std::size_t got = 0;
    // A short read (the last, partial block) is only noted: what it
    // delivered is copied up to its first zero byte. A read the disk
    // refused is another matter: going on would drop a block of the text
    // and then put the damaged copy in the text file's place.
    platform::Check(platform::BlockRead(textFile, chunk.get(), count, got), textFile.name);
    blockNumber += static_cast<int64_t>(count);
    if (got == count * TextBlockSize) {
      platform::Check(platform::WriteText(tempFile, std::string_view(chunk.get(), got)), tempFile.name);
      continue;
    }
    // Each block as a read of its own would have delivered it: the bytes
    // that came, the rest of the block empty.
    std::memset(chunk.get() + got, 0, count * TextBlockSize - got);
    for (std::size_t i = 0; i < count; ++i) {
      const char* block = chunk.get() + i * TextBlockSize;
      std::size_t length = TextBlockSize;
      if ((i + 1) * TextBlockSize > got) {
        const void* zero = std::memchr(block, 0, TextBlockSize);
        length = zero == nullptr ? TextBlockSize : static_cast<std::size_t>(static_cast<const char*>(zero) - block);
      }
      platform::Check(platform::WriteText(tempFile, std::string_view(block, length)), tempFile.name);
    }
  }
}

namespace {

// A replacement that cannot go on: the text file keeps its old content, and
// the new one, which is no run's any more, does not stay to be taken for a
// finished merge.
[[noreturn]] void ReplacementFailed(int error, std::string_view name) {
  (void)platform::EraseFile(TempFileName);
  platform::RunTimeError(error, name);
}

}  // namespace

void ReplaceTextFile(int64_t tempSize) {
  // The text file's size as a directory search gives it: nothing of that
  // name is 0 bytes, as a search that finds nothing says; a search the
  // host could not answer is an error, not an empty file. Sizes as 64-bit
  // numbers: as 32-bit ones, a text file past 2 GiB would look negative
  // and never get its new content.
  platform::SearchResult found;
  const int searched = platform::FindFile(Main.Job.TextPath.View(), found);
  if (searched != platform::DosOk && searched != platform::DosNoMoreFiles) {
    ReplacementFailed(searched, Main.Job.TextPath.View());
  }
  const int64_t textSize = searched == platform::DosOk ? found.size : 0;
  if (tempSize <= textSize) return;  // TACKON.TMP stays; the text file keeps its old content
  // One rename over the old file instead of erase-then-rename: at no instant
  // is the text file missing or partial. A link put at the text file's name
  // since it was opened is refused, as it was at the open.
  const int error = platform::ReplaceFile(TempFileName, Main.Job.TextPath.View(), platform::TargetLink::Refuse);
  if (error != platform::DosOk) ReplacementFailed(error, Main.Job.TextPath.View());
  platform::Unlock(Main.TempLock);
  platform::Unlock(Main.TextLock);
}

void MergeAddFile(const MergeJob& job) {
  Main.Job = job;
  Main.AreaName.reset();  // found anew from these records
  const std::string_view textPath = Main.Job.TextPath.View();
  const std::string_view addPath = Main.Job.AddPath.View();
  // The main logic has normally opened both already; the passes reopen them.
  if (Main.TextFile.kind == platform::DosFile::Kind::Closed) platform::AssignFile(Main.TextFile, textPath);
  if (Main.AddFile.kind == platform::DosFile::Kind::Closed) platform::AssignFile(Main.AddFile, addPath);
  Main.TextFile.refuseLinks = true;

  // TACKON.TMP is made afresh below: a text file of that name in this
  // directory would lose its content before it was read.
  if (platform::SameEntry(textPath, TempFileName)) platform::RunTimeError(platform::DosAccessDenied, textPath);

  // The text file's own lock first, then the directory's: a run waiting for
  // either holds nothing another run needs to finish. Once both are held,
  // whatever stands at TACKON.TMP (a killed run's leftover, a link someone
  // planted) is no longer any run's and is replaced by a fresh file.
  platform::Check(platform::LockFile(Main.TextLock, textPath), textPath);
  platform::Check(platform::LockDirectoryOf(Main.TempLock, TempFileName), TempFileName);
  platform::AssignFile(Main.TempFile, TempFileName);
  platform::Check(platform::RewriteOwnText(Main.TempFile), TempFileName);
  // Written once from start to end, and flushed to the disk before it
  // takes the text file's place.
  platform::StreamFile(Main.TempFile);

  WriteAddFilePass(Main.AddFile, Main.TempFile);
  CopyTextFile(Main.TextFile, Main.TempFile);
  WriteAddFilePass(Main.AddFile, Main.TempFile);

  // The new text's size by the handle that wrote it: what was written is
  // known here, and a look at the name could only be less sure of it.
  int64_t tempSize = 0;
  platform::Check(platform::FileSizeBytes(Main.TempFile, tempSize), TempFileName);
  platform::Check(platform::CloseFile(Main.TempFile), TempFileName);
  platform::Check(platform::CloseFile(Main.TextFile), textPath);
  platform::Check(platform::CloseFile(Main.AddFile), addPath);
  ReplaceTextFile(tempSize);
}

}  // namespace merge
