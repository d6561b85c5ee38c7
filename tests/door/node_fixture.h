// The node a door session of the in-process tests starts on, shared by the
// session fixtures: C:\BBS named by SYSTEM with its DOORS and CAP
// directories, node 7's configuration on COM1 and a caller in ANSI with
// the status bar on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_env.h"
#include "session/records.h"
#include "tests/support/temp_dir.h"

namespace doortest {

// Makes the node's directories and sets SYSTEM; the caller's speed and the
// rest are each fixture's own.
inline void PrepareNode(const testsupport::TempDir& dir, session::NodeConfig& config, session::DoorRecord& record) {
  std::filesystem::create_directories(dir / "BBS" / "DOORS");
  std::filesystem::create_directories(dir / "BBS" / "CAP");
  setenv("SYSTEM", (dir.path() / "BBS").c_str(), 1);
  config.SetDoorDir((dir.path() / "BBS" / "DOORS").string());
  config.SetCaptureDir((dir.path() / "BBS" / "CAP").string());
  config.SetComPort(1);
  record.SetUserName("JOHN SMITH");
  record.SetGraphics("ANS");
  record.SetStatusBarOn(true);
  record.SetTimeLeft(600);
}

// The node files the session start reads: CONFIG.7 and DOORS/SXDOOR.7.
inline void WriteNodeFiles(const testsupport::TempDir& dir, const session::NodeConfig& config,
                           const session::DoorRecord& record) {
  dir.Write("BBS/CONFIG.7", std::string(config.bytes.begin(), config.bytes.end()));
  dir.Write("BBS/DOORS/SXDOOR.7", std::string(record.bytes.begin(), record.bytes.end()));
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
