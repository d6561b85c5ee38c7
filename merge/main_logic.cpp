#include "merge/main_logic.h"

#include "display/door_output.h"
#include "door/session_start.h"
#include "merge/merge.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/machine_config.h"
#include "session/records.h"

namespace merge {
namespace {

// Kept without line ends because the two texts built from these lines differ there: CR LF on the
// usage screen, a bare LF in the help.
constexpr std::string_view UsageLines[] = {
    ">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]----------------------------------<<",
    " ",
    "  Usage: TACKON <Node> <Textfile> <Add-File> ",
    " ",
    "  Example: TACKON 1 PACK.TXT C:\\BBS\\ADDS\\BBS.ADD ",
    " ",
    " In the Add-file, special keywords can be used to show ",
    " information about the user:",
    "",
    " @keyword       @ ",
    " ^^^^^^^^^^^^^^^^ ",
    "        `- the full length of THIS string indicates the size used for it in the",
    "           destination textfile.",
    " ",
    "Available keywords: ",
    "UPLOADER        TIME         AREA       NODE",
    "LOCATION        DATE         CPS",
    "",
    "Example: ",
    "@UPLOADER    @ ",
    "      ^- shows the uploader of the file at this position using 14 characters ",
    " ",
    ">>--[KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE]----------------------------------<<",
};

// The host settings, one entry each; the manual page has the whole story.
// SYSTEM is the DOS program's own, the rest the machine's.
constexpr std::string_view SystemSetting =
    "Settings (environment variables):\n"
    "  SYSTEM              the BBS home directory as a DOS path (C:\\BBS)\n";

// Dashes in magenta, stars in light magenta, the words in light grey, all
// on black.
constexpr std::string_view StartBanner =
    "              @X05--@X0D*@X05-- @X07KeLPiE Tack-On V1.0 By ZeNuBi/KeLPiE @X05--@X0D*@X05-- @X07  ";
// Counts the colour codes too: eight codes of four characters make 32, which leaves 65 visible
// columns.
static_assert(StartBanner.size() == 97);

}  // namespace

std::string UsageScreen() {
  std::string screen;
  for (std::string_view line : UsageLines) {
    screen += line;
    screen += "\r\n";
  }
  return screen;
}

std::string HelpText() {
  std::string text;
  for (std::string_view line : UsageLines) {
    text += line;
    text += '\n';
  }
  return text + "\n" + std::string(SystemSetting) + platform::SettingsHelp(platform::SettingsFor::Doors) +
         "More in tackon(1).\n";
}

std::string ConfigPath(std::string_view systemDir, std::string_view nodeArg) {
  std::string path(systemDir);
  if (path.empty() || path.back() != '\\') path += '\\';
  return path + "CONFIG." + std::string(nodeArg);
}

std::string DoorRecordPath(std::string_view doorDir, std::string_view nodeArg) {
  // Unlike in ConfigPath, the backslash is added without a look at how doorDir ends.
  return std::string(doorDir) + "\\SXDOOR." + std::string(nodeArg);
}

void ShowStartBanner() {
  display::AnsiWriteLn(" ");
  display::AnsiWriteLn(" ");
  display::DoorWriteLn(StartBanner);
  display::AnsiWriteLn(" ");
}

void RunMainLogic() {
  if (platform::ParamStr(1).Empty() || platform::ParamStr(2).Empty() || platform::ParamStr(3).Empty()) {
    platform::WriteStdout(UsageScreen());
    const bool noText = platform::ParamStr(2).Empty();
    platform::Diagnose({"Usage: TACKON <Node> <Textfile> <Add-File>; the command line has no ",
                        noText ? "text file" : "add-file",
                        noText && platform::ParamStr(3).Empty() ? " and no add-file" : ""});
    platform::ExitProgram(0);
  }
  ShowStartBanner();
  // A capture directory whose disk is full shows here, before any file of
  // the merge is touched, not after the text has been replaced.
  door::FlushCaptureFile();
  MergeJob job;
  job.NodeArg = platform::ParamStr(1);
  job.TextPath = platform::ParamStr(2);
  job.AddPath = platform::ParamStr(3);

  // The text file and the add-file are opened before the node's records
  // are read: a missing file is reported before any record is looked at.
  platform::AssignFile(Main.TextFile, job.TextPath.View());
  // An upload's text file can come out of a caller's archive: a link there
  // would have the merge read, and replace, whatever file it names.
  Main.TextFile.refuseLinks = true;
  platform::Check(platform::ResetRecords(Main.TextFile, TextBlockSize, platform::OpenReadWrite), job.TextPath.View());
  platform::AssignFile(Main.AddFile, job.AddPath.View());
  platform::Check(platform::ResetText(Main.AddFile), job.AddPath.View());

  session::ReadNodeRecord(ConfigPath(platform::GetEnv("SYSTEM").View(), job.NodeArg.View()), platform::OpenReadWrite,
                          job.Config.Span());
  session::ReadNodeRecord(DoorRecordPath(job.Config.DoorDir().View(), job.NodeArg.View()), platform::OpenReadWrite,
                          job.Door.Span());

  MergeAddFile(job);
  platform::ExitProgram(0);
}

}  // namespace merge
