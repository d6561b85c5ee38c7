#include "door/session_start.h"

#include <optional>

#include "display/door_output.h"
#include "door/clock.h"
#include "door/keys.h"
#include "door/status_bar.h"
#include "platform/dos/console.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/dos/strings.h"
#include "platform/host/console_socket.h"
#include "platform/machine.h"
#include "platform/machine_config.h"
#include "platform/pc/bios.h"
#include "serial/port.h"
#include "serial/timer.h"
#include "session/records.h"
#include "session/session.h"

namespace door {

using session::DoorRecordSize;
using session::NodeConfig;
using session::Session;
namespace {

// The first argument and SYSTEM are cut to this many characters, as the
// door keeps them in 80-character strings.
constexpr std::size_t ArgumentCut = 80;

// A door message as one line of the sysop's diagnostics: the bullets and
// line breaks of the local screen's text taken out.
std::string SysopText(std::string_view message) {
  std::string text;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // The bullet that starts a message, and the blank behind it.
    if (c == '\xFE') {
      if (i + 1 < message.size() && message[i + 1] == ' ') ++i;
      continue;
    }
    if (c == '\r') continue;
    text += c == '\n' ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What a failed open of the node's port means on this machine: the port
// does not exist, or the status in words with the settings that placed it.
std::string PortProblem(uint16_t status) {
  const uint8_t comPort = Session.Config.ComPort();
  const std::string com = "COM" + platform::IntToStr(comPort);
  if (comPort < FirstComPort || comPort > LastComPort) {
    return com + ": no such port (ComPort " + platform::IntToStr(comPort) + " in " + SessionConfigPath() +
           "; the ports are COM1 to COM8)";
  }
  std::string problem = com + ": " + std::string(serial::StatusMeaning(status));
  if (platform::StrToIntOrZero(Session.Config.PortBase().View()) != 0) {
    problem += " (PortBase " + Session.Config.PortBase().Str() + " in " + SessionConfigPath() + ")";
  }
  if (const std::optional<std::string>& given = platform::CurrentMachineConfig().com[comPort - 1U].given) {
    problem += " (TACKON_" + com + "=" + *given + ")";
  }
  return problem;
}

[[noreturn]] void PortOpenFailed(uint16_t status) {
  const std::string line = std::string(PortFailurePrefix) + platform::IntToStr(status);
  platform::WriteStdout(line + "\r\n");
  platform::Diagnose({SysopText(line), "; ", PortProblem(status)});
  platform::ExitProgram(0);
}

// A capture file still open when the program ends another way than through
// EndSession keeps everything written to it. What could not be written
// fails a run that would otherwise have ended well, as every failed write
// does; a run already ending with an error keeps that one's report.
void CloseCaptureAtExit() {
  if (Session.CaptureFile.kind == platform::DosFile::Kind::Closed) return;
  if (platform::ExitingOnSignal()) {
    platform::CloseFileOnSignal(Session.CaptureFile);
    return;
  }
  const int error = platform::CloseFile(Session.CaptureFile);
  if (error != platform::DosOk && platform::ExitCodeInProgress() == 0) {
    platform::RunTimeError(error, SessionCapturePath());
  }
}

// A DOS program writes its record straight into the file; here that is
// the way left when the door directory takes no new file. The record goes
// over the old one as it stands, never into a file truncated first: until
// the new bytes are on the disk a power cut leaves the old record whole,
// not an empty file the next run cannot read. A tail past the record (an
// older format's) is cut only once the record is in, and the file is
// committed before the door goes on.
void WriteDoorRecordInPlace(const std::string& target) {
  platform::DosFile file;
  platform::AssignFile(file, target);
  const auto size = static_cast<uint16_t>(DoorRecordSize);
  platform::Check(platform::FileExists(target) ? platform::ResetRecords(file, size, platform::OpenReadWrite)
                                               : platform::RewriteRecords(file, size),
                  target);
  platform::Check(platform::WriteRecord(file, Session.Door.bytes.data()), target);
  platform::Check(platform::TruncateFile(file), target);
  platform::Check(platform::CommitFile(file), target);
  platform::Check(platform::CloseFile(file), target);
}

// The door record goes back where the BBS reads it: into the file that
// SXDOOR.<node> names, through a link if the sysop made it one (the link
// stays), and whole or not at all. The new record is built in SXDOOR$.<node>
// beside the old one, the program's own file made afresh (so a link or file
// planted at that name never receives it), and renamed over the old one once
// it is whole on the disk, so a failed write never leaves the BBS a
// truncated record.
void WriteBackDoorRecord(const std::string& target) {
  // A read-only door record refuses the write-back as a DOS create over it
  // would.
  if (platform::FileExists(target)) {
    platform::DosFile probe;
    platform::AssignFile(probe, target);
    platform::Check(
        platform::ResetRecords(probe, static_cast<uint16_t>(DoorRecordSize), platform::OpenReadWriteDenyNone), target);
    platform::Check(platform::CloseFile(probe), target);
  }
  const std::string temp = SessionDoorRecordTempPath();
  platform::DosFile file;
  platform::AssignFile(file, temp);
  int error = platform::RewriteOwnRecords(file, static_cast<uint16_t>(DoorRecordSize));
  // A door directory the runner may write files in but not add names to
  // (or one holding something at SXDOOR$ it may not remove): the record is
  // not dropped.
  if (error == platform::DosAccessDenied) {
    WriteDoorRecordInPlace(target);
    return;
  }
  const bool made = error == platform::DosOk;
  if (error == platform::DosOk) error = platform::WriteRecord(file, Session.Door.bytes.data());
  if (error == platform::DosOk) error = platform::CommitFile(file);
  if (file.kind != platform::DosFile::Kind::Closed) {
    const int closeError = platform::CloseFile(file);
    if (error == platform::DosOk) error = closeError;
  }
  if (error == platform::DosOk) error = platform::ReplaceFile(temp, target, platform::TargetLink::Follow);
  if (error != platform::DosOk) {
    if (made) platform::EraseFile(temp);
    platform::RunTimeError(error, target);
  }
}

void AttachPort() {
  Session.SessionPort = nullptr;
  const uint8_t comPort = Session.Config.ComPort();
  // The driver holds resources for COM1 to COM8 only; any other number
  // names no UART, and start-up says so the way a failed open does.
  if (comPort < FirstComPort || comPort > LastComPort) PortOpenFailed(serial::StatusNoUart);
  Session.ComPortIndex = static_cast<uint8_t>(comPort - 1);
  // The caller is on this port; a port nobody set up is a null line, and
  // the door would talk to no one without a word.
  if (!platform::CurrentMachineConfig().com[Session.ComPortIndex].given) {
    const std::string n = platform::IntToStr(comPort);
    platform::Diagnose({"COM", n, ": the node's port (ComPort in ", SessionConfigPath(), "), but ",
                        platform::ComPortSettingName(comPort), " is not set: a null line, no caller"});
  }

  const auto base = static_cast<uint16_t>(platform::StrToIntOrZero(Session.Config.PortBase().View()) & 0xFFFF);
  const auto vector = static_cast<uint8_t>(platform::StrToIntOrZero(Session.Config.PortVector().View()) & 0xFF);
  serial::Driver.SetPortResources(Session.ComPortIndex, base, Session.Config.PortIrq(), vector);

  serial::Driver.OpenPort(Session.SessionPort, Session.ComPortIndex, FirstOpenInSize, FirstOpenOutSize);
  if (serial::AsyncStatus != serial::StatusOk) PortOpenFailed(serial::AsyncStatus);
  serial::ClearPortOptions(Session.SessionPort, CloseTimeOptions);
  serial::SetDtr(Session.SessionPort, true);
  serial::SetRts(Session.SessionPort, true);
  ReopenPort();
}

}  // namespace

void FlushCaptureFile() {
  if (Session.CaptureFile.kind == platform::DosFile::Kind::Closed) return;
  platform::Check(platform::FlushText(Session.CaptureFile), SessionCapturePath());
}

void OpenCaptureFile() {
  const std::string path = SessionCapturePath();
  platform::AssignFile(Session.CaptureFile, path);
  if (platform::FileExists(path)) {
    platform::Check(platform::AppendText(Session.CaptureFile), path);
  } else {
    platform::Check(platform::RewriteText(Session.CaptureFile), path);
  }
}

std::string NodeText() { return platform::IntToStr(Session.Node); }

std::string SessionConfigPath() { return Session.SystemDir.Str() + "CONFIG." + NodeText(); }

std::string SessionDoorRecordPath() { return Session.Config.DoorDir().Str() + "\\SXDOOR." + NodeText(); }

std::string SessionCapturePath() { return Session.Config.CaptureDir().Str() + "\\SXCAP" + NodeText() + ".CAP"; }

// A DOS 8.3 name beside the door record, one per node, so nodes sharing a
// door directory never meet in it.
std::string SessionDoorRecordTempPath() { return Session.Config.DoorDir().Str() + "\\SXDOOR$." + NodeText(); }

void InitDoor() {
  Session.SessionStartTick = platform::ReadTickCount();
  platform::RegisterExitHandler(CloseCaptureAtExit);
  // The pause byte in door text waits for the caller through the key reader.
  InstallPausePrompt();
  StartSession();
}

void StartSession() {
  if (platform::ParamCount() < 1) FatalExit(UsageMessage, "no node number on the command line");

  const platform::ShortString arg = platform::ParamStr(1);
  const std::string_view word = arg.View().substr(0, ArgumentCut);
  const int32_t node = platform::StrToIntOrZero(word);
  if (node < 1 || node > 255) {
    FatalExit(InvalidNodeMessage,
              "\"" + std::string(word) + "\" is not a node number from 1 to 255 (decimal, or $ and hexadecimal)");
  }
  Session.Node = static_cast<uint8_t>(node);
  platform::SetDiagnosticsNode(node);

  const platform::ShortString value = platform::GetEnv("SYSTEM");
  std::string system(value.View().substr(0, ArgumentCut));
  if (system.empty()) FatalExit(SystemMessage, "SYSTEM is not set, or empty");
  if (system.back() != '\\') system += '\\';
  Session.SystemDir = system;

  if (!platform::FileExists(SessionConfigPath())) {
    FatalExit(std::string(NotFoundPrefix) + platform::UpperCase(Session.SystemDir.View()) + "CONFIG." + NodeText(),
              platform::DescribeDosPath(SessionConfigPath()));
  }
  Session.Config = NodeConfig{};
  session::ReadNodeRecord(SessionConfigPath(), platform::OpenReadWriteDenyNone, Session.Config.Span());

  if (!platform::FileExists(SessionDoorRecordPath())) {
    FatalExit(
        std::string(NotFoundPrefix) + platform::UpperCase(Session.Config.DoorDir().View()) + "\\SXDOOR." + NodeText(),
        platform::DescribeDosPath(SessionDoorRecordPath()) + "; the directory is DoorDir of " + SessionConfigPath());
  }
  session::ReadNodeRecord(SessionDoorRecordPath(), platform::OpenReadWrite, Session.Door.Span());
  platform::SetDiagnosticsCaller(Session.Door.UserName().View());

  if (Session.Door.CaptureOn()) OpenCaptureFile();

  if (!Session.Door.LocalMode()) AttachPort();

  session::SetCallerAnsi(Session.Door.Graphics() == session::AnsiTerminal);

  const uint8_t column = platform::WhereX();
  const uint8_t row = platform::WhereY();
  Session.DoorCursor = {column, row};
  Session.ScreenRows = platform::GetWindow().bottom;

  const bool bar = Session.Door.StatusBarOn();
  platform::SetWindow(1, session::FirstDoorRow(), 80, Session.ScreenRows);

  Session.StatusTick = Session.LastKeyTick = platform::ReadTickCount();
  Session.TwoMinuteWarned = false;

  if (bar) {
    DrawStatusBar(BarBlank);
    DrawStatusBar(BarAll);
    // Window rows are two less than screen rows; a cursor that stood on the
    // bar's rows falls outside the window and stays at its top-left corner.
    platform::GotoXY(column, static_cast<uint8_t>(row - session::StatusBarRows));
    // The door's own output then starts at that corner too: from the noted
    // place it would draw its first lines over the bar (the emulated screen
    // starts with the cursor at the top, and a board may leave it there).
    if (row <= session::StatusBarRows) {
      Session.DoorCursor = {platform::WhereX(), static_cast<uint8_t>(platform::WhereY() + session::StatusBarRows)};
    }
  } else {
    platform::GotoXY(column, static_cast<uint8_t>(row - 1));
    platform::WriteStdout("\r\n");
  }
  // The sysop may look in from now on: the node, the caller and the time
  // are what the consoles' list shows.
  platform::PublishConsole({Session.Node, std::string(Session.Door.UserName().View()), SecondsLeft});
}

void ReopenPort() {
  if (Session.Door.LocalMode()) return;
  if (Session.SessionPort != nullptr) serial::Driver.ClosePort(Session.SessionPort);
  Session.ComPortIndex = static_cast<uint8_t>(Session.Config.ComPort() - 1);
  serial::Driver.OpenPort(Session.SessionPort, Session.ComPortIndex, SessionBufferSize, SessionBufferSize);
  const uint16_t status = serial::AsyncStatus;
  if (status != serial::StatusOk) PortOpenFailed(status);
  // A speed the driver refuses goes to the port's error handler only; the
  // session runs on at the UART's current speed.
  serial::Driver.SetLine(Session.SessionPort, Session.Door.Baud(), 0, 8, 1);
  serial::ClearPortOptions(Session.SessionPort, CloseTimeOptions);
  serial::SetDtr(Session.SessionPort, true);
  serial::SetRts(Session.SessionPort, true);
}

void FatalExit(std::string_view message, std::string_view detail) {
  platform::ClrScr();
  platform::WriteStdout(std::string(FatalTitle) + "\r\n");
  platform::WriteStdout(std::string(32, ' ') + "\r\n");
  platform::WriteStdout(std::string(message) + "\r\n");
  platform::Diagnose({SysopText(message), detail.empty() ? "" : "; ", detail});
  platform::ExitProgram(0);
}

void EndSession() {
  const std::string target = SessionDoorRecordPath();
  if (Session.Door.CaptureOn()) platform::Check(platform::CloseFile(Session.CaptureFile), SessionCapturePath());
  Session.Door.SetTimeLeft(SecondsLeft());

  WriteBackDoorRecord(target);

  if (!Session.Door.LocalMode()) {
    // A line already found stuck had its one wait: the caller whose window
    // is shut gets the end of the session at once, not another drain.
    if (!display::Output.RemoteStuck) {
      serial::DrainOutput(Session.SessionPort, EndDrainTicks);
      // The drain that took all its time is the last wait for that line:
      // the exit's flush of the host line waits no more either.
      if (serial::AsyncStatus % serial::ReportedOffset == serial::StatusTimeout) display::Output.RemoteStuck = true;
    }
    serial::Driver.ClosePort(Session.SessionPort);
  }
}

}  // namespace door
