#include "door/keys.h"

#include <algorithm>
#include <array>

#include "display/door_output.h"
#include "door/chat.h"
#include "door/clock.h"
#include "door/session_start.h"
#include "door/status_bar.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/bios.h"
#include "platform/pc/wait.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "session/session.h"

namespace door {

using session::CursorKey;
using session::DoorRecord;
using session::KeyDown;
using session::KeyEnd;
using session::KeyHome;
using session::KeyLeft;
using session::KeyRight;
using session::KeyUp;
using session::Session;
namespace {

// The wait for the rest of a caller's ESC sequence looks again at least
// every BIOS tick. A character from the caller or a key wakes it at once.
constexpr int64_t PollSliceMicros = platform::TickMicros;
// A terminal sends a cursor sequence in one burst. A caller who pressed ESC
// alone must not hold the door longer than about a second (19 ticks is the
// first whole second as the session clock counts it).
constexpr int32_t EscSequenceTicks = 19;

struct CallerSequence {
  char final;
  CursorKey key;
};
constexpr std::array<CallerSequence, 6> CallerSequences{{
    {'A', KeyUp},
    {'B', KeyDown},
    {'D', KeyLeft},
    {'C', KeyRight},
    {'H', KeyHome},
    {'K', KeyEnd},
}};

bool Remote() { return !Session.Door.LocalMode(); }

[[noreturn]] void EndProgram() {
  EndSession();
  platform::ExitProgram(0);
}

[[noreturn]] void DropCaller() {
  Session.Door.SetCarrierLost(true);
  Session.CarrierDropped = true;
  EndProgram();
}

bool CarrierGone() { return Remote() && !serial::CarrierDetect(Session.SessionPort); }

bool CallerCharWaiting() { return Remote() && serial::CharReady(Session.SessionPort); }

uint8_t TakeCallerChar() {
  uint8_t ch = 0;
  serial::GetChar(Session.SessionPort, ch);
  return ch;
}

// One character of a caller's ESC sequence. The wait ends early when the
// line drops (the session then ends as it would at the carrier test, so no
// key is ever returned from a dead line) or when the idle limit has passed.
bool NextSequenceChar(const serial::TickTimer& timer, uint8_t& ch) {
  for (;;) {
    if (CallerCharWaiting()) {
      ch = TakeCallerChar();
      return true;
    }
    if (CarrierGone()) DropCaller();
    if (serial::TimerExpired(timer) || IdleSecondsLeft() <= 0) return false;
    platform::IdleWait(PollSliceMicros);
  }
}

// The two characters after a caller's ESC are consumed whatever they are; a
// sequence cut off by the wait leaves the key a plain ESC with no flag.
void ReadCallerSequence() {
  serial::TickTimer timer;
  serial::StartTimer(timer, EscSequenceTicks);
  uint8_t first = 0;
  uint8_t second = 0;
  if (!NextSequenceChar(timer, first) || !NextSequenceChar(timer, second)) return;
  if (first != '[') return;
  for (const CallerSequence& s : CallerSequences) {
    if (second == static_cast<uint8_t>(s.final)) Session.CursorKeys[s.key] = true;
  }
}

void RedrawFlags() {
  if (Session.Door.StatusBarOn()) DrawStatusBar(BarFlags);
}

// The record's flags are bytes; the accessors store 1 for on.
template <bool (DoorRecord::*Get)() const, void (DoorRecord::*Set)(bool)>
void ToggleRecordFlag() {
  uint8_t flag = (Session.Door.*Get)() ? 1 : 0;
  Toggle(flag);
  (Session.Door.*Set)(flag != 0);
}

void ToggleCapture() {
  ToggleRecordFlag<&DoorRecord::CaptureOn, &DoorRecord::SetCaptureOn>();
  if (Session.Door.CaptureOn()) {
    OpenCaptureFile();
  } else {
    platform::Check(platform::CloseFile(Session.CaptureFile), SessionCapturePath());
  }
  RedrawFlags();
}

// The bar's rows go back to the window and the cursor stays on the same
// screen cell. The window covers every row of the screen: door output
// mirrors down to ScreenRows, and a shorter window on a 43- or 50-row screen
// would scroll only its top half under text drawn further down.
void StatusBarOff() {
  Session.Door.SetStatusBarOn(false);
  const int column = platform::WhereX();
  const int row = platform::WhereY();
  platform::SetWindow(1, 1, 80, Session.ScreenRows);
  DrawStatusBar(BarErase);
  platform::GotoXY(static_cast<uint8_t>(column), static_cast<uint8_t>(row + session::StatusBarRows));
}

void StatusBarOn() {
  Session.Door.SetStatusBarOn(true);
  const int column = platform::WhereX();
  const int row = platform::WhereY();
  RestoreWindow();
  DrawStatusBar(BarBlank);
  DrawStatusBar(BarAll);
  // On the top two rows there is no same cell below the bar; the console
  // ignores the move and the cursor stays where RestoreWindow put it.
  if (row > session::StatusBarRows) {
    platform::GotoXY(static_cast<uint8_t>(column), static_cast<uint8_t>(row - session::StatusBarRows));
  }
}

void SysopKey(uint8_t scan) {
  switch (scan) {
    case ScanF1:
      Session.SysopKeyHandled = true;
      Session.InChat = !Session.InChat;
      Chat();
      // The chat's own GetKey calls cleared it.
      Session.SysopKeyHandled = true;
      return;
    case ScanUp: Session.CursorKeys[KeyUp] = true; return;
    case ScanDown: Session.CursorKeys[KeyDown] = true; return;
    case ScanLeft: Session.CursorKeys[KeyLeft] = true; return;
    case ScanRight: Session.CursorKeys[KeyRight] = true; return;
    case ScanHome: Session.CursorKeys[KeyHome] = true; return;
    case ScanEnd: Session.CursorKeys[KeyEnd] = true; return;
    case ScanPgUp: AddTime(TimeStepSeconds); return;
    case ScanPgDn: AddTime(-TimeStepSeconds); return;
    case ScanAltA:
      session::SetCallerAnsi(!session::CallerHasAnsi());
      RedrawFlags();
      return;
    case ScanAltS:
      ToggleRecordFlag<&DoorRecord::FlagS, &DoorRecord::SetFlagS>();
      RedrawFlags();
      return;
    case ScanAltC:
      ToggleRecordFlag<&DoorRecord::FlagC, &DoorRecord::SetFlagC>();
      RedrawFlags();
      return;
    case ScanAltF:
      ToggleRecordFlag<&DoorRecord::FlagF, &DoorRecord::SetFlagF>();
      RedrawFlags();
      return;
    case ScanAltQ: ToggleCapture(); return;
    case ScanAltH:
    case ScanAltX: EndProgram();
    case ScanF10:
      if (Session.Door.StatusBarOn()) {
        StatusBarOff();
      } else {
        StatusBarOn();
      }
      return;
    default:
      if (scan >= ScanShiftF1 && scan <= ScanCtrlF10) {
        display::DoorWrite(Session.Config.Macro(scan - ScanShiftF1).View());
        Session.SysopKeyHandled = true;
      }
      return;
  }
}

void TimeChecks(char key) {
  if (key != 0) Session.LastKeyTick = platform::ReadTickCount();
  if (SecondsLeft() <= 0) EndProgram();
  if (SecondsLeft() <= WarningSeconds && !Session.TwoMinuteWarned) {
    Session.TwoMinuteWarned = true;
    display::DoorWrite(TwoMinuteWarningText);
  }
  if (SecondsLeft() > WarningSeconds && Session.TwoMinuteWarned) Session.TwoMinuteWarned = false;
  if (IdleSecondsLeft() <= 0) EndProgram();
  if (StatusSecondsLeft() <= 0) {
    if (Session.Door.StatusBarOn()) DrawStatusBar(BarTime);
    Session.StatusTick = platform::ReadTickCount();
  }
}

}  // namespace

char GetKey() {
  Session.CursorKeys.fill(false);
  Session.SysopKeyHandled = false;
  char key = 0;

  // Before any input: a key is never taken from a line that has dropped.
  if (CarrierGone()) DropCaller();

  if (CallerCharWaiting()) {
    key = static_cast<char>(TakeCallerChar());
    Session.LastKeyLocal = false;
    if (key == KeyEsc) ReadCallerSequence();
  }

  if (platform::KeyPressed()) {
    key = platform::ReadKey();
    Session.LastKeyLocal = true;
    if (key == KeyEsc && Session.InChat) {
      Session.SysopKeyHandled = true;
      Session.InChat = false;
      Chat();
    } else if (key == 0 && platform::KeyPressed()) {
      SysopKey(static_cast<uint8_t>(platform::ReadKey()));
      key = 0;
    }
  }

  TimeChecks(key);
  return key;
}

void AddTime(int16_t seconds) {
  Session.Door.SetTimeLeft(Wrapped(int64_t{Session.Door.TimeLeft()} + seconds));
  if (Session.Door.StatusBarOn()) DrawStatusBar(BarTime);
}

void PausePrompt() {
  Session.SysopKeyHandled = false;
  display::DoorWrite(PausePromptText);
  for (;;) {
    const char key = GetKey();
    if (key == KeyEnter || key == KeySpace || Session.SysopKeyHandled) break;
    WaitForInput();
  }
  display::EraseChars(PausePromptWidth);
}

void Toggle(uint8_t& flag) { flag = flag == 0 ? 1 : 0; }

void RestoreWindow() {
  const uint8_t column = platform::WhereX();
  const uint8_t row = platform::WhereY();
  platform::SetWindow(1, session::FirstDoorRow(), 80, Session.ScreenRows);
  platform::GotoXY(column, row);
}

namespace {

// Ticks until the next time check has something to do: the status bar's
// second, the two-minute warning, the end of the caller's time, the idle
// limit. Until then the checks would find nothing, however often they ran.
int64_t TicksUntilNextTimeCheck() {
  const uint32_t now = platform::ReadTickCount();
  const int32_t timeLeft = Session.Door.TimeLeft();
  int64_t ticks = TicksUntilElapsed(Session.StatusTick, 1, now);
  ticks = std::min(ticks, TicksUntilElapsed(Session.LastKeyTick, IdleLimitSeconds, now));
  ticks = std::min(ticks, TicksUntilElapsed(Session.SessionStartTick, timeLeft, now));
  if (!Session.TwoMinuteWarned) {
    ticks =
        std::min(ticks, TicksUntilElapsed(Session.SessionStartTick, Wrapped(int64_t{timeLeft} - WarningSeconds), now));
  }
  return ticks;
}

}  // namespace

void WaitForInput() {
  if (CallerCharWaiting() || platform::KeyPressed()) return;
  // Asleep in the host until then, or until the caller, the sysop or the
  // machine's host edges have something.
  platform::IdleWait(platform::MicrosUntilTicksPass(TicksUntilNextTimeCheck()));
}

namespace {

// The caller's time is up while output waits for room: the session ends
// here, as GetKey would end it at the next key wait. Once: the end of the
// session sends nothing more, but nothing of it may come back here.
int64_t EndWhenTimeIsUp() {
  static bool ending = false;
  const uint32_t now = platform::ReadTickCount();
  const int64_t ticks = TicksUntilElapsed(Session.SessionStartTick, Session.Door.TimeLeft(), now);
  if (ending || ticks > 0) return ticks;
  ending = true;
  EndProgram();
}

}  // namespace

void InstallPausePrompt() { display::SetPausePromptHook(PausePrompt); }

void EndSessionWhenOutputOutlastsTheTime() { display::SetFullLineHook(EndWhenTimeIsUp); }

}  // namespace door
