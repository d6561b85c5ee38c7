// The real nodefile program: a listing written into a node file shows back
// as the same fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(NodeFileProgram, WrittenListingShowsBack) {
  testsupport::TempDir dir;
  dir.Write("door.txt", "UserName = JOHN SMITH\nCps = 2400\nGraphics = ANS\n");
  testsupport::ProgramRun write{"nodefile", {"write", "SXDOOR.7", "door.txt"}, dir.path(), {}, -1};
  ASSERT_EQ(testsupport::RunProgram(write).exitCode, 0);
  EXPECT_EQ(dir.Read("SXDOOR.7").size(), 1453u);
  testsupport::ProgramRun show{"nodefile", {"show", "sxdoor.7"}, dir.path(), {}, -1};
  const testsupport::ProgramResult r = testsupport::RunProgram(show);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("UserName = JOHN SMITH\nLocation = \nConferenceAccess = \nConference = 0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nCps = 2400\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nGraphics = ANS\n"), std::string::npos);
  dir.Write("bad.txt", "Nonsense = 1\n");
  testsupport::ProgramRun bad{"nodefile", {"write", "SXDOOR.7", "bad.txt"}, dir.path(), {}, -1};
  EXPECT_EQ(testsupport::RunProgram(bad).exitCode, 1);
}

// A node file named by its DOS path, on a drive the environment maps: the
// tool builds its machine from the settings as the door programs do.
TEST(NodeFileProgram, NodeFilesOnAMappedDrive) {
  testsupport::TempDir dir;
  dir.Write("door.txt", "UserName = JOHN SMITH\n");
  std::filesystem::create_directories(dir / "BBS" / "DOORS");
  const std::vector<std::pair<std::string, std::string>> driveQ = {{"TACKON_DRIVE_Q", dir.path().string()}};
  testsupport::ProgramRun write{"nodefile", {"write", "q:\\bbs\\doors\\SXDOOR.7", "door.txt"}, dir.path(), driveQ};
  ASSERT_EQ(testsupport::RunProgram(write).exitCode, 0);
  EXPECT_EQ(dir.Read("BBS/DOORS/SXDOOR.7").size(), 1453u);
  testsupport::ProgramRun show{"nodefile", {"show", "Q:\\BBS\\DOORS\\SXDOOR.7"}, dir.path(), driveQ};
  const testsupport::ProgramResult r = testsupport::RunProgram(show);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("UserName = JOHN SMITH\n", 0), 0u) << r.out;
  // Without the mapping the drive is one DOS does not have: path not found.
  testsupport::ProgramRun unmapped{"nodefile", {"show", "Q:\\BBS\\DOORS\\SXDOOR.7"}, dir.path(), {}};
  EXPECT_EQ(testsupport::RunProgram(unmapped).exitCode, 1);
}

}  // namespace
