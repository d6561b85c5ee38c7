/*
 * Lays out a node's files under a host directory that stands for drive C, and describes how to run
 * a program against them. NodeEnvironment ties the two together: NodeRun hands it to a program,
 * and NodeDrives derives from it the drives for a machine inside the test, so both see the same
 * tree. A NodeOnDisk starts with its directories only; the configuration and the door record reach
 * the disk when one of the Write methods is called, before the program is started.
 */
#include "tests/support/node_on_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dos/dos_files.h"
#include "platform/machine_config.h"

namespace testsupport {

Environment NodeEnvironment(const std::filesystem::path& driveC) {
  // No local console published: tests run many doors of one node at once,
  // whatever runs them (ctest, or the suite's binary under an emulator).
  return {{"TACKON_DRIVE_C", driveC.string()},
          {"SYSTEM", "C:\\BBS"},
          {"TACKON_DISPLAY", "text"},
          {"TACKON_COM1", "null"},
          {"TACKON_CONSOLE", "off"}};
}

// Changes the value in place, or appends when the name is new, so a list with unique names keeps
// them unique.
void SetVariable(Environment& env, const std::string& name, const std::string& value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

void UnsetVariable(Environment& env, const std::string& name) {
  std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
}

std::string ShellAssignments(const Environment& env) {
  std::string out;
  for (const auto& [name, value] : env) {
    std::string quoted;
    // Inside single quotes the shell takes all characters literally except the quote itself, which
    // is closed, escaped and reopened: it's becomes 'it'\''s'. Names are written unquoted, so they
    // must be valid variable names.
    for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += name + "='" + quoted + "' ";
  }
  return out;
}

platform::DriveRoots NodeDrives(const std::filesystem::path& driveC) {
  const Environment env = NodeEnvironment(driveC);
  // The lookup answers from env alone, so variables set in the test's own process have no
  // influence; a name not in env counts as unset.
  return platform::ReadMachineConfig([&env](const std::string& name) {
           for (const auto& [n, value] : env) {
             if (n == name) return std::optional<std::string>(value);
           }
           return std::optional<std::string>();
         })
      .config.drives;
}

SystemHere::SystemHere(const Environment& env) {
  const char* old = std::getenv("SYSTEM");
  // Copied at once, because the pointer from getenv may no longer hold after the setenv below.
  if (old != nullptr) before_ = old;
  const auto it = std::find_if(env.begin(), env.end(), [](const auto& entry) { return entry.first == "SYSTEM"; });
  if (it != env.end()) {
    setenv("SYSTEM", it->second.c_str(), 1);
  } else {
    // An env without SYSTEM removes it here too, so the test does not go on with a value the
    // program would not get.
    unsetenv("SYSTEM");
  }
}

// Unset and empty are kept apart: an empty SYSTEM comes back empty, a missing one is removed
// again. Nested objects must end in reverse order for the first value to return.
SystemHere::~SystemHere() {
  if (before_) {
    setenv("SYSTEM", before_->c_str(), 1);
  } else {
    unsetenv("SYSTEM");
  }
}

// Overwrites what env names and leaves other variables alone. Nothing is restored, so it belongs
// in a process of its own.
void SetEnvironmentOfChild(const Environment& env) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
}

// Only fills in the description; nothing is started here.
ProgramRun NodeRun(const std::string& program, std::vector<std::string> args, const std::filesystem::path& cwd,
                   const std::filesystem::path& driveC) {
  ProgramRun run;
  run.program = program;
  run.args = std::move(args);
  run.cwd = cwd;
  run.env = NodeEnvironment(driveC);
  return run;
}

NodeOnDisk::NodeOnDisk(std::filesystem::path root, std::string number)
    : root_(std::move(root)), number_(std::move(number)) {
  config.SetConferenceDir("C:\\BBS\\");  // kept with its trailing backslash
  config.SetDoorDir("C:\\BBS\\DOORS");   // these two without one
  config.SetCaptureDir("C:\\BBS\\CAP");
  config.SetComPort(1);
  record.SetUserName("JOHN SMITH");
  MakeDirectories();
}

void NodeOnDisk::MakeDirectories() const {
  for (const char* name : {"BBS/DOORS", "BBS/CAP", "UP"}) std::filesystem::create_directories(root_ / name);
}

void NodeOnDisk::Put(const std::string& name, const std::string& bytes) const {
  // name must be relative: joining an absolute path would replace root_ and write outside the
  // node's tree.
  const std::filesystem::path path = root_ / name;
  std::filesystem::create_directories(path.parent_path());
  WriteFile(path, bytes);
}

void NodeOnDisk::Write() const { WriteAs(number_); }

// Gives another node the same configuration and record: "2" writes BBS/CONFIG.2 and
// BBS/DOORS/SXDOOR.2, while number_ stays as it is.
void NodeOnDisk::WriteAs(const std::string& number) const {
  Put("BBS/CONFIG." + number, ConfigBytes());
  Put("BBS/DOORS/SXDOOR." + number, RecordBytes());
}

void NodeOnDisk::WriteConfig() const { WriteConfigFile(ConfigBytes()); }
// Takes the bytes as given, so a test can leave a file that is short, long or malformed, where
// WriteConfig uses ConfigBytes().
void NodeOnDisk::WriteConfigFile(const std::string& bytes) const { Put(ConfigName(), bytes); }
void NodeOnDisk::WriteDoorFile(const std::string& bytes) const { Put(DoorName(), bytes); }
void NodeOnDisk::WriteConferences(const std::string& text) const { Put(ConferenceName(), text); }
void NodeOnDisk::WriteAddFile(const std::string& text) const { Put(AddFileName(), text); }
void NodeOnDisk::WriteText(const std::string& text) const { Put(TextName(), text); }

std::string NodeOnDisk::DoorFile() const { return ReadFile(root_ / DoorName()); }

session::DoorRecord NodeOnDisk::Written() const {
  session::DoorRecord r;
  const std::string bytes = DoorFile();
  EXPECT_EQ(bytes.size(), session::DoorRecordSize);
  // The smaller size bounds the copy: a short file leaves the rest of the record as constructed, a
  // long one is cut, and the check above has already failed the test.
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
  return r;
}

// An empty cwd means the node's UP directory, which MakeDirectories has created.
ProgramRun NodeOnDisk::Run(const std::string& program, std::vector<std::string> args,
                           const std::filesystem::path& cwd) const {
  return NodeRun(program, std::move(args), cwd.empty() ? root_ / "UP" : cwd, root_);
}

}  // namespace testsupport
