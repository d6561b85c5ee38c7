#include "tools/console_attach.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/exit_chain.h"
#include "platform/dos/host_io.h"
#include "platform/host/console_protocol.h"
#include "platform/host/key_decoder.h"
#include "platform/host/terminal_renderer.h"
#include "platform/pc/clock.h"
#include "platform/pc/video.h"

namespace tools {
namespace {

// The detach key's prefix: Ctrl-], as telnet has it.
constexpr uint8_t DetachPrefix = 0x1D;
// Watching, Ctrl-C leaves too.
constexpr uint8_t WatchLeaveKey = 0x03;

int64_t NowMicros() { return platform::HostMonotonicMicros(); }

struct TerminalState {
  int fd = -1;  // the terminal's input, whose modes were changed
  termios saved{};
  bool raw = false;
  // The console's connection while attached: told goodbye at every end of
  // the program, so the door knows this console left on purpose.
  volatile int console = -1;
};
TerminalState terminal;

// Async-signal-safe: a fixed message, one send.
void SayBye() {
  const int fd = terminal.console;
  if (fd < 0) return;
  terminal.console = -1;
  constexpr char Bye[] = {static_cast<char>(platform::ConsoleKind::Bye), 0, 0};
  (void)send(fd, Bye, sizeof Bye, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ByeAtExit() { SayBye(); }

// Async-signal-safe: from the exit chain, a fatal signal included.
void RestoreTerminal() {
  if (!terminal.raw) return;
  terminal.raw = false;
  constexpr char Restore[] = "\x1B[0m\x1B[0 q\x1B[?25h";
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, Restore, sizeof Restore - 1);
  tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}

bool MakeRaw(int fd, bool keys) {
  if (tcgetattr(fd, &terminal.saved) != 0) return false;
  termios raw = terminal.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // Taking the keyboard, every key is the door's, Ctrl-C and Ctrl-Z too:
  // Ctrl-] d is the way out. Watching, Ctrl-C ends the watch as Ctrl-] d
  // does (read as a key, not a SIGINT that would leave the shell's prompt
  // on the door's last row and say the watch died).
  if (keys) {
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  } else {
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
  }
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  terminal.fd = fd;
  terminal.raw = true;
  platform::RegisterExitHandler(RestoreTerminal);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    terminal.raw = false;
    return false;
  }
  return true;
}

struct TerminalSize {
  int rows = 25;
  int columns = 80;
};
TerminalSize SizeOf(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
  return {ws.ws_row, ws.ws_col};
}

class Attached {
 public:
  Attached(int fd, int node, bool keys) : fd_(fd), node_(node), keys_(keys) {}
  int Run();

 private:
  void TakeFrame(const platform::ConsoleFrame& frame);
  void Draw();
  void ReadKeys();
  void SendKeys(const std::vector<uint16_t>& keys);
  int Leave(const std::string& line, int code);

  int fd_;
  int node_;
  bool keys_;
  platform::ConsoleReader reader_;
  platform::KeyDecoder decoder_;
  platform::TerminalRenderer renderer_{25};
  int rows_ = 0;
  TerminalSize size_;
  bool prefix_ = false;
  bool detach_ = false;
  std::string out_;
  std::string pendingKeys_;
};

void Attached::TakeFrame(const platform::ConsoleFrame& frame) {
  if (frame.rows != rows_) {
    rows_ = frame.rows;
    platform::ResetVideo(platform::DefaultVideoConfig(platform::VideoAdapter::Vga, rows_));
    renderer_ = platform::TerminalRenderer(rows_);
  }
  const uint16_t segment = platform::DisplayedSegment();
  for (std::size_t i = 0; i < frame.cells.size(); ++i) {
    if (platform::PeekVideo(segment, static_cast<uint32_t>(i)) != frame.cells[i])
      platform::PokeVideo(segment, static_cast<uint32_t>(i), frame.cells[i]);
  }
  platform::SetCursorPosition(frame.cursorRow, frame.cursorColumn);
  platform::VideoRegs regs;
  regs.ah = 0x01;
  regs.cx = static_cast<uint16_t>(frame.cursorStart << 8 | frame.cursorEnd);
  platform::VideoBios(regs);
}

void Attached::Draw() {
  if (rows_ == 0) return;
  const TerminalSize now = SizeOf(STDOUT_FILENO);
  if (now.rows != size_.rows || now.columns != size_.columns) {
    size_ = now;
    renderer_.Invalidate();
  }
  const bool small = size_.rows < rows_ || size_.columns < platform::ScreenColumns;
  // A smaller terminal keeps its last row for the note.
  const int rows = small ? std::max(1, std::min(rows_, size_.rows - 1)) : rows_;
  renderer_.Clip(rows, std::min(size_.columns, platform::ScreenColumns));
  const bool whole = renderer_.Dirty();
  if (!whole) return;
  out_.clear();
  renderer_.Render(out_);
  if (small && size_.rows > 1) {
    // Short enough for the narrowest terminal worth drawing on.
    const std::string note = "tackon-console: " + std::to_string(rows) + " of " + std::to_string(rows_) + " rows, " +
                             std::to_string(std::min(size_.columns, platform::ScreenColumns)) + " of 80 columns shown";
    out_ +=
        "\x1B"
        "7\x1B[" +
        std::to_string(size_.rows) + ";1H\x1B[0;7m\x1B[2K" + note.substr(0, static_cast<std::size_t>(size_.columns)) +
        "\x1B[0m\x1B"
        "8";
  }
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, out_.data(), out_.size());
}

void Attached::SendKeys(const std::vector<uint16_t>& keys) {
  if (keys.empty() || !keys_) return;
  platform::AppendConsoleKeys(pendingKeys_, keys.data(), keys.size());
}

void Attached::ReadKeys() {
  uint8_t buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  const int64_t now = NowMicros();
  for (ssize_t i = 0; i < n; ++i) {
    const uint8_t b = buffer[i];
    if (!keys_ && b == WatchLeaveKey) {
      detach_ = true;
      return;
    }
    if (prefix_) {
      prefix_ = false;
      if (b == 'd' || b == 'D') {
        detach_ = true;
        return;
      }
      // Ctrl-] twice is the key itself.
      if (b == DetachPrefix) {
        SendKeys({platform::AsciiKeystroke(b)});
        continue;
      }
    } else if (b == DetachPrefix) {
      prefix_ = true;
      continue;
    }
    if (keys_) decoder_.Feed(b, now);
  }
  if (n < static_cast<ssize_t>(sizeof buffer)) decoder_.Expire(now);
  SendKeys(decoder_.Take());
}

int Attached::Leave(const std::string& line, int code) {
  SayBye();
  // Below the last screen, which stays on the terminal.
  const int below = std::min(rows_ > 0 ? rows_ : 1, size_.rows);
  std::string out = "\x1B[0m\x1B[" + std::to_string(below) + ";1H\r\n" + line + "\r\n";
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, out.data(), out.size());
  RestoreTerminal();
  close(fd_);
  return code;
}

int Attached::Run() {
  terminal.console = fd_;
  platform::RegisterExitHandler(ByeAtExit);
  std::string hello;
  platform::AppendConsoleHello(
      hello, {platform::ConsoleProtocolVersion,
              static_cast<uint8_t>(platform::ConsoleWantsScreen | (keys_ ? platform::ConsoleTakesKeys : 0))});
  if (!SendAll(fd_, hello))
    return Leave("tackon-console: node " + std::to_string(node_) + " did not take the hello", 1);
  size_ = SizeOf(STDOUT_FILENO);
  (void)platform::WriteWholeBuffer(STDOUT_FILENO, "\x1B[0m\x1B[H\x1B[2J", 10);
  bool greeted = false;
  const std::string name = "node " + std::to_string(node_);
  for (;;) {
    if (detach_) return Leave("tackon-console: detached from " + name + "; its door runs on", 0);
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (pendingKeys_.empty() ? 0 : POLLOUT)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    int timeout = 1000;  // a look at the terminal's size now and then
    if (const std::optional<int64_t> d = decoder_.Deadline()) {
      timeout = static_cast<int>(std::max<int64_t>(0, (*d - NowMicros()) / 1000) + 1);
    }
    const int ready = poll(fds, terminal.raw ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return Leave("tackon-console: " + std::string(std::strerror(errno)), 1);
    if (terminal.raw && (fds[1].revents & POLLIN) != 0) ReadKeys();
    if (decoder_.Deadline() && *decoder_.Deadline() <= NowMicros()) {
      decoder_.Expire(NowMicros());
      SendKeys(decoder_.Take());
    }
    if (!pendingKeys_.empty()) {
      const ssize_t n = send(fd_, pendingKeys_.data(), pendingKeys_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) pendingKeys_.erase(0, static_cast<std::size_t>(n));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      uint8_t buffer[16384];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        // Refused without a word: the door takes only its own user and
        // root, and a few consoles at once (its diagnostics say which).
        if (!greeted) return Leave("tackon-console: " + name + " refused this console (see the door's log)", 1);
        Draw();
        return Leave("tackon-console: the connection to " + name + " was lost before its door said it ended", 1);
      }
      reader_.Feed(buffer, static_cast<std::size_t>(n));
      platform::ConsoleMessage message;
      for (;;) {
        const platform::ConsoleReader::Result result = reader_.Next(message);
        if (result == platform::ConsoleReader::Result::Nothing) break;
        if (result == platform::ConsoleReader::Result::Broken) {
          return Leave("tackon-console: " + name + " sent " + reader_.Problem(), 1);
        }
        if (!greeted) {
          if (message.kind != platform::ConsoleKind::Hello ||
              message.hello.version != platform::ConsoleProtocolVersion) {
            return Leave("tackon-console: " + name + " does not speak this version of the console protocol", 1);
          }
          greeted = true;
        } else if (message.kind == platform::ConsoleKind::Frame) {
          TakeFrame(message.frame);
        } else if (message.kind == platform::ConsoleKind::Bell) {
          // A few at most: a text full of BEL bytes need not ring on and on.
          const std::string bells(std::min<std::size_t>(message.bells, 3), '\a');
          (void)platform::WriteWholeBuffer(STDOUT_FILENO, bells.data(), bells.size());
        } else if (message.kind == platform::ConsoleKind::End) {
          Draw();
          return Leave(
              "tackon-console: the door of " + name + " ended with exit status " + std::to_string(message.exitStatus),
              0);
        }
      }
    }
    Draw();
  }
}

}  // namespace

bool MakeTerminalRaw(int fd, bool keys) { return MakeRaw(fd, keys); }

int RunAttached(int fd, int node, bool keys) { return Attached(fd, node, keys).Run(); }

}  // namespace tools
