// nodefile: shows and writes the host BBS's node files (CONFIG.<node>,
// SXDOOR.<node>) as readable "Field = value" listings.
#include "tools/nodefile.h"

int main(int argc, char** argv) { return tools::NodeFileMain(argc, argv); }
