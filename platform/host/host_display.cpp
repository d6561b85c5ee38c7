#include "platform/host/host_display.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/cp437.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/host_io.h"
#include "platform/dos/stdout.h"
#include "platform/host/key_decoder.h"
#include "platform/host/screen_dump.h"
#include "platform/host/terminal_renderer.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// A busy program (a long DoorWrite) changes the page far faster than anyone
// can read it; drawing at most at a display's frame rate keeps the terminal
// traffic to the cells that really changed in that time.
constexpr int64_t RenderIntervalMicros = 16000;

// Written at every end of terminal mode: attributes off, cursor shown in the
// terminal's own shape, back from the alternate screen (the page is then
// written out once more on the normal screen, which the sysop keeps).
constexpr char RestoreSequence[] = "\x1B[0m\x1B[0 q\x1B[?25h\x1B[?1049l";
constexpr char EnterSequence[] = "\x1B[?1049h\x1B[H\x1B[2J";
// A terminal that takes nothing (a pseudo-terminal whose far end nobody
// reads, as a board leaves the door's standard output) is tried again this
// often; meanwhile the page changes it misses cost nothing.
constexpr int64_t StalledRetryMicros = 250000;
// The first bytes of a redraw after a stall: whatever sequence the cut
// left open is cancelled, the colours reset.
constexpr char RecoverSequence[] = "\x18\x1B[0m";
// A busy door pumps its edges a thousand times a second without looking at
// them first. A terminal that takes nothing is one nobody watches: its
// keys are read then only this often (or at once when a wait's poll has
// seen some), so that it costs the session no system calls to speak of.
constexpr int64_t StalledKeyReadMicros = 10000;

// A descriptor for drawing on the terminal open on fd that never blocks,
// without changing the one the program was given (its other holders, the
// board among them, share that one's flags): the same device opened anew.
// fd itself where that cannot be done.
int NonBlockingTerminal(int fd) {
  struct stat given {};
  if (fstat(fd, &given) != 0 || !S_ISCHR(given.st_mode)) return fd;
  char path[40] = "/proc/self/fd/";
  std::size_t length = std::strlen(path);
  char digits[12];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(fd); count == 0 || value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  while (count > 0) path[length++] = digits[--count];
  path[length] = '\0';
  const int reopened = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (reopened < 0) return fd;
  struct stat opened {};
  if (fstat(reopened, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != given.st_rdev) {
    close(reopened);
    return fd;
  }
  return reopened;
}

class HostTerminal : public HostEdge {
 public:
  int Fd() const override { return inFd; }
  // While the terminal is given back (the program stopped or in the
  // background), it is neither read nor drawn on; while the program has
  // more keys waiting than it takes, it is not read.
  short PollEvents() const override { return suspended != 0 || !ReadsKeys() ? 0 : POLLIN; }
  int64_t WakeAtMicros() const override {
    if (suspended != 0) return NoWake;
    if (redraw != 0) return 0;
    if (stalled != 0) return lastRender + StalledRetryMicros;
    int64_t wake = NoWake;
    // A held ESC is decided only once the bytes behind it have been read.
    if (const auto d = decoder.Deadline(); d && ReadsKeys()) wake = *d;
    if (renderer != nullptr && renderer->Dirty()) {
      const int64_t due = lastRender + RenderIntervalMicros;
      if (due < wake) wake = due;
    }
    return wake;
  }
  void Pump() override {
    if (suspended != 0) return;
    const int64_t now = CurrentClock().MonotonicMicros();
    if (redraw != 0 && renderer != nullptr) {
      // Back from a stop: the terminal's screen is blank, every cell again.
      redraw = 0;
      renderer->Invalidate();
      Render(now);
    }
    FeedKeyboard();
    uint8_t buffer[64];
    bool drained = false;
    const bool look =
        stalled == 0 || readable || now - lastKeyRead >= StalledKeyReadMicros || decoder.Deadline().has_value();
    if (look) {
      readable = false;
      lastKeyRead = now;
    }
    while (look && ReadsKeys()) {
      // VMIN 0 / VTIME 0: read returns at once with what is there.
      const ssize_t n = read(inFd, buffer, sizeof buffer);
      if (n <= 0) {
        drained = true;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) decoder.Feed(buffer[i], now);
      TakeDecodedKeys();
      if (n < static_cast<ssize_t>(sizeof buffer)) {
        drained = true;
        break;
      }
    }
    if (drained) decoder.Expire(now);
    TakeDecodedKeys();
    FeedKeyboard();
    if (renderer != nullptr && now - lastRender >= RenderIntervalMicros && renderer->Dirty()) Render(now);
  }

  void Polled(short revents) override {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) readable = true;
  }

  // The keys waiting for room in the PC's buffer are waiting[waitingHead..];
  // the ones before have gone in. (A vector, which asks the heap for
  // nothing until the first key waits: this object is built before the
  // program's out-of-memory report is in place.)
  std::size_t KeysWaiting() const { return waiting.size() - waitingHead; }
  void TakeDecodedKeys() {
    for (uint16_t key : decoder.Take()) {
      if (waitingHead == waiting.size() || waitingHead >= TerminalKeyLimit) {
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(waitingHead));
        waitingHead = 0;
      }
      waiting.push_back(key);
    }
  }
  // Waiting keys into the PC's buffer, oldest first, while it has room.
  void FeedKeyboard() {
    while (KeysWaiting() > 0 && KeyBufferRoom() > 0) PushKey(waiting[waitingHead++]);
  }
  bool ReadsKeys() const {
    if (KeysWaiting() < TerminalKeyLimit) return true;
    return decoder.Deadline().has_value() && KeysWaiting() < TerminalKeyHardLimit;
  }

  void Render(int64_t now) {
    out.clear();
    if (stalled != 0) {
      // The page is drawn again only once the terminal has room, and then
      // whole: what it showed when it stopped taking output is not known.
      if (now - lastRender < StalledRetryMicros) return;
      lastRender = now;
      pollfd room{drawFd, POLLOUT, 0};
      if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
      stalled = 0;
      renderer->Invalidate();
      out = RecoverSequence;
    }
    renderer->Render(out);
    const uint64_t bells = BellCount();
    for (; bellsRung < bells; ++bellsRung) out.push_back('\a');
    if (!out.empty() && Put(out.data(), out.size())) bytesWritten += out.size();
    lastRender = now;
  }

  // Writes to the terminal without ever waiting for it: false, and the
  // terminal marked as stalled, when it did not take all of it. Async-
  // signal-safe.
  bool Put(const char* data, std::size_t size) {
    if (stalled != 0) return false;
    while (size > 0) {
      // A descriptor that may block is written only while the terminal
      // says it has room, a little at a time.
      std::size_t chunk = size;
      if (drawFd == outFd) {
        pollfd room{drawFd, POLLOUT, 0};
        if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) break;
        if (chunk > 128) chunk = 128;
      }
      const ssize_t n = write(drawFd, data, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    if (size == 0) return true;
    stalled = 1;
    if (renderer != nullptr) renderer->Invalidate();
    return false;
  }

  int inFd = -1;
  int outFd = -1;
  // Where the terminal is drawn on: outFd opened anew without blocking.
  int drawFd = -1;
  // The terminal took less than it was given; set from the exit chain too.
  volatile std::sig_atomic_t stalled = 0;
  termios saved{};
  termios raw{};
  bool active = false;
  // Set from the job-control signal handlers, read by the main line.
  volatile std::sig_atomic_t suspended = 0;
  volatile std::sig_atomic_t redraw = 0;
  KeyDecoder decoder;
  std::vector<uint16_t> waiting;
  std::size_t waitingHead = 0;
  TerminalRenderer* renderer = nullptr;
  std::string out;
  int64_t lastRender = 0;
  // When the keys were last read, and whether a poll has seen some since.
  int64_t lastKeyRead = 0;
  bool readable = false;
  uint64_t bellsRung = 0;
  uint64_t bytesWritten = 0;
};

struct DisplayState {
  DisplayMode mode = DisplayMode::None;
  HostTerminal terminal;
  TerminalRenderer renderer{25};
  char dumpPath[MaxScreenDumpPath + 1] = {};
  bool pendingCr = false;
  int textFd = STDOUT_FILENO;  // where the text display writes
};
DisplayState display;

// Text mode: console bytes to standard output as UTF-8. The PC line end
// CR LF becomes the host's LF.
void TextEcho(char c) {
  std::string out;
  if (display.pendingCr) {
    display.pendingCr = false;
    if (c == '\n') {
      (void)WriteWholeBuffer(display.textFd, "\n", 1);
      return;
    }
    out.push_back('\r');
  }
  if (c == '\r') {
    display.pendingCr = true;
  } else {
    out += Cp437TextToUtf8(std::string_view(&c, 1));
  }
  if (!out.empty()) (void)WriteWholeBuffer(display.textFd, out.data(), out.size());
}

// Back on the terminal's normal screen, the page as the program left it,
// in its colours, so the sysop can still read the last screen (a fatal
// message, the usage screen, the banner) after the run. The terminal's
// output processing is still off here: lines end in CR LF.
void WritePageToTerminal() {
  int rows = ScreenRowsConfigured();
  char line[PageRowBufferSize];
  while (rows > 0 && FormatPageRow(rows - 1, true, line) == 0) --rows;
  for (int row = 0; row < rows; ++row) {
    const std::size_t length = FormatPageRow(row, true, line);
    line[length] = '\r';
    line[length + 1] = '\n';
    if (!display.terminal.Put(line, length + 2)) return;
  }
}

void DisplayAtExit() {
  if (display.pendingCr) {
    display.pendingCr = false;
    (void)WriteWholeBuffer(display.textFd, "\r", 1);
  }
  StopTerminal();
  if (display.dumpPath[0] != '\0') WriteScreenDumpFile(display.dumpPath);
}

// ---- job control -------------------------------------------------------------
//
// Stopped from outside (SIGTSTP from the sysop's shell or a supervisor;
// Ctrl-Z on this terminal is a key), the program first gives the terminal
// back as it found it, so that the shell the sysop returns to works, and
// then stops. Continued (SIGCONT, also after a SIGSTOP, which cannot be
// seen coming and may have let the shell change the modes), it takes its
// modes and the alternate screen back and draws the whole page again. The
// handlers keep to async-signal-safe calls; the redraw itself is done at
// the terminal's next pump, asked for at once (its wake time is now), so
// within the slice of the wait the program is in.

void SuspendTerminal(HostTerminal& t) {
  if (!t.active || t.suspended != 0) return;
  t.suspended = 1;
  (void)t.Put(RestoreSequence, sizeof RestoreSequence - 1);
  tcsetattr(t.inFd, TCSANOW, &t.saved);
}

void ResumeTerminal(HostTerminal& t) {
  if (!t.active) return;
  // Continued in the background, the terminal belongs to the job in the
  // foreground; bringing the program there continues it again.
  if (tcgetpgrp(t.inFd) != getpgrp()) return;
  tcsetattr(t.inFd, TCSANOW, &t.raw);
  (void)t.Put(EnterSequence, sizeof EnterSequence - 1);
  t.suspended = 0;
  t.redraw = 1;
}

void OnStopSignal(int) {
  const int savedErrno = errno;
  HostTerminal& t = display.terminal;
  SuspendTerminal(t);
  // Stop as the default action does, then put this handler back.
  struct sigaction ours {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGTSTP, &fallback, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  (void)raise(SIGTSTP);  // stopped here until continued
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // Continued, the SIGCONT handler (held back until this one returns)
  // takes the terminal. A process group that no shell could continue (an
  // orphaned one) is not stopped at all, and no SIGCONT comes: the
  // terminal is taken back at once.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 0) ResumeTerminal(t);
  errno = savedErrno;
}

void OnContinueSignal(int) {
  const int savedErrno = errno;
  ResumeTerminal(display.terminal);
  errno = savedErrno;
}

void InstallJobControlHandlers() {
  struct sigaction action {};
  // Nothing else runs in between, the exit chain's signals included.
  sigfillset(&action.sa_mask);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &action, nullptr);
}

// The console's feed: keys the terminal has delivered enter the PC's
// buffer as it empties.
void FeedTerminalKeys() {
  HostTerminal& t = display.terminal;
  if (t.active) t.FeedKeyboard();
}

// Standard output is bound to the console: what the program writes goes
// onto the page (and, in text mode, on to the host's standard output).
void ConsoleSink(std::string_view bytes) { ConsoleWrite(bytes); }

}  // namespace

void StartHostDisplay(const HostDisplaySettings& settings) {
  display.dumpPath[0] = '\0';
  if (settings.screenDump.size() <= MaxScreenDumpPath) {
    std::memcpy(display.dumpPath, settings.screenDump.c_str(), settings.screenDump.size() + 1);
  }
  // With the caller on stdio the local screen goes to the controlling
  // terminal, or nowhere when the program has none.
  int inFd = STDIN_FILENO, outFd = STDOUT_FILENO;
  bool nowhere = false;
  if (settings.callerOnStdio) {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    inFd = outFd = tty;
    nowhere = tty < 0;
  }
  DisplayMode wanted = !nowhere && isatty(outFd) != 0 ? DisplayMode::Terminal : DisplayMode::Text;
  if (settings.mode) wanted = *settings.mode;
  // A board that runs the door on a pseudo-terminal makes it standard
  // output and the controlling terminal as well as the caller's line: the
  // sysop's screen would be drawn on the caller's.
  const std::optional<HostObject> shownOn = nowhere ? std::nullopt : HostObjectOf(outFd);
  bool onCallersLine = false;
  for (const HostObject& line : settings.callerLines) onCallersLine = onCallersLine || (shownOn && *shownOn == line);
  if (onCallersLine && wanted != DisplayMode::None) {
    if (settings.mode) {
      Diagnose({"TACKON_DISPLAY=", *settings.mode == DisplayMode::Terminal ? "terminal" : "text",
                ": the local screen would go to the caller's line; using none"});
    }
    wanted = DisplayMode::None;
  }
  // Terminal mode needs a terminal to read keys from and draw on; without
  // one it falls back to text.
  if (wanted == DisplayMode::Terminal && !StartTerminal(inFd, outFd)) wanted = DisplayMode::Text;
  if (wanted == DisplayMode::Terminal) InstallJobControlHandlers();
  if (nowhere) wanted = DisplayMode::None;
  display.textFd = outFd;
  display.mode = wanted;
  SetConsoleEcho(wanted == DisplayMode::Text ? TextEcho : nullptr);
  SetStdoutSink(ConsoleSink);
  RegisterExitHandler(DisplayAtExit);
}

DisplayMode CurrentDisplayMode() { return display.mode; }

std::string ScreenText() {
  std::string text;
  for (int row = 0; row < ScreenRowsConfigured(); ++row) {
    std::string line;
    std::size_t kept = 0;
    for (int column = 0; column < ScreenColumns; ++column) {
      const char32_t code = Cp437ToUnicode(DisplayedCell(row, column).ch);
      AppendUtf8(line, code);
      if (code != U' ') kept = line.size();
    }
    line.resize(kept);
    text += line;
    text.push_back('\n');
  }
  return text;
}

bool StartTerminal(int inFd, int outFd) {
  HostTerminal& t = display.terminal;
  if (t.active) return true;
  if (tcgetattr(inFd, &t.saved) != 0) return false;
  termios raw = t.saved;
  // Keys one by one, no echo, no flow control or CR translation; Ctrl-C
  // stays a signal, so the sysop can always break out through the exit
  // chain, which puts these modes back.
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // A DOS program knows no job control: Ctrl-Z and Ctrl-\ are keys, not a
  // suspend or a core dump that would leave the terminal in these modes.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(inFd, TCSANOW, &raw) != 0) return false;
  t.raw = raw;
  t.suspended = 0;
  t.redraw = 0;
  t.inFd = inFd;
  t.outFd = outFd;
  t.active = true;
  t.bytesWritten = 0;
  t.bellsRung = BellCount();
  t.decoder = KeyDecoder{};
  t.waiting.clear();
  t.waitingHead = 0;
  t.lastKeyRead = 0;
  t.readable = false;
  SetKeyFeed(FeedTerminalKeys);
  display.renderer = TerminalRenderer(ScreenRowsConfigured());
  t.renderer = &display.renderer;
  t.drawFd = NonBlockingTerminal(outFd);
  t.stalled = 0;
  (void)t.Put(EnterSequence, sizeof EnterSequence - 1);
  t.lastRender = CurrentClock().MonotonicMicros() - RenderIntervalMicros;
  AddHostEdge(&t);
  // A diagnostic written to a terminal now would land in the middle of the
  // page (most often it is this very terminal): it waits for the end.
  if (isatty(STDERR_FILENO) != 0) HoldDiagnostics();
  return true;
}

void StopTerminal() {
  HostTerminal& t = display.terminal;
  if (!t.active) return;
  t.active = false;
  RemoveHostEdge(&t);
  // Stopped or in the background, the terminal has its modes back and is
  // the shell's: the program leaves it alone.
  if (t.suspended == 0) {
    // A terminal that stalled but takes output again gets the end whole.
    if (t.stalled != 0) {
      pollfd room{t.drawFd, POLLOUT, 0};
      if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
        t.stalled = 0;
        (void)t.Put(RecoverSequence, sizeof RecoverSequence - 1);
      }
    }
    (void)t.Put(RestoreSequence, sizeof RestoreSequence - 1);
    WritePageToTerminal();
    tcsetattr(t.inFd, TCSANOW, &t.saved);
  }
  if (t.drawFd != t.outFd && t.drawFd >= 0) close(t.drawFd);
  t.drawFd = -1;
  t.renderer = nullptr;
  // Below the last screen, where the sysop reads them after the run.
  ReleaseDiagnostics();
}

void RenderTerminalNow() {
  HostTerminal& t = display.terminal;
  if (t.active) t.Render(CurrentClock().MonotonicMicros());
}

TerminalStats CurrentTerminalStats() {
  return TerminalStats{display.terminal.bytesWritten, display.renderer.CellsDrawn(), display.terminal.KeysWaiting()};
}

}  // namespace platform
