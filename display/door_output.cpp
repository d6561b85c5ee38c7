#include "display/door_output.h"

#include <algorithm>
#include <string>

#include "display/ansi.h"
#include "display/screen_probe.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"

namespace display {
namespace {

constexpr char Backspace = 0x08;
constexpr uint16_t DrainTicks = 100;  // about 5.5 seconds
constexpr std::string_view ClearScreenSequence = "\x1B[2J";
constexpr std::string_view LineEnd = "\r\n";
constexpr char NoBackground = ' ';

PausePromptHook pausePrompt = nullptr;
FullLineHook fullLine = nullptr;

constexpr std::string_view BackgroundSequences[8] = {
    "\x1B[0m",       "\x1B[0;34;44m", "\x1B[0;34;42m", "\x1B[0;34;46m",
    "\x1B[0;34;41m", "\x1B[0;34;45m", "\x1B[0;34;43m", "\x1B[0;34;47m",
};
constexpr std::string_view ForegroundSequences[16] = {
    "\x1B[30m",   "\x1B[34m",   "\x1B[32m",   "\x1B[36m",   "\x1B[31m",   "\x1B[35m",   "\x1B[33m",   "\x1B[37m",
    "\x1B[1;30m", "\x1B[1;34m", "\x1B[1;32m", "\x1B[1;36m", "\x1B[1;31m", "\x1B[1;35m", "\x1B[1;33m", "\x1B[0;1m",
};

int ForegroundValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

void SetLocalBackground(int b) { platform::SetTextAttr(static_cast<uint8_t>((platform::TextAttr() & 0x8F) | b << 4)); }
void SetLocalForeground(int f) { platform::SetTextAttr(static_cast<uint8_t>((platform::TextAttr() & 0x70) | f)); }

// Writes a line end into the console: this is what scrolls the window
// under the door's direct writes.
void ConsoleLineEnd() {
  platform::ConsoleWriteChar('\r');
  platform::ConsoleWriteChar('\n');
}

void ClearBothScreens() {
  platform::ClrScr();
  SendRemote(ClearScreenSequence);
  session::Session.DoorCursor.Column = 1;
  session::Session.DoorCursor.Row = session::FirstDoorRow();
}

// The colour code at text[i] ("@", "X", background, foreground). Digits
// past the end of the text count as invalid: nothing beyond it is read.
void ColourCode(std::string_view text, std::size_t i) {
  if (!session::CallerHasAnsi()) return;
  const char background = i + 2 < text.size() ? text[i + 2] : '\0';
  const char foreground = i + 3 < text.size() ? text[i + 3] : '\0';
  if (background != Output.LastBackground && background >= '0' && background <= '7') {
    Output.LastBackground = background;
    SendRemote(BackgroundSequences[background - '0']);
    SetLocalBackground(background - '0');
  }
  const int f = ForegroundValue(foreground);
  if (f < 0) return;
  if (f >= 10) Output.LastBackground = NoBackground;
  SetLocalForeground(f);
  SendRemote(ForegroundSequences[f]);
}

// The token that starts with the "@" at text[i]; returns the index of its
// last character.
std::size_t Token(std::string_view text, std::size_t i) {
  std::string token = "@";
  while (i + 1 < text.size()) {
    ++i;
    const char c = platform::UpCase(text[i]);
    token.push_back(c);
    if (c == '@' || c == ' ') break;
  }
  if (token.find(":A") != std::string::npos || token.find(":B") != std::string::npos) {
    token.resize(token.find(':'));
    token.push_back('@');
  }
  if (token == "@CLS@") {
    ClearBothScreens();
  } else {
    Output.ShownCount = static_cast<uint8_t>(Output.ShownCount + token.size());
    PlainWrite(token);
  }
  return i;
}

}  // namespace

DoorOutputState Output;

namespace {

// A full output buffer gets up to DrainTicks to empty before the next byte.
// A line that took nothing in all that time is stuck (a caller who never
// reads, a connection that hangs): waiting as long again for every further
// byte would keep the door from its time and carrier checks for as long as
// it has text to send, so the next bytes that find the buffer full are
// dropped at once, until the line takes a byte and makes room again.
// Returns the free room it found, or 0 after a wait or while dropping, so
// that the next byte asks again.
uint16_t WaitForRoom(serial::PortRec* port) {
  // While stuck, each byte still lets the host line move and the handler
  // send, without waiting, so a line that takes bytes again is seen at once.
  if (Output.RemoteStuck && serial::OutBufferFree(port) == 0) platform::PumpHostEdges();
  if (const uint16_t room = serial::OutBufferFree(port); room != 0) {
    Output.RemoteStuck = false;
    return room;
  }
  const int64_t allowed = fullLine != nullptr ? fullLine() : DrainTicks;
  if (Output.RemoteStuck) return 0;
  serial::DrainOutput(port, static_cast<uint16_t>(std::clamp<int64_t>(allowed, 1, DrainTicks)));
  const bool timedOut = serial::AsyncStatus % serial::ReportedOffset == serial::StatusTimeout;
  if (timedOut && serial::OutBufferFree(port) == 0) Output.RemoteStuck = true;
  return 0;
}

// Queues a byte for the caller; one the full buffer refuses is counted.
void QueueRemote(serial::PortRec* port, uint8_t ch) {
  serial::PutChar(port, ch);
  if (serial::AsyncStatus % serial::ReportedOffset == serial::StatusBufferFull) ++Output.RemoteDropped;
}

}  // namespace

void ResetDoorOutput() { Output = DoorOutputState{}; }

void SetPausePromptHook(PausePromptHook hook) { pausePrompt = hook; }

void SetFullLineHook(FullLineHook hook) { fullLine = hook; }

void SendRemote(std::string_view text) {
  session::SessionState& s = session::Session;
  // A remote session whose port failed to open has nothing to send to.
  if (!s.Door.LocalMode() && s.SessionPort != nullptr) {
    // The room is asked for before every character; the answer is known
    // without asking while the room seen last is not yet used up, since
    // only these bytes take room and only the handler gives it back.
    uint16_t room = 0;
    for (char c : text) {
      if (room == 0) room = WaitForRoom(s.SessionPort);
      const uint16_t bytes = c == Backspace ? 3 : 1;
      room = room > bytes ? static_cast<uint16_t>(room - bytes) : uint16_t{0};
      if (c == Backspace) {
        QueueRemote(s.SessionPort, Backspace);
        QueueRemote(s.SessionPort, ' ');
        QueueRemote(s.SessionPort, Backspace);
      } else {
        QueueRemote(s.SessionPort, static_cast<uint8_t>(c));
      }
    }
  }
  if (s.Door.CaptureOn() && s.CaptureFile.kind != platform::DosFile::Kind::Closed) {
    const int error = platform::WriteText(s.CaptureFile, text);
    platform::Check(error, s.CaptureFile.name);
  }
}

namespace {

bool MovesTheCursor(char c) { return c == '\n' || c == '\r' || c == Backspace; }

// PlainWrite's local half: the text drawn at the door's cursor by direct
// writes, the console only scrolling.
void DrawAtDoorCursor(std::string_view text) {
  session::DoorCursorPos& cursor = session::Session.DoorCursor;
  const uint8_t attr = platform::TextAttr();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      // no local effect
      ++i;
    } else if (c == '\r') {
      ++cursor.Row;
      cursor.Column = 1;
      ++i;
    } else if (c == Backspace) {
      // The column never goes below 1; at column 1 the blank lands there.
      if (cursor.Column > 1) --cursor.Column;
      FastWrite(" ", cursor.Row, cursor.Column, attr);
      ++i;
    } else {
      // Glyphs one after the other on a row on the screen go in as one run,
      // as far as the row's end; drawn one by one they would end the same.
      std::size_t n = 1;
      if (cursor.Row <= session::Session.ScreenRows) {
        const std::size_t room = cursor.Column < 81 ? 81u - cursor.Column : 1u;
        while (n < room && i + n < text.size() && !MovesTheCursor(text[i + n])) ++n;
      }
      FastWrite(text.substr(i, n), cursor.Row, cursor.Column, attr);
      cursor.Column = static_cast<uint8_t>(cursor.Column + n);
      i += n;
    }
    if (cursor.Column >= 81) {
      cursor.Column = 1;
      ++cursor.Row;
      ConsoleLineEnd();
    }
    if (cursor.Row > session::Session.ScreenRows) {
      --cursor.Row;
      cursor.Column = 1;
      ConsoleLineEnd();
    }
  }
}

// Where the run of plain characters that starts at text[i] ends: at the
// next colour code, token or pause byte. An "@" as the last character is
// plain. One character at a time while capture is on: each character then
// reaches the caller and the capture file before the next is sent, so a
// capture write that fails ends the program exactly where it always did.
std::size_t PlainRunEnd(std::string_view text, std::size_t i) {
  if (session::Session.Door.CaptureOn()) return i + 1;
  std::size_t j = i + 1;
  while (j < text.size() && text[j] != PauseByte && !(text[j] == '@' && j + 1 < text.size())) ++j;
  return j;
}

}  // namespace

void PlainWrite(std::string_view text) {
  SendRemote(text);
  DrawAtDoorCursor(text);
}

void DoorWrite(std::string_view text) {
  CursorOff();
  Output.ShownCount = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool more = i + 1 < text.size();
    if (c == '@' && more && platform::UpCase(text[i + 1]) == 'X') {
      ColourCode(text, i);
      i += 3;  // the loop may end here: a code cut short by the text's end
    } else if (c == '@' && more) {
      i = Token(text, i);
    } else if (c == PauseByte) {
      CursorOn();
      if (pausePrompt != nullptr) pausePrompt();
      CursorOff();
    } else {
      const std::size_t end = PlainRunEnd(text, i);
      PlainWrite(text.substr(i, end - i));
      Output.ShownCount = static_cast<uint8_t>(Output.ShownCount + (end - i));
      i = end - 1;
    }
  }
  SetCursorPos(session::Session.DoorCursor.Column, session::Session.DoorCursor.Row);
  CursorOn();
}

void DoorWriteLn(std::string_view text) {
  platform::ShortString line(text);
  line.Append(LineEnd);
  DoorWrite(line.View());
}

void AnsiWrite(std::string_view text) {
  SendRemote(text);
  for (char c : text) LocalAnsiChar(c);
  session::Session.DoorCursor.Column = platform::WhereX();
  session::Session.DoorCursor.Row = static_cast<uint8_t>(platform::WhereY() + session::FirstDoorRow() - 1);
}

void AnsiWriteLn(std::string_view text) {
  platform::ShortString line(text);
  line.Append(LineEnd);
  AnsiWrite(line.View());
}

void EraseChars(uint8_t count) {
  for (int k = 0; k < count; ++k) {
    platform::ConsoleWrite("\b \b");
    SendRemote("\b \b");
  }
  session::Session.DoorCursor.Column = platform::WhereX();
}

bool WrapChatLine(platform::ShortString& line) {
  const std::size_t length = line.Length();
  if (length <= 79) return false;
  const std::string_view view = line.View();
  const std::size_t lastSpace = view.rfind(' ');
  if (view.back() == ' ' || lastSpace == std::string_view::npos) {
    line.Clear();
    return false;
  }
  // p is the 1-based position of the last space; the word after it moves
  // to the front of the line and is erased from both screens.
  const std::size_t p = lastSpace + 1;
  std::string word(view.substr(p));
  for (std::size_t k = p; k <= 79; ++k) AnsiWrite("\b \b");
  word.resize(80 - p < word.size() ? 80 - p : word.size());
  line.Assign(word);
  return true;
}

void CursorOff() {
  platform::VideoRegs r;
  r.ah = 0x01;
  r.cx = 0x2000;
  platform::VideoBios(r);
}

void CursorOn() {
  platform::VideoRegs r;
  r.ah = 0x01;
  r.cx = 0x0607;
  platform::VideoBios(r);
}

void SetCursorPos(uint8_t column, uint8_t row) {
  platform::VideoRegs r;
  r.ah = 0x02;
  r.bh = 0;
  r.dx = static_cast<uint16_t>(static_cast<uint8_t>(row - 1) << 8 | static_cast<uint8_t>(column - 1));
  platform::VideoBios(r);
}

}  // namespace display
