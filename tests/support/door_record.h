// The door record a session wrote back, read from the node's directory.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "session/records.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// name is the record's file under dir, e.g. "BBS/DOORS/SXDOOR.1"; a file
// of the wrong size fails the test and fills what it has.
inline session::DoorRecord ReadDoorRecord(const TempDir& dir, const std::string& name) {
  session::DoorRecord r;
  const std::string bytes = dir.Read(name);
  EXPECT_EQ(bytes.size(), session::DoorRecordSize);
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
  return r;
}

}  // namespace testsupport
