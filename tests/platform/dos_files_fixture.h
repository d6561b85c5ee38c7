// What the suites of the DOS file layer share: a temporary directory that
// drive Q: may stand for, the kinds of things that are no regular file, and
// a reader of a text file's lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/host_files.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace dosfilestest {

inline std::string Path(const testsupport::TempDir& dir, const std::string& name) { return (dir / name).string(); }

class DosFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetFileFaultHook(nullptr);
    platform::SetDirectoryReadFault(nullptr);
    platform::SetDriveRoots({});
  }
  // Drive Q: stands for the host directory, as the machine's configuration
  // would have it.
  static void MapDriveQ(const std::string& hostDir) {
    platform::DriveRoots roots;
    roots['Q' - 'A'] = hostDir;
    platform::SetDriveRoots(roots);
  }
  testsupport::TempDir dir;
};

inline std::vector<std::string> ReadAllLines(const std::string& path) {
  platform::DosFile f;
  platform::AssignFile(f, path);
  EXPECT_EQ(platform::ResetText(f), 0);
  std::vector<std::string> lines;
  bool atEnd = false;
  while (platform::TextEof(f, atEnd) == 0 && !atEnd) {
    platform::ShortString line;
    EXPECT_EQ(platform::ReadLine(f, line), 0);
    lines.push_back(line.Str());
  }
  platform::CloseFile(f);
  return lines;
}

// The kinds of things that are no regular file, each made at a name.
struct Special {
  const char* trace;
  bool (*make)(const std::filesystem::path&);
  mode_t type;  // what stands at the name (links not followed)
};
inline bool MakeDirectory(const std::filesystem::path& p) { return std::filesystem::create_directory(p); }
inline bool MakeLinkToFifo(const std::filesystem::path& p) {
  return testsupport::MakeFifo(p.string() + ".fifo") && testsupport::MakeSymlink(p.filename().string() + ".fifo", p);
}
inline const Special Specials[] = {
    {"FIFO", testsupport::MakeFifo, S_IFIFO},
    {"socket", testsupport::MakeSocket, S_IFSOCK},
    {"character device", testsupport::MakeCharDevice, S_IFCHR},
    {"directory", MakeDirectory, S_IFDIR},
    {"link to a FIFO", MakeLinkToFifo, S_IFLNK},
};

}  // namespace dosfilestest
