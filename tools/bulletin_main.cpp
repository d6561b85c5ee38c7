// BULLETIN <Node> <File>: shows a bulletin of door markup to the caller on
// the node, with the sysop's keys and the caller's time limits in force.
#include "platform/dos_env.h"
#include "tools/bulletin.h"

int main(int argc, char** argv) {
  platform::InstallOutOfMemoryHandler();
  tools::BulletinMain(argc, argv);
}
