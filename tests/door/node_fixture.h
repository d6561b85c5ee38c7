// The node a door session of the in-process tests starts on, shared by the
// session fixtures: node 7 of the tests' node on disk, its caller in ANSI
// with the status bar on and ten minutes left.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos_env.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"

namespace doortest {

// The caller's speed and the rest are each fixture's own.
inline testsupport::NodeOnDisk SessionNode(const testsupport::TempDir& dir) {
  testsupport::NodeOnDisk node(dir, "7");
  node.record.SetGraphics("ANS");
  node.record.SetStatusBarOn(true);
  node.record.SetTimeLeft(600);
  return node;
}

// The command line as DOS hands it over, the program's name first.
inline void SetArguments(const std::string& program, std::vector<std::string> words) {
  words.insert(words.begin(), program);
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const auto& w : words) argv.push_back(w.c_str());
  platform::SetProgramArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace doortest
