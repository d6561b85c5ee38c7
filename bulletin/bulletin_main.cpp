// BULLETIN <Node> <File>: shows a bulletin of door markup to the caller on
// the node, with the sysop's keys and the caller's time limits in force.
#include "bulletin/bulletin.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_env.h"

int main(int argc, char** argv) {
  platform::StartDiagnostics("bulletin", argc, argv);
  platform::InstallOutOfMemoryHandler();
  bulletin::BulletinMain(argc, argv);
}
