// BULLETIN <Node> <File>: shows a bulletin of door markup to the caller on
// the node, with the sysop's keys and the caller's time limits in force.
#include "tools/bulletin.h"

int main(int argc, char** argv) { tools::BulletinMain(argc, argv); }
