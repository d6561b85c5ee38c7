// A BBS node on disk, as the tests build it: the node's records and the
// files of a run in a directory laid out as a board keeps them, and the
// machine the programs find them on, with drive C: at that directory.
//
//   BBS\               the BBS home directory (SYSTEM=C:\BBS)
//   BBS\CONFIG.<n>     the node's configuration
//   BBS\CONFCFG.<n>    the conference file; BBS\BBS.ADD the add-file
//   BBS\DOORS\         the door directory, with SXDOOR.<n>
//   BBS\CAP\           the capture directory, with SXCAP<n>.CAP
//   UP\                the upload directory a merge runs in, with PACK.TXT
//
// The records start as every test's node does: those directories, COM1,
// and a caller named JOHN SMITH; a test sets what its case is about and
// writes them. The directories are there from the start; the files only
// once a test writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_files.h"
#include "session/records.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// How the machine a node's programs run on is set up, with the DOS
// environment around it: drive C: at driveC, SYSTEM C:\BBS, the local
// screen as text on standard output, COM1 a null line and no local console
// published (TACKON_CONSOLE=off). The one place
// that says it, for runs of the programs, for their pieces run in this
// process and for the children of the fault tables.
Environment NodeEnvironment(const std::filesystem::path& driveC);

// Sets name to value, adding it when it is not there yet; Unset takes it out.
void SetVariable(Environment& env, const std::string& name, const std::string& value);
void UnsetVariable(Environment& env, const std::string& name);
// "NAME='value' ..." for a shell command line.
std::string ShellAssignments(const Environment& env);

// The drives NodeEnvironment(driveC) names, through the machine's own
// reading of the settings: for the test machine of pieces of a program run
// in this process (TestMachine takes them in its configuration).
platform::DriveRoots NodeDrives(const std::filesystem::path& driveC);

// SYSTEM as env gives it, in this process's environment, put back at the
// end of the scope: the one variable a piece of a program run in this
// process reads from the environment itself, through the DOS environment
// service, as the program does. Nothing else of env is set.
class SystemHere {
 public:
  explicit SystemHere(const Environment& env);
  ~SystemHere();
  SystemHere(const SystemHere&) = delete;
  SystemHere& operator=(const SystemHere&) = delete;

 private:
  std::optional<std::string> before_;
};

// For a child process about to run a whole program's start-up in place of
// the program: env set in its environment, as a board hands it over (the
// start-up reads the machine's settings from there). Never in the test's
// own process.
void SetEnvironmentOfChild(const Environment& env);

// A door program run as a BBS node runs it, on NodeEnvironment(driveC).
ProgramRun NodeRun(const std::string& program, std::vector<std::string> args, const std::filesystem::path& cwd,
                   const std::filesystem::path& driveC);

class NodeOnDisk {
 public:
  // number is the node as the command line gives it ("1", "01").
  explicit NodeOnDisk(std::filesystem::path root, std::string number = "1");
  explicit NodeOnDisk(const TempDir& dir, std::string number = "1") : NodeOnDisk(dir.path(), std::move(number)) {}

  session::NodeConfig config;
  session::DoorRecord record;

  const std::filesystem::path& root() const { return root_; }
  const std::string& number() const { return number_; }

  // The files' names under the root, as TempDir::Read and Write take them.
  std::string ConfigName() const { return "BBS/CONFIG." + number_; }
  std::string DoorName() const { return "BBS/DOORS/SXDOOR." + number_; }
  std::string CaptureName() const { return "BBS/CAP/SXCAP" + number_ + ".CAP"; }
  std::string ConferenceName() const { return "BBS/CONFCFG." + number_; }
  std::string AddFileName() const { return "BBS/BBS.ADD"; }
  std::string TextName() const { return "UP/PACK.TXT"; }
  std::filesystem::path Path(const std::string& name) const { return root_ / name; }

  // The layout's directories (again, after a test took them away).
  void MakeDirectories() const;
  // CONFIG.<n> and SXDOOR.<n> from the records; CONFIG.<n> alone.
  void Write() const;
  void WriteConfig() const;
  // The same records as another node's.
  void WriteAs(const std::string& number) const;
  // A node file of exactly these bytes (a short one, one with a tail).
  void WriteConfigFile(const std::string& bytes) const;
  void WriteDoorFile(const std::string& bytes) const;
  void WriteConferences(const std::string& text) const;
  void WriteAddFile(const std::string& text) const;
  void WriteText(const std::string& text) const;

  std::string ConfigBytes() const { return {config.bytes.begin(), config.bytes.end()}; }
  std::string RecordBytes() const { return {record.bytes.begin(), record.bytes.end()}; }
  // SXDOOR.<n> as it is on disk now, and as a record (a file of the wrong
  // size fails the test).
  std::string DoorFile() const;
  session::DoorRecord Written() const;

  // The program run on this node, from the upload directory unless told.
  ProgramRun Run(const std::string& program, std::vector<std::string> args,
                 const std::filesystem::path& cwd = {}) const;

 private:
  void Put(const std::string& name, const std::string& bytes) const;

  std::filesystem::path root_;
  std::string number_;
};

// What a merge writes after each pass of the add-file: the program's
// signature line between two lines of 67 blanks, as the merged text holds
// it, written out here rather than taken from the program.
inline std::string MergeTrailer() {
  const std::string blanks(67, ' ');
  return blanks + "\r\n" + "                  --*-- kELPIe t-ACKOn v1.0 By ZeNuBi/KeLPiE --*-- \r\n" + blanks + "\r\n";
}

}  // namespace testsupport
