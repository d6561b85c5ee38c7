// Add-file line expansion: arbitrary lines, and lines built from text and
// keyword fields (any case, any filler, unknown keywords, fields left open)
// whose expansion is known piece by piece: a known field comes out at
// exactly its width, an unknown one vanishes, text stays as it is, and a
// field without its closing "@" leaves the rest of the line as written.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "merge/merge.h"
#include "platform/pc/clock.h"

namespace {

constexpr const char* Keywords[] = {"UPLOADER", "LOCATION", "TIME", "DATE", "NODE", "AREA", "CPS"};
constexpr char Fillers[] = {' ', ' ', ' ', '#', '.', '-', '_', '1', '\t', '\xB0'};

std::string RandomCase(FuzzedDataProvider& in, std::string word) {
  for (char& c : word) {
    if (in.ConsumeBool()) c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzsupport::EnterScratchDirectory();
  FuzzedDataProvider in(data, size);

  static platform::ManualClock clock;
  platform::LocalDateTime at;
  at.year = in.ConsumeIntegralInRange(1980, 2107);
  at.month = in.ConsumeIntegralInRange(1, 12);
  at.day = in.ConsumeIntegralInRange(1, 28);
  at.dayOfWeek = in.ConsumeIntegralInRange(0, 6);
  at.hour = in.ConsumeIntegralInRange(0, 23);
  at.minute = in.ConsumeIntegralInRange(0, 59);
  at.second = in.ConsumeIntegralInRange(0, 59);
  clock.Set(at);
  platform::SetClock(&clock);

  merge::Main.Job.Door.SetUserName(in.ConsumeRandomLengthString(40));
  merge::Main.Job.Door.SetLocation(in.ConsumeRandomLengthString(40));
  merge::Main.Job.Door.SetCps(in.ConsumeIntegral<int32_t>());
  merge::Main.Job.Door.SetConference(in.ConsumeIntegralInRange<int16_t>(-2, 4));
  merge::Main.Job.Config.SetConferenceDir("");
  std::string node = std::to_string(in.ConsumeIntegralInRange(0, 300));
  if (in.ConsumeBool()) node.insert(0, "0");
  merge::Main.Job.NodeArg = node;
  fuzzsupport::WriteScratchFile(
      "CONFCFG." + node,
      "; fuzz\r\nCONFERENCE     0   Main\r\nCONFERENCE     1   A_Name_Of_Twenty_Five_Chars\r\n"
      "CONFERENCE    -1   Minus\r\nCONFERENCE     3   \r\n");

  if (in.ConsumeBool()) {
    // An arbitrary line: only the general rules can be checked.
    const std::string line = in.ConsumeRandomLengthString(300);
    const platform::ShortString shortLine(line);
    const std::string out = merge::ExpandedLine(shortLine);
    fuzzsupport::Require(out.size() <= shortLine.Length(), "expansion grew the line");
    if (shortLine.View().find('@') == std::string_view::npos) {
      fuzzsupport::Require(out == shortLine.View(), "a line without fields changed");
    }
    return 0;
  }

  std::string line, expected;
  bool open = false;  // a field without its closing "@": the rest is verbatim
  while (in.remaining_bytes() > 0 && line.size() < 240 && !open) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        std::string text = in.ConsumeRandomLengthString(20);
        std::erase(text, '@');
        line += text;
        expected += text;
        break;
      }
      case 1:
      case 2: {
        const int which = in.ConsumeIntegralInRange(0, 7);
        const std::string keyword = which < 7 ? Keywords[which] : std::string("UPLOAD");
        std::string field = "@" + RandomCase(in, keyword);
        const int fill = in.ConsumeIntegralInRange(0, 30);
        for (int i = 0; i < fill; ++i) field += Fillers[in.ConsumeIntegralInRange<std::size_t>(0, sizeof Fillers - 1)];
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
          open = true;
          line += field;
          expected += field;
          break;
        }
        field += "@";
        line += field;
        if (which < 7) expected += merge::PadToWidth(*merge::FieldValue(keyword), field.size());
        break;
      }
      default:
        line += "@@";  // an empty field: no keyword, width 2
        break;
    }
  }
  if (line.size() > platform::ShortStringMax) return 0;  // the cut would split a field
  const std::string out = merge::ExpandedLine(line);
  fuzzsupport::Require(out == expected, "a built line expanded wrongly");
  return 0;
}
