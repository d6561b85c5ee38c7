/*
 * Runs a two-way chat in which keys from the local keyboard and from the caller edit one shared
 * line. The main loop reads a key, switches colour when the typing side changes, then passes the
 * key on to be echoed and applied to the line. The InChat flag in Session keeps the loop going,
 * and typing EXIT clears it.
 */
#include "door/chat.h"

#include <cstdint>

#include "display/door_output.h"
#include "door/keys.h"
#include "door/status_bar.h"
#include "platform/dos/strings.h"
#include "platform/pc/bios.h"
#include "session/session.h"

namespace door {

using session::Session;
namespace {

constexpr uint8_t Backspace = 0x08;
constexpr uint8_t Tab = 0x09;
constexpr uint8_t CtrlX = 0x18;
constexpr uint8_t FirstPrintable = 0x20;
constexpr std::size_t TabWidth = 8;
// A tab never pushes the line past the last column before the wrap.
constexpr std::size_t TabLimit = 79;

void ActOnKey(uint8_t key, platform::ShortString& line) {
  if (key == Backspace) {
    display::EraseChars(1);
    if (!line.Empty()) line.Assign(line.View().substr(0, line.Length() - 1));
  } else if (key == Tab) {
    if (line.Length() < TabLimit) {
      // Spaces up to the next multiple of 8: length 10 gives 6, length 16 gives 8.
      const std::size_t n = (line.Length() / TabWidth + 1) * TabWidth - line.Length();
      for (std::size_t i = 0; i < n; ++i) {
        display::AnsiWrite(" ");
        line.Append(' ');
      }
    }
  } else if (key == static_cast<uint8_t>(KeyEnter)) {
    display::AnsiWriteLn("");
    if (platform::UpperCase(line.View()) == "EXIT") {
      Session.InChat = false;
      display::DoorWrite(ChatExitText);
    }
    line.Clear();
  } else if (key >= FirstPrintable) {
    line.Append(static_cast<char>(key));
    // On true the line already holds the carried word with this key in it, so all of it is printed
    // on the new row.
    if (display::WrapChatLine(line)) {
      display::AnsiWrite("\r\n" + line.Str());
    } else {
      display::AnsiWrite(std::string(1, static_cast<char>(key)));
    }
  } else if (key == CtrlX) {
    display::EraseChars(static_cast<uint8_t>(line.Length()));
    line.Clear();
  }
}

}  // namespace

void Chat() {
  if (!Session.InChat) {
    display::DoorWrite(ChatEndText);
    return;
  }
  display::DoorWrite(ChatStartText);
  Session.Door.SetChatted(true);
  Session.Door.SetPaging(false);
  // Matches the colour sent just below, so a colour code goes out only when the side changes.
  bool sysopSide = true;
  if (!Session.Door.UserName().Empty() && Session.Door.StatusBarOn()) DrawStatusBar(BarAll);
  if (session::CallerHasAnsi()) display::DoorWrite(SysopColour);

  platform::ShortString line;
  while (Session.InChat) {
    // The idle limit never ends a chat; the time left still does.
    Session.LastKeyTick = platform::ReadTickCount();
    const auto key = static_cast<uint8_t>(GetKey());
    if (Session.LastKeyLocal && !sysopSide) {
      if (session::CallerHasAnsi()) display::DoorWrite(SysopColour);
      sysopSide = true;
    }
    if (!Session.LastKeyLocal && sysopSide) {
      if (session::CallerHasAnsi()) display::DoorWrite(CallerColour);
      sysopSide = false;
    }
    ActOnKey(key, line);
    // Checked again because EXIT may just have ended the chat, and waiting would then hold up the
    // return.
    if (Session.InChat) WaitForInput();
  }
}

}  // namespace door
