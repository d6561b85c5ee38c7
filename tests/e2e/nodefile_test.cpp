// The real nodefile program: a listing written into a node file shows back
// as the same fields.
#include <gtest/gtest.h>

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

}  // namespace
