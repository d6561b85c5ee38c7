// The node files made from a board's drop file, and nodefile's import and
// export verbs: a drop file read, the node's files written as a set and
// the door's settings printed; after the run, the time the door record
// says is left written back into the drop file.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/host_files.h"
#include "platform/dos/stdout.h"
#include "platform/machine_config.h"
#include "tools/dropfile.h"

namespace tools {
namespace {

// A drop file is a few hundred bytes; anything far larger is not one, and
// is not read into memory whole.
constexpr std::size_t DropFileLimit = std::size_t{64} * 1024;
// The DOS drive that stands for the node directory in the records' paths:
// N for node, clear of the C: a board's own set-up usually maps.
constexpr char NodeDrive = 'N';

// The sample node's settings (examples/node/CONFIG.1.txt, SXDOOR.1.txt):
// what a node made from a drop file gets for everything the drop file
// cannot tell. Only node settings come from there; caller facts a drop
// file lacks stay empty, since the sample's caller is somebody else.
constexpr uint8_t SampleComPort = 1;
constexpr uint8_t SampleBarForeground = 15;
constexpr uint8_t SampleBarBackground = 1;
constexpr uint8_t SamplePageForeground = 14;
constexpr std::string_view SampleMacro0 = "@0FOne moment please, the sysop is here.";
constexpr std::string_view SampleConferences =
    "; Conferences of node 1\r\n"
    "; keyword   number   name (underscores show as blanks)\r\n"
    "CONFERENCE     1   Main_Board\r\n"
    "CONFERENCE     2   Amiga_Demos\r\n"
    "CONFERENCE     3   PC_Utilities\r\n";

// Characters no POSIX shell treats specially, in any position.
bool ShellPlain(char c) {
  constexpr std::string_view punctuation = "_@%+=:,./-";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         punctuation.find(c) != std::string_view::npos;
}

// A DOOR32.SYS with a descriptor the door inherits as its caller's line.
bool HandsOverLine(const DropFile& drop) {
  return drop.format == DropFormat::Door32 && drop.link != CallerLink::Local && drop.handle >= 0;
}

int Fail(const std::string& message) {
  platform::WriteStderr("nodefile: " + ShownText(message) + "\n");
  platform::LogDiagnostic({message});
  return 1;
}

int Usage() {
  platform::WriteStderr(
      "usage: nodefile import DROPFILE DIR\n"
      "       nodefile export DROPFILE DIR\n"
      "DROPFILE is a DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF; DIR the host directory of the node's files.\n");
  return 2;
}

std::string Join(const std::string& dir, std::string_view name) {
  return dir.empty() || dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

// The drop file named by path, its name looked up whatever its case, read
// and understood. On failure the message has been given.
bool LoadDropFile(const std::string& path, std::string& found, std::string& bytes, DropFile& drop) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  std::string error;
  const std::string entry =
      platform::FindHostEntry(dir, slash == std::string::npos ? path : path.substr(slash + 1), error);
  if (!error.empty()) {
    Fail(error);
    return false;
  }
  found = entry.empty() ? path : (dir.empty() ? entry : Join(dir, entry));
  if (!platform::ReadHostFile(found, DropFileLimit, bytes, error)) {
    Fail(error);
    return false;
  }
  DropFileError problem;
  if (!ReadDropFile(found, bytes, drop, problem)) {
    Fail(found + (problem.line > 0 ? ": line " + std::to_string(problem.line) : "") + ": " + problem.problem);
    return false;
  }
  // The log names whom the import or export was for.
  platform::SetDiagnosticsNode(drop.node);
  platform::SetDiagnosticsCaller(drop.userName);
  return true;
}

// A node file's place in dir: the existing entry of that name in any case,
// so a board's lower-case file is replaced rather than doubled. Empty, with
// error set, when the directory cannot be read: a name written as given
// then could double the board's file.
std::string NodeFilePath(const std::string& dir, const std::string& name, std::string& error) {
  const std::string entry = platform::FindHostEntry(dir, name, error);
  if (!error.empty()) return {};
  return Join(dir, entry.empty() ? name : entry);
}

// The record's room for a text field, in characters.
std::size_t DoorFieldCapacity(std::string_view name) {
  for (const session::FieldInfo& field : session::DoorRecordFields()) {
    if (field.name == name) return field.capacity;
  }
  return 0;
}

// A name or location longer than its field is cut by the record; the sysop
// hears of it once, both together, since the caller's name is how the
// board and the door find each other's records.
void SayCutTexts(const DropFile& drop) {
  std::string said;
  const auto look = [&](std::string_view what, std::string_view field, const std::string& text) {
    const std::size_t capacity = DoorFieldCapacity(field);
    if (text.size() <= capacity) return;
    said += said.empty() ? "" : "; ";
    said += std::string(what) + " " + QuotedLine(text) + " (" + std::to_string(text.size()) +
            " characters) cut to its field's " + std::to_string(capacity) + ": " + QuotedLine(text.substr(0, capacity));
  };
  look("the caller's name", "UserName", drop.userName);
  look("the location", "Location", drop.location.value_or(""));
  if (!said.empty()) platform::Diagnose({"SXDOOR.", std::to_string(drop.node), ": ", said});
}

int Import(const std::string& dropPath, const std::string& dirArg) {
  std::string found, bytes;
  DropFile drop;
  if (!LoadDropFile(dropPath, found, bytes, drop)) return 1;
  const int status = WriteNodeFiles(drop, dirArg);
  // The board runs a remote caller without handing over a descriptor: the
  // settings have no line, and without one the door would talk to nobody.
  if (status == 0 && drop.format == DropFormat::Door32 && drop.link != CallerLink::Local && !HandsOverLine(drop)) {
    platform::Diagnose({found, ": comm handle ", std::to_string(drop.handle),
                        ": no descriptor to inherit; the door script must name the caller's line (",
                        platform::ComPortSettingName(SampleComPort), ")"});
  }
  return status;
}

int Export(const std::string& dropPath, const std::string& dir) {
  std::string found, bytes;
  DropFile drop;
  if (!LoadDropFile(dropPath, found, bytes, drop)) return 1;
  std::string recordBytes, error;
  const std::string recordPath = NodeFilePath(dir, "SXDOOR." + std::to_string(drop.node), error);
  if (recordPath.empty()) return Fail(error);
  if (!platform::ReadHostFile(recordPath, DropFileLimit, recordBytes, error)) return Fail(error);
  if (recordBytes.size() < session::DoorRecordSize) {
    return Fail(recordPath + ": holds " + std::to_string(recordBytes.size()) + " bytes, less than one record of " +
                std::to_string(session::DoorRecordSize));
  }
  session::DoorRecord record;
  std::copy_n(recordBytes.begin(), session::DoorRecordSize, record.bytes.begin());
  if (!platform::ReplaceHostFile(found, WithTimeLeft(bytes, drop, record.TimeLeft()), error)) return Fail(error);
  return 0;
}

}  // namespace

int WriteNodeFiles(const DropFile& drop, const std::string& dirArg) {
  if (!platform::IsHostDirectory(dirArg)) return Fail(dirArg + ": not a directory");
  std::string error;
  // The door finds the directory through the printed setting after the
  // script has changed directories, so it is named absolutely.
  const std::string dir = platform::CanonicalHostPath(dirArg, error);
  if (dir.empty()) return Fail(error);
  const std::string node = std::to_string(drop.node);

  session::NodeConfig config;
  session::DoorRecord record;
  BuildNodeConfig(drop, NodeDrive, config);
  BuildDoorRecord(drop, record);
  const std::string configPath = NodeFilePath(dir, "CONFIG." + node, error);
  if (configPath.empty()) return Fail(error);
  const std::string recordPath = NodeFilePath(dir, "SXDOOR." + node, error);
  if (recordPath.empty()) return Fail(error);
  // The conference list is the sysop's to edit: one already there stays.
  const bool newConferences = platform::FindHostEntry(dir, "CONFCFG." + node, error).empty();
  if (!error.empty()) return Fail(error);
  const std::string conferencePath = NodeFilePath(dir, "CONFCFG." + node, error);
  if (conferencePath.empty()) return Fail(error);
  // Every place is looked at before anything is written, so a refusal
  // leaves the directory as it was.
  for (const std::string* path : {&configPath, &recordPath}) {
    if (!platform::ReplaceableHostFile(*path, error)) return Fail(error);
  }
  const auto view = [](const auto& bytesOf) {
    return std::string_view(reinterpret_cast<const char*>(bytesOf.data()), bytesOf.size());
  };
  // Every file is written whole as a temporary before any name changes, so
  // a failure while writing (a full disk, an owner that cannot be kept)
  // leaves the previous caller's files as a set. The door record is renamed
  // last: it is what a board looks at to see whether a door has a caller.
  const std::string conferenceText = SampleConferenceFile();
  std::vector<std::pair<const std::string*, std::string_view>> contents;
  if (newConferences) contents.emplace_back(&conferencePath, conferenceText);
  contents.emplace_back(&configPath, view(config.bytes));
  contents.emplace_back(&recordPath, view(record.bytes));
  std::vector<platform::PreparedHostFile> prepared(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (!platform::PrepareHostFile(*contents[i].first, contents[i].second, prepared[i], error)) {
      for (std::size_t j = 0; j < i; ++j) platform::DiscardHostFile(prepared[j]);
      return Fail(error);
    }
  }
  if (!platform::CommitHostFiles(prepared, error)) return Fail(error);
  SayCutTexts(drop);
  platform::WriteStdout(DoorSettings(drop, NodeDrive, dir));
  return 0;
}

void BuildNodeConfig(const DropFile& drop, char drive, session::NodeConfig& config) {
  config = session::NodeConfig{};
  const std::string root(1, drive);
  config.SetConferenceDir(root + ":\\");  // kept with its trailing backslash
  config.SetDoorDir(root + ":");          // these two without one
  config.SetCaptureDir(root + ":");
  config.SetComPort(drop.comPort > 0 ? static_cast<uint8_t>(drop.comPort) : SampleComPort);
  config.SetPortIrq(0);
  config.SetPortVector("0");
  config.SetPortBase("0");
  config.SetBarForeground(SampleBarForeground);
  config.SetBarBackground(SampleBarBackground);
  config.SetPageForeground(SamplePageForeground);
  config.SetNoLocalColour(0);
  config.SetMacro(0, SampleMacro0);
}

void BuildDoorRecord(const DropFile& drop, session::DoorRecord& record) {
  record = session::DoorRecord{};
  record.SetUserName(drop.userName);
  record.SetLocation(drop.location.value_or(""));
  record.SetConference(drop.conference.value_or(0));
  record.SetSecurityLevel(drop.securityLevel.value_or(0));
  record.SetUploadCount(drop.uploads.value_or(0));
  record.SetDownloadCount(drop.downloads.value_or(0));
  record.SetTimeLeft(drop.timeLeft);
  record.SetGraphics(drop.ansi ? "ANS" : "ASC");
  record.SetLocalMode(drop.link == CallerLink::Local);
  record.SetStatusBarOn(true);  // as on the sample node
  record.SetBaud(drop.baud);
}

std::string SampleConferenceFile() { return std::string(SampleConferences); }

std::string ShellQuoted(const std::string& text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), ShellPlain)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string DoorSettings(const DropFile& drop, char drive, const std::string& hostDir) {
  // SYSTEM without its backslash: the door adds one, and a bare N: needs
  // no quoting, so the line reads the same to env and to a shell.
  std::string out = "SYSTEM=" + std::string(1, drive) + ":\n";
  out += "TACKON_DRIVE_" + std::string(1, drive) + "=" + ShellQuoted(hostDir) + "\n";
  // Only DOOR32.SYS hands over the line itself; DOOR.SYS and DORINFO name
  // a port whose host side the door script knows, not the drop file.
  if (HandsOverLine(drop)) {
    out += platform::ComPortSettingName(SampleComPort) + "=fd:" + std::to_string(drop.handle) +
           (drop.link == CallerLink::Socket ? ",telnet" : "") + "\n";
  }
  return out;
}

int DropFileMain(int argc, const char* const* argv) {
  if (argc != 3) return Usage();
  const std::string_view verb = argv[0];
  if (verb == "import") return Import(argv[1], argv[2]);
  if (verb == "export") return Export(argv[1], argv[2]);
  return Usage();
}

}  // namespace tools
