// Drop files of any content under each name a board gives them: reading
// never fails other than by refusing, what it accepts is within the node
// records' ranges, the node files and settings can be made from it, and
// the time left written back reads back as that time, leaves every other
// field as it was, and is the same when written a second time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "session/records.h"
#include "tools/dropfile.h"

namespace {

using fuzzsupport::Require;

// The first input byte picks the name; the content tells the rest.
constexpr std::string_view Names[] = {"DOOR32.SYS",    "door.sys",    "DORINFO1.DEF",
                                      "dorinfo12.def", "DORINFO.DEF", "drop.txt"};

bool SameCaller(const tools::DropFile& a, const tools::DropFile& b) {
  return a.format == b.format && a.lineCount == b.lineCount && a.node == b.node && a.link == b.link &&
         a.handle == b.handle && a.comPort == b.comPort && a.baud == b.baud && a.userName == b.userName &&
         a.location == b.location && a.conference == b.conference && a.securityLevel == b.securityLevel &&
         a.uploads == b.uploads && a.downloads == b.downloads && a.ansi == b.ansi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = Names[data[0] % std::size(Names)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tools::DropFile drop;
  tools::DropFileError error;
  if (!tools::ReadDropFile(name, bytes, drop, error)) {
    Require(!error.problem.empty() && error.problem.find('\n') == std::string::npos, "a refusal is one line");
    return 0;
  }
  Require(drop.node >= 1 && drop.node <= 255, "node within 1 to 255");
  Require(drop.comPort >= 0 && drop.comPort <= 8, "port within COM0 to COM8");
  Require(drop.baud >= 0, "speed not negative");
  Require(drop.link == tools::CallerLink::Local || drop.format != tools::DropFormat::Door32 || drop.handle >= 0,
          "a remote DOOR32.SYS caller has a handle");

  session::NodeConfig config;
  session::DoorRecord record;
  tools::BuildNodeConfig(drop, 'N', config);
  tools::BuildDoorRecord(drop, record);
  Require(record.TimeLeft() == drop.timeLeft, "time left in the record");
  Require(record.LocalMode() == (drop.link == tools::CallerLink::Local), "local mode in the record");
  const std::string settings = tools::DoorSettings(drop, 'N', "/srv/node");
  Require(settings.starts_with("SYSTEM=N:\nTACKON_DRIVE_N=/srv/node\n"), "settings begin with SYSTEM and the drive");

  // Write back a time taken from the input, and read the result again.
  int32_t seconds = static_cast<int32_t>(size * 7919 % 200000) - 1000;
  const std::string written = tools::WithTimeLeft(bytes, drop, seconds);
  tools::DropFile again;
  Require(tools::ReadDropFile(name, written, again, error), "the written-back file reads again");
  Require(SameCaller(drop, again), "the write-back keeps every other field");
  const int32_t left = seconds < 0 ? 0 : seconds;
  const int32_t expected = drop.format == tools::DropFormat::DoorSys ? left : left / 60 * 60;
  Require(again.timeLeft == expected, "the written-back time reads back");
  Require(tools::WithTimeLeft(written, again, seconds) == written, "a second write-back changes nothing");
  return 0;
}
