#include "bulletin/bulletin.h"

#include <string>

#include "display/door_output.h"
#include "door/keys.h"
#include "door/session_start.h"
#include "door/start_chain.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/dos/strings.h"

namespace bulletin {
std::string BulletinHelp() {
  return std::string(BulletinUsage) +
         "\n\n"
         "Shows <File>, a text of door markup (colour codes, @CLS@, @word@ tokens and\n"
         "the byte 0x01 as a pause), to the caller on <Node> and on the local screen,\n"
         "then waits at one last pause and ends the session. The node files, the\n"
         "settings and the sysop's keys are those of tackon (tackon --help).\n"
         "More in bulletin(1).\n";
}

void ShowBulletin(std::string_view path) {
  platform::DosFile file;
  platform::AssignFile(file, path);
  platform::Check(platform::ResetText(file), path);
  for (;;) {
    bool atEnd = false;
    platform::Check(platform::TextEof(file, atEnd), path);
    if (atEnd) break;
    platform::ShortString line;
    platform::Check(platform::ReadLine(file, line), path);
    // The line end goes out on its own: a line of the full 255 characters
    // would lose it inside one 255-character door text.
    display::DoorWrite(line.View());
    display::DoorWrite("\r\n");
  }
  platform::Check(platform::CloseFile(file), path);
  // The caller reads the end of the bulletin before the door lets go.
  display::DoorWrite(std::string(1, display::PauseByte));
}

void BulletinMain(int argc, const char* const* argv) {
  if (argc < 3) {
    platform::WriteStdout(std::string(BulletinUsage) + "\n");
    platform::ExitProgram(0);
  }
  door::StartDoorProgram(argc, argv);
  // A caller who reads nothing is served the time and no more, whatever is
  // left of the text.
  door::EndSessionWhenOutputOutlastsTheTime();
  ShowBulletin(argv[2]);
  door::EndSession();
  platform::ExitProgram(0);
}

}  // namespace bulletin
