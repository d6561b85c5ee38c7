// An attached door session in-process: a node on disk in a temporary
// directory, the emulated machine with the in-process line on COM1 as the
// caller, the local keyboard, and a clock that moves only when the door
// waits (or the test moves it), running the test's script as it goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "display/door_output.h"
#include "door/session_start.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_env.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/stdout.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "serial/timer.h"
#include "session/records.h"
#include "session/session.h"
#include "tests/door/node_fixture.h"
#include "tests/support/local_screen.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace doortest {

// A clock standing still between the door's waits; every wait lets time
// pass and then runs the scripted events that have come due. A scripted
// event stands for a host event (a caller's byte, a key), which ends the
// host's wait when it comes: a wait lets time pass only up to the next one.
class ScriptClock : public platform::ManualClock {
 public:
  ScriptClock() : ManualClock(Noon()) {}
  int Idle(pollfd* fds, int count, int64_t timeoutMicros) override {
    int64_t wait = timeoutMicros;
    if (!events_.empty() && wait > 0) wait = std::clamp<int64_t>(events_.front().at - MonotonicMicros(), 0, wait);
    const int ready = ManualClock::Idle(fds, count, wait);
    if (timeoutMicros > 0) ++waits;
    while (!events_.empty() && events_.front().at <= MonotonicMicros()) {
      auto action = events_.front().action;
      events_.erase(events_.begin());
      action();
    }
    return ready;
  }
  // Runs action once the door has waited afterMicros from now.
  void After(int64_t afterMicros, std::function<void()> action) {
    const int64_t at = MonotonicMicros() + afterMicros;
    auto it = events_.begin();
    while (it != events_.end() && it->at <= at) ++it;
    events_.insert(it, Event{at, std::move(action)});
  }
  bool Done() const { return events_.empty(); }
  // Waits that let time pass (mere looks at the descriptors not counted).
  long waits = 0;

 private:
  static platform::LocalDateTime Noon() {
    platform::LocalDateTime at;
    at.year = 2026;
    at.month = 3;
    at.day = 4;
    at.dayOfWeek = 3;
    at.hour = 12;
    return at;
  }
  struct Event {
    int64_t at;
    std::function<void()> action;
  };
  std::vector<Event> events_;
};

// Set by a death test's statement right before the session is to end; any
// other end of the program fails the test loudly instead of passing it.
inline bool exitExpected = false;
inline void GuardUnexpectedExit() {
  if (exitExpected) return;
  std::fputs("the door ended the program unexpectedly\n", stderr);
  std::_Exit(99);
}

inline void StdoutToConsole(std::string_view bytes) { platform::ConsoleWrite(bytes); }

// Keystrokes as the BIOS buffers them: scan code high, character low.
inline uint16_t Ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
inline uint16_t Chr(char c) { return static_cast<uint8_t>(c); }

class DoorSession : public testing::Test {
 protected:
  explicit DoorSession(int rows = 25)
      : machine_(1, platform::UartChip::Uart16550A, false, testsupport::NodeDrives(dir.path())) {
    platform::SetClock(&clock_);
    testsupport::StartLocalScreen({.rows = rows});
    // A fresh exit chain, which the port layer's close goes on.
    platform::ResetExitChain();
    serial::RestartSerialForTest();
    platform::SetStdoutSink(StdoutToConsole);
    exitExpected = false;
    line().SetDcd(true);
    line().SetCts(true);
    line().SetDsr(true);

    record.SetLocation("Amsterdam");
    record.SetBaud(115200);
    Arguments({"7", "BULLETIN.TXT"});
  }
  ~DoorSession() override {
    // The program's end: the port layer closes the session port.
    exitExpected = true;
    platform::RunExitHandlersForTest();
    session::ResetSession();
    platform::ResetExitChain();
    platform::SetStdoutSink(nullptr);
  }

  static void Arguments(std::vector<std::string> words) { SetArguments("BULLETIN", std::move(words)); }

  // Writes the node files and attaches the session, with the cursor on
  // screen row 10 as a BBS leaves it, or on the row given.
  void Start(uint8_t cursorRow = 10) {
    node.Write();
    platform::SetCursorPosition(static_cast<uint8_t>(cursorRow - 1), 0);
    door::InitDoor();
    platform::RegisterExitHandler(GuardUnexpectedExit);
    Settle();
    line().ClearSent();
  }

  // Ends the attached session as the program's end would (the port layer's
  // handler closes the port), ready for another Start.
  void Restart() {
    exitExpected = true;
    platform::RunExitHandlersForTest();
    exitExpected = false;
    session::ResetSession();
    display::ResetDoorOutput();
    serial::RestartSerialForTest();
  }

  platform::TestLine& line() { return machine_.line(); }

  // Lets the line's bytes reach the receive buffer.
  void Settle() {
    for (int i = 0; i < 4; ++i) platform::IdleWait(2000);
  }
  void CallerSends(std::string_view bytes) {
    line().Send(bytes);
    Settle();
  }
  // What the caller received since the last look.
  std::string Received() {
    Settle();
    std::string got(line().Sent().begin(), line().Sent().end());
    line().ClearSent();
    return got;
  }
  void AdvanceSeconds(double seconds) { clock_.Advance(static_cast<int64_t>(seconds * 1e6)); }

  // Script steps, one every spacing: caller bytes or a local keystroke.
  void CallerLater(int64_t afterMicros, const std::string& bytes) {
    clock_.After(afterMicros, [this, bytes] { line().Send(bytes); });
  }
  void KeyLater(int64_t afterMicros, uint16_t key) {
    clock_.After(afterMicros, [key] { platform::PushKey(key); });
  }

  // The local screen's row (1-based) from column 1, trailing blanks cut.
  static std::string LocalRow(int row) {
    std::string s;
    for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(platform::DisplayedCell(row - 1, c).ch));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  session::DoorRecord Written() const { return node.Written(); }

  ScriptClock clock_;
  testsupport::TempDir dir;
  testsupport::TestMachine machine_;
  testsupport::NodeOnDisk node = SessionNode(dir);
  testsupport::SystemHere system_{testsupport::NodeEnvironment(dir.path())};
  session::NodeConfig& config = node.config;
  session::DoorRecord& record = node.record;
};

}  // namespace doortest
