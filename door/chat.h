// The sysop's chat with the caller: F1 breaks into the session, both sides
// type into one shared line that is echoed to both screens in each side's
// colour and wraps at 80 columns. EXIT on a line of its own, or the sysop's
// F1 or ESC, ends it. The caller's idle clock is held meanwhile; the time
// left keeps running.
#pragma once

#include <string_view>

namespace door {

inline constexpr std::string_view SysopColour = "@X02";
inline constexpr std::string_view CallerColour = "@X05";
inline constexpr std::string_view ChatStartText = "\r\n\nThis is Sysop, How can I help you?\r\n";
inline constexpr std::string_view ChatEndText = "\r\n\nEnding Chat.\r\n";
inline constexpr std::string_view ChatExitText = "\r\n\n@X07Ending Chat.\r\n";

// With InChat set: runs the whole chat and returns when it has ended.
// With InChat clear: only announces the end of a chat.
void Chat();

}  // namespace door
