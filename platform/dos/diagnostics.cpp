// The sysop's diagnostics on standard error.
#include "platform/dos/diagnostics.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <ctime>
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

struct DiagnosticsState {
  std::array<char, 64> program{};
  std::size_t programLength = 0;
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
bool AppendShown(char* buffer, std::size_t& length, std::size_t limit, std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool control = byte < 0x20 || byte == 0x7F;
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

// A reader of standard error that has gone (a closed pipe) must not end
// the program with SIGPIPE: a diagnostic never changes how a run ends. The
// signal is held off for the write and a SIGPIPE it raised taken back.
void WriteLine(std::string_view line) {
  sigset_t pipe;
  sigset_t before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (sigprocmask(SIG_BLOCK, &pipe, &before) != 0) {
    WriteStderr(line);
    return;
  }
  WriteStderr(line);
  sigset_t pending;
  if (sigismember(&before, SIGPIPE) == 0 && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{};
    (void)sigtimedwait(&pipe, nullptr, &now);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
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
}

void SetDiagnosticsQuiet(bool quiet) { state.quiet = quiet; }

void MuteDiagnostics() { state.muted = true; }

void Diagnose(std::initializer_list<std::string_view> pieces) {
  if (state.quiet || state.muted) return;
  const bool captured = static_cast<bool>(capturer);
  if (!captured && state.programLength == 0) return;
  // "name: " + the pieces + "\n", the pieces cut to leave room for the mark.
  std::array<char, LineLimit + 80> line{};
  std::size_t length = 0;
  if (!captured) {
    std::memcpy(line.data(), state.program.data(), state.programLength);
    length = state.programLength;
    line[length++] = ':';
    line[length++] = ' ';
  }
  const std::size_t start = length;
  const std::size_t limit = start + LineLimit;
  for (const std::string_view piece : pieces) {
    if (!AppendShown(line.data(), length, limit, piece)) {
      std::memcpy(line.data() + length, CutMark.data(), CutMark.size());
      length += CutMark.size();
      break;
    }
  }
  if (captured) {
    capturer(std::string_view(line.data() + start, length - start));
    return;
  }
  line[length++] = '\n';
  const std::string_view whole(line.data(), length);
  if (state.holding) {
    Hold(whole);
  } else {
    WriteLine(whole);
  }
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
  state.programLength = 0;
  state.quiet = false;
  state.muted = false;
  state.holding = false;
  state.heldLength = 0;
  capturer = nullptr;
}

}  // namespace platform
