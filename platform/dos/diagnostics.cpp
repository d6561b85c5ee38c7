// The sysop's diagnostics on standard error.
#include "platform/dos/diagnostics.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/dos/stdout.h"

namespace platform {
namespace {

// A line longer than this is cut (a path can be 4095 bytes on its own).
constexpr std::size_t LineLimit = 6144;
// Lines held while the terminal is the local screen's: a run's worth of
// findings and notes, with room to spare.
constexpr std::size_t HeldLimit = 16384;
constexpr std::string_view CutMark = "...";

// What the log's summary names of the command line: room for a node, a
// few paths and then some; more is cut.
constexpr std::size_t ArgumentsLimit = 2048;
constexpr std::size_t CallerLimit = 128;
constexpr std::size_t LogPathLimit = 4096;

struct DiagnosticsState {
  std::array<char, 64> program{};
  std::size_t programLength = 0;
  // The log: its descriptor (-1 for none) and its path, for the one line
  // that says it failed.
  volatile std::sig_atomic_t logFd = -1;
  std::array<char, LogPathLimit> logPath{};
  std::size_t logPathLength = 0;
  // The local time's offset from UTC when the log was opened: the time of
  // a line is made from the clock and this, with no library call that
  // could not be made inside a signal handler.
  long utcOffset = 0;
  int node = 0;
  std::array<char, CallerLimit> caller{};
  std::size_t callerLength = 0;
  std::array<char, ArgumentsLimit> arguments{};
  std::size_t argumentsLength = 0;
  timespec started{};
  bool quiet = false;
  bool muted = false;
  bool holding = false;
  std::array<char, HeldLimit> held{};
  // Advanced only once a held line is whole, so a release from a signal
  // handler writes whole lines only.
  volatile std::sig_atomic_t heldLength = 0;
};
// Zero in the program's image: nothing clears its buffers at start-up, so
// their pages are only touched when a line is held.
constinit DiagnosticsState state;
// Apart from the state: a function object is made at start-up, and with it
// in the state the whole state would be cleared then.
DiagnosticsCapture capturer;

// Appends text to buffer at length, control bytes as \xHH, up to limit;
// false when it had to stop there.
// With quoted, a double quote is shown that way too, for text that stands
// in double quotes.
bool AppendShown(char* buffer, std::size_t& length, std::size_t limit, std::string_view text, bool quoted = false) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool control = byte < 0x20 || byte == 0x7F || (quoted && ch == '"');
    if (length + (control ? 4 : 1) > limit) return false;
    if (control) {
      buffer[length++] = '\\';
      buffer[length++] = 'x';
      buffer[length++] = Hex[byte >> 4];
      buffer[length++] = Hex[byte & 0xF];
    } else {
      buffer[length++] = ch;
    }
  }
  return true;
}

// Runs write with signals held off, then takes back any of them it raised
// that was not held already: a diagnostic never changes how a run ends.
// When the mask cannot be set, the write is made all the same.
template <typename Write>
void WithSignalsHeld(std::initializer_list<int> signals, Write&& write) {
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (const int signo : signals) sigaddset(&held, signo);
  const bool masked = sigprocmask(SIG_BLOCK, &held, &before) == 0;
  write();
  if (!masked) return;
  for (const int signo : signals) {
    sigset_t pending;
    if (sigismember(&before, signo) == 0 && sigpending(&pending) == 0 && sigismember(&pending, signo) == 1) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signo);
      const timespec now{};
      (void)sigtimedwait(&only, nullptr, &now);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// A reader of standard error that has gone (a closed pipe) must not end
// the program with SIGPIPE: a diagnostic never changes how a run ends. The
// signal is held off for the write and a SIGPIPE it raised taken back.
// A standard error that takes nothing (a pseudo-terminal nobody reads, as a
// board leaves it) must not hold the run either: a line it has no room for
// within a moment is not written there (the log has it).
constexpr int StderrRoomMillis = 100;

void WriteLine(std::string_view line) {
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&room, 1, StderrRoomMillis);
  } while (ready < 0 && errno == EINTR);
  if (ready == 1 && (room.revents & POLLOUT) == 0) return;
  if (ready == 0) return;
  WithSignalsHeld({SIGPIPE}, [&] { WriteStderr(line); });
}

// One write of the whole line, with SIGPIPE and SIGXFSZ held off as for
// standard error: a log past the file-size limit fails as a write.
bool WriteLogLine(int fd, std::string_view line) {
  ssize_t put = 0;
  int error = 0;
  WithSignalsHeld({SIGPIPE, SIGXFSZ}, [&] {
    put = write(fd, line.data(), line.size());
    error = errno;
  });
  // A short write sets no errno: what errno held from before says nothing
  // about this one.
  errno = put < 0 ? error : 0;
  return put == static_cast<ssize_t>(line.size());
}

// Digits of value, at least width of them, appended.
void AppendNumber(char* buffer, std::size_t& length, uint64_t value, int width = 1) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count < width) digits[count++] = '0';
  while (count > 0) buffer[length++] = digits[--count];
}

void AppendText(char* buffer, std::size_t& length, std::string_view text) {
  std::memcpy(buffer + length, text.data(), text.size());
  length += text.size();
}

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// "2027-01-03T21:04:05+01:00 tackon node 1 pid 4242: "
void AppendLogPrefix(char* buffer, std::size_t& length) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t local = static_cast<int64_t>(now.tv_sec) + state.utcOffset;
  const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const int64_t second = local - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  AppendNumber(buffer, length, static_cast<uint64_t>(year < 0 ? 0 : year), 4);
  buffer[length++] = '-';
  AppendNumber(buffer, length, month, 2);
  buffer[length++] = '-';
  AppendNumber(buffer, length, day, 2);
  buffer[length++] = 'T';
  AppendNumber(buffer, length, static_cast<uint64_t>(second / 3600), 2);
  buffer[length++] = ':';
  AppendNumber(buffer, length, static_cast<uint64_t>(second / 60 % 60), 2);
  buffer[length++] = ':';
  AppendNumber(buffer, length, static_cast<uint64_t>(second % 60), 2);
  const long offset = state.utcOffset < 0 ? -state.utcOffset : state.utcOffset;
  buffer[length++] = state.utcOffset < 0 ? '-' : '+';
  AppendNumber(buffer, length, static_cast<uint64_t>(offset / 3600), 2);
  buffer[length++] = ':';
  AppendNumber(buffer, length, static_cast<uint64_t>(offset / 60 % 60), 2);
  buffer[length++] = ' ';
  AppendText(buffer, length, std::string_view(state.program.data(), state.programLength));
  AppendText(buffer, length, " node ");
  if (state.node > 0) {
    AppendNumber(buffer, length, static_cast<uint64_t>(state.node));
  } else {
    buffer[length++] = '-';
  }
  AppendText(buffer, length, " pid ");
  AppendNumber(buffer, length, static_cast<uint64_t>(getpid()));
  buffer[length++] = ':';
  buffer[length++] = ' ';
}

void CloseLog() {
  const int fd = state.logFd;
  state.logFd = -1;
  if (fd >= 0) close(fd);
}

void WriteStderrLine(std::string_view body);

// The log's line for body (shown already); a log that fails to take it is
// said once and written to no more.
void Log(std::string_view body) {
  const int fd = state.logFd;
  if (fd < 0) return;
  std::array<char, LineLimit + 200> line{};
  std::size_t length = 0;
  AppendLogPrefix(line.data(), length);
  AppendText(line.data(), length, body);
  line[length++] = '\n';
  if (WriteLogLine(fd, std::string_view(line.data(), length))) return;
  const int error = errno;
  CloseLog();
  const std::string_view path(state.logPath.data(), state.logPathLength);
  std::array<char, LogPathLimit + 200> said{};
  std::size_t saidLength = 0;
  AppendText(said.data(), saidLength, "TACKON_LOG=");
  AppendShown(said.data(), saidLength, LogPathLimit + 20, path);
  AppendText(said.data(), saidLength, ": the log takes no more: ");
  AppendText(said.data(), saidLength, error == 0 ? std::string_view("a short write") : std::strerror(error));
  WriteStderrLine(std::string_view(said.data(), saidLength));
}

// The pieces, shown, into body; its length.
std::size_t Body(std::initializer_list<std::string_view> pieces, char* body) {
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    if (!AppendShown(body, length, LineLimit, piece)) {
      std::memcpy(body + length, CutMark.data(), CutMark.size());
      length += CutMark.size();
      break;
    }
  }
  return length;
}

void Hold(std::string_view line) {
  const auto length = static_cast<std::size_t>(state.heldLength);
  if (length + line.size() > state.held.size()) return;
  std::memcpy(state.held.data() + length, line.data(), line.size());
  state.heldLength = static_cast<std::sig_atomic_t>(length + line.size());
}

}  // namespace

void StartDiagnostics(std::string_view program) {
  state.programLength = std::min(program.size(), state.program.size());
  std::memcpy(state.program.data(), program.data(), state.programLength);
  clock_gettime(CLOCK_MONOTONIC, &state.started);
}

void StartDiagnostics(std::string_view program, int argc, const char* const* argv) {
  StartDiagnostics(program);
  std::size_t length = 0;
  // Each argument in double quotes, a quote in it shown as a control byte
  // is, so the summary tells "a b" from a and b.
  const std::size_t limit = state.arguments.size() - CutMark.size();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    bool whole = length + (i > 1 ? 1 : 0) + 2 <= limit;
    if (whole) {
      if (i > 1) state.arguments[length++] = ' ';
      state.arguments[length++] = '"';
      for (const char ch : arg) {
        if (!AppendShown(state.arguments.data(), length, limit - 1, {&ch, 1}, true)) {
          whole = false;
          break;
        }
      }
    }
    if (!whole) {
      AppendText(state.arguments.data(), length, CutMark);
      break;
    }
    state.arguments[length++] = '"';
  }
  state.argumentsLength = length;
}

void SetDiagnosticsQuiet(bool quiet) { state.quiet = quiet; }

std::string_view DiagnosticsProgram() { return {state.program.data(), state.programLength}; }

void MuteDiagnostics() { state.muted = true; }

namespace {

// The line as standard error gets it (or the capture, or the hold).
void WriteStderrLine(std::string_view body) {
  if (state.quiet || state.muted) return;
  if (capturer) {
    capturer(body);
    return;
  }
  if (state.programLength == 0) return;
  std::array<char, LogPathLimit + LineLimit + 80> line{};
  std::size_t length = 0;
  AppendText(line.data(), length, std::string_view(state.program.data(), state.programLength));
  line[length++] = ':';
  line[length++] = ' ';
  AppendText(line.data(), length, body.substr(0, line.size() - length - 1));
  line[length++] = '\n';
  const std::string_view whole(line.data(), length);
  if (state.holding) {
    Hold(whole);
  } else {
    WriteLine(whole);
  }
}

}  // namespace

void Diagnose(std::initializer_list<std::string_view> pieces) {
  const bool toStderr = !state.quiet && !state.muted && (capturer || state.programLength > 0);
  if (!toStderr && state.logFd < 0) return;
  // The pieces cut to leave room for the mark.
  std::array<char, LineLimit + 8> body{};
  const std::string_view shown(body.data(), Body(pieces, body.data()));
  if (toStderr) WriteStderrLine(shown);
  Log(shown);
}

void LogDiagnostic(std::initializer_list<std::string_view> pieces) {
  if (state.logFd < 0) return;
  std::array<char, LineLimit + 8> body{};
  Log(std::string_view(body.data(), Body(pieces, body.data())));
}

void OpenDiagnosticsLog(std::string_view path) {
  CloseLog();
  state.logPathLength = std::min(path.size(), state.logPath.size() - 1);
  std::memcpy(state.logPath.data(), path.data(), state.logPathLength);
  state.logPath[state.logPathLength] = '\0';
  const char* name = state.logPath.data();
  const auto refuse = [&path](std::string_view why) { Diagnose({"TACKON_LOG=", path, ": ", why, ": no log kept"}); };
  if (state.logPathLength != path.size()) {
    refuse("a path too long");
    return;
  }
  // Looked at before it is opened: a FIFO is never opened (a reader on it
  // would get the lines, or the open would wait for one), a link never
  // followed.
  struct stat named {};
  if (lstat(name, &named) == 0) {
    if (S_ISLNK(named.st_mode)) return refuse("a link, not a file");
    if (!S_ISREG(named.st_mode)) return refuse("not a regular file");
  } else if (errno != ENOENT) {
    return refuse(std::strerror(errno));
  }
  // Whatever took the name in between is caught by the open itself (no
  // link followed, no wait on a FIFO) or by the look at what it opened.
  int fd;
  do {
    fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return refuse("a link, not a file");
    if (errno == EISDIR || errno == ENXIO) return refuse("not a regular file");
    return refuse(std::strerror(errno));
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return refuse("not a regular file");
  }
  // A regular file never blocks; the flag goes so that nothing depends on it.
  fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  const time_t now = time(nullptr);
  tm local{};
  state.utcOffset = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  state.logFd = fd;
}

bool DiagnosticsLogOpen() { return state.logFd >= 0; }

void SetDiagnosticsNode(int node) { state.node = node; }

void SetDiagnosticsCaller(std::string_view name) {
  std::size_t length = 0;
  if (!AppendShown(state.caller.data(), length, state.caller.size() - CutMark.size(), name, true)) {
    AppendText(state.caller.data(), length, CutMark);
  }
  state.callerLength = length;
}

void LogRunSummary(int exitCode, RunCarrier carrier, uint64_t droppedBytes) {
  if (state.logFd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t millis = (static_cast<int64_t>(now.tv_sec) - state.started.tv_sec) * 1000 +
                   (static_cast<int64_t>(now.tv_nsec) - state.started.tv_nsec) / 1'000'000;
  if (millis < 0) millis = 0;
  std::array<char, CallerLimit + ArgumentsLimit + 200> body{};
  std::size_t length = 0;
  char* b = body.data();
  AppendText(b, length, "run ended: exit ");
  if (exitCode < 0) {
    b[length++] = '-';
    exitCode = -exitCode;
  }
  AppendNumber(b, length, static_cast<uint64_t>(exitCode));
  AppendText(b, length, " after ");
  AppendNumber(b, length, static_cast<uint64_t>(millis / 1000));
  b[length++] = '.';
  AppendNumber(b, length, static_cast<uint64_t>(millis % 1000), 3);
  AppendText(b, length, " s; caller \"");
  AppendText(b, length, std::string_view(state.caller.data(), state.callerLength));
  AppendText(b, length, "\"; arguments ");
  AppendText(b, length,
             state.argumentsLength > 0 ? std::string_view(state.arguments.data(), state.argumentsLength)
                                       : std::string_view("none"));
  AppendText(b, length, "; ");
  AppendText(b, length,
             carrier == RunCarrier::Lost   ? "carrier lost"
             : carrier == RunCarrier::Kept ? "carrier kept"
                                           : "no caller's line");
  AppendText(b, length, "; ");
  AppendNumber(b, length, droppedBytes);
  AppendText(b, length, " bytes dropped for the caller");
  Log(std::string_view(b, length));
}

void HoldDiagnostics() { state.holding = true; }

void ReleaseDiagnostics() {
  state.holding = false;
  const auto length = static_cast<std::size_t>(state.heldLength);
  state.heldLength = 0;
  if (length > 0 && !state.quiet && !state.muted) WriteLine(std::string_view(state.held.data(), length));
}

void CaptureDiagnostics(DiagnosticsCapture capture) { capturer = std::move(capture); }

void ResetDiagnostics() {
  CloseLog();
  state.logPathLength = 0;
  state.node = 0;
  state.callerLength = 0;
  state.argumentsLength = 0;
  state.programLength = 0;
  state.quiet = false;
  state.muted = false;
  state.holding = false;
  state.heldLength = 0;
  capturer = nullptr;
}

}  // namespace platform
