// The conference lookup over a conference file of arbitrary bytes: whatever
// the file holds, a lookup gives a name of at most 20 characters with the
// underscores shown as blanks, reads the same twice, and a lookup of a
// number written into the file as a proper entry at its end finds it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "merge/conference.h"
#include "merge/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzsupport::EnterScratchDirectory();
  FuzzedDataProvider in(data, size);
  const int16_t conference = in.ConsumeIntegral<int16_t>();
  const bool appendEntry = in.ConsumeBool();
  std::string file = in.ConsumeRemainingBytesAsString();

  merge::Main.Job.NodeArg = "1";
  merge::Main.Job.Config.SetConferenceDir("");
  const bool endsClean = file.find('\x1A') == std::string::npos &&
                         (file.empty() || file.back() == '\r' || (file.size() >= 2 && file.ends_with("\r\n")));
  const bool entryCounts = appendEntry && endsClean && conference >= 0 && conference <= 999;
  if (entryCounts) {
    char entry[48];
    std::snprintf(entry, sizeof entry, "CONFERENCE   %3d   Fuzz_Entry\r\n", conference);
    file += entry;
  }
  fuzzsupport::WriteScratchFile("CONFCFG.1", file);

  const platform::ShortString name = merge::ConferenceName(conference);
  fuzzsupport::Require(name.Length() <= 20, "conference name longer than 20");
  fuzzsupport::Require(name.View().find('_') == std::string_view::npos, "underscore left in a name");
  fuzzsupport::Require(merge::ConferenceName(conference) == name, "two lookups disagree");
  // A file ending in a comment line swallows nothing after it, so the last
  // proper entry wins.
  if (entryCounts) fuzzsupport::Require(name == "Fuzz Entry", "the last matching entry was not found");
  return 0;
}
