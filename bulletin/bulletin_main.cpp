// BULLETIN <Node> <File>: shows a bulletin of door markup to the caller on
// the node, with the sysop's keys and the caller's time limits in force.
#include "bulletin/bulletin.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
  if (const auto code =
          platform::StartProgram({"bulletin", bulletin::BulletinHelp, platform::SettingsFor::Doors}, argc, argv)) {
    return *code;
  }
  bulletin::BulletinMain(argc, argv);
}
