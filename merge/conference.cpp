/*
 * Looks a conference up by scanning a fixed-column text file to its end; the path comes from
 * Main.Job, so the job must be stored there before the call.
 */
#include "merge/conference.h"

#include <algorithm>
#include <string>

#include "merge/merge.h"
#include "platform/dos/dos_env.h"

namespace merge {
namespace {

// Column layout of an entry line (1-based columns 1-10, 14-16, 20-39).
constexpr std::size_t KeywordColumns = 10;
// Offsets count from zero: columns 14-16 start at index 13.
constexpr std::size_t NumberColumn = 13, NumberWidth = 3;
constexpr std::size_t NameColumn = 19, NameWidth = 20;

// A line that ends early gives a shorter or empty piece; the check on from keeps substr from
// throwing.
std::string_view Columns(std::string_view line, std::size_t from, std::size_t width) {
  if (from >= line.size()) return {};
  return line.substr(from, width);
}

}  // namespace

platform::ShortString ConferenceName(int16_t conference) {
  platform::ShortString result;
  // No separator is added here, so the configured directory must end in its own backslash.
  std::string name = Main.Job.Config.ConferenceDir().Str() + "CONFCFG." + Main.Job.NodeArg.Str();
  platform::DosFile file;
  platform::AssignFile(file, name);
  platform::Check(platform::ResetText(file), name);
  auto atEnd = [&] {
    bool end = true;
    platform::Check(platform::TextEof(file, end), name);
    return end;
  };
  while (!atEnd()) {
    platform::ShortString line;
    platform::Check(platform::ReadLine(file, line), name);
    while (line.At(0) == ';' && line.Length() > 0 && !atEnd()) platform::Check(platform::ReadLine(file, line), name);
    // A comment on the file's last line also gets here and fails the keyword test.
    const std::string_view text = line.View();
    if (text.substr(0, KeywordColumns) != "CONFERENCE") continue;
    std::string entryName(Columns(text, NameColumn, NameWidth));
    std::replace(entryName.begin(), entryName.end(), '_', ' ');
    const int32_t number = platform::StrToIntOrZero(Columns(text, NumberColumn, NumberWidth));
    // The BBS keeps conference numbers as 16-bit words.
    if (static_cast<uint16_t>(number) == static_cast<uint16_t>(conference)) result = entryName;
  }
  platform::Check(platform::CloseFile(file), name);
  return result;
}

}  // namespace merge
