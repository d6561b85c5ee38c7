// A board's DORINFO1.DEF for the fault sweeps: thirteen lines, the caller's
// first name, the minutes left and the port (COMn, or COM0 for a local
// caller) as the case needs them, the rest a fixed caller in Lisbon.
#pragma once

#include <string>

namespace testsupport {

inline std::string DorInfoText(const std::string& first, const std::string& minutes, const std::string& port = "COM1") {
  std::string out;
  for (const std::string& line :
       {std::string("SOME BOARD"), std::string("SAM"), std::string("SYSOP"), port, std::string("38400 BAUD,N,8,1"),
        std::string("0"), first, std::string("CALLER"), std::string("LISBON, PORTUGAL"), std::string("0"),
        std::string("50"), minutes, std::string("-1")}) {
    out += line + "\r\n";
  }
  return out;
}

}  // namespace testsupport
