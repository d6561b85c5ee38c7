#include "platform/dos/console.h"

#include <array>

#include "platform/pc/video.h"
#include "platform/pc/wait.h"

namespace platform {
namespace {

// A blocked key read wakes at least this often, so a key decoder holding a
// lone ESC gets to decide on it.
constexpr int64_t KeyWaitSliceMicros = 20000;
// A DOS program waiting for a key polls the keyboard in a loop; on the host
// that loop would take a whole core. After this many polls in a row that
// found nothing, with the screen unchanged and no wait of the program's own
// in between, the program is taken to be spinning and each further poll
// gives the host a short wait (ended early by any host event: a key, a
// caller's byte). A program that waits between its polls (the door's key
// loops sleep until their next time check) is left to its own waits.
constexpr int IdlePollThreshold = 8;
constexpr int64_t IdlePollMicros = 1000;

struct ConsoleState {
  ConsoleWindow window{};
  uint8_t attr = 0x07;
  std::array<uint16_t, KeyBufferSize> keys{};
  int keyHead = 0;
  int keyCount = 0;
  uint8_t pendingScan = 0;
  bool scanPending = false;
  ConsoleEcho echo = nullptr;
  KeyFeed keyFeed = nullptr;
  KeyFeed socketKeyFeed = nullptr;
  uint64_t bells = 0;
  int emptyPolls = 0;
  uint64_t pollGeneration = 0;
  uint64_t pollWaits = 0;  // IdleWaitCount() at the end of the last poll
};
ConsoleState console;

void PutCell(int row, int column, uint8_t ch, uint8_t attr) {
  const uint32_t offset = CellOffset(row, column);
  const uint16_t segment = DisplayedSegment();
  PokeVideo(segment, offset, ch);
  PokeVideo(segment, offset + 1, attr);
}

// Blanks in the window's columns of one screen row (0-based), from column
// (0-based) to the window's right edge.
void BlankRow(int row, int column) {
  const int cells = console.window.right - column;
  if (cells > 0)
    FillVideoCells(DisplayedSegment(), CellOffset(row, column), static_cast<uint32_t>(cells), ' ', console.attr);
}

// 0-based screen position of the cursor, kept inside the window.
void CursorInWindow(int& row, int& column) {
  const CursorState c = CurrentCursor();
  const ConsoleWindow& w = console.window;
  row = c.row;
  column = c.column;
  if (row < w.top - 1) row = w.top - 1;
  if (row > w.bottom - 1) row = w.bottom - 1;
  if (column < w.left - 1) column = w.left - 1;
  if (column > w.right - 1) column = w.right - 1;
}

// Each row of the window takes the one below it, and the last row is
// blanked in the current attribute. A window as wide as the screen is one
// block of rows, moved at once; a narrower one moves row by row, the
// columns beside it staying as they are.
void ScrollWindowUp() {
  const ConsoleWindow& w = console.window;
  const uint16_t segment = DisplayedSegment();
  const int left = w.left - 1;
  const auto rowBytes = static_cast<uint32_t>(w.right - left) * 2;
  if (w.left == 1 && w.right == ScreenColumns) {
    const auto rows = static_cast<uint32_t>(w.bottom - w.top);
    MoveVideo(segment, CellOffset(w.top - 1, 0), CellOffset(w.top, 0), rows * rowBytes);
  } else {
    for (int row = w.top - 1; row < w.bottom - 1; ++row) {
      MoveVideo(segment, CellOffset(row, left), CellOffset(row + 1, left), rowBytes);
    }
  }
  BlankRow(w.bottom - 1, left);
}

// Keys waiting at their source move in while the buffer has room.
void FeedKeys() {
  if (console.keyFeed != nullptr) console.keyFeed();
  if (console.socketKeyFeed != nullptr) console.socketKeyFeed();
}

void LineDown(int& row) {
  if (row >= console.window.bottom - 1) {
    ScrollWindowUp();
  } else {
    ++row;
  }
}

}  // namespace

void ResetConsole() {
  const uint8_t rows = static_cast<uint8_t>(ScreenRowsConfigured());
  const ConsoleEcho echo = console.echo;
  const KeyFeed keyFeed = console.keyFeed;
  const KeyFeed socketKeyFeed = console.socketKeyFeed;
  console = ConsoleState{};
  console.window = ConsoleWindow{1, 1, ScreenColumns, rows};
  console.echo = echo;
  console.keyFeed = keyFeed;
  console.socketKeyFeed = socketKeyFeed;
}

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom) return;
  if (right > ScreenColumns || bottom > ScreenRowsConfigured()) return;
  console.window = ConsoleWindow{left, top, right, bottom};
  SetCursorPosition(static_cast<uint8_t>(top - 1), static_cast<uint8_t>(left - 1));
}

ConsoleWindow GetWindow() { return console.window; }

uint8_t WhereX() {
  int row = 0, column = 0;
  CursorInWindow(row, column);
  return static_cast<uint8_t>(column - (console.window.left - 1) + 1);
}

uint8_t WhereY() {
  int row = 0, column = 0;
  CursorInWindow(row, column);
  return static_cast<uint8_t>(row - (console.window.top - 1) + 1);
}

void GotoXY(uint8_t column, uint8_t row) {
  const ConsoleWindow& w = console.window;
  const int x = w.left - 1 + column;  // 1-based screen column
  const int y = w.top - 1 + row;
  if (column < 1 || row < 1 || x > w.right || y > w.bottom) return;
  SetCursorPosition(static_cast<uint8_t>(y - 1), static_cast<uint8_t>(x - 1));
}

void ClrScr() {
  const ConsoleWindow& w = console.window;
  for (int row = w.top - 1; row < w.bottom; ++row) BlankRow(row, w.left - 1);
  SetCursorPosition(static_cast<uint8_t>(w.top - 1), static_cast<uint8_t>(w.left - 1));
}

void ClrEol() {
  int row = 0, column = 0;
  CursorInWindow(row, column);
  BlankRow(row, column);
}

void ConsoleWriteChar(char c) {
  if (console.echo != nullptr) console.echo(c);
  int row = 0, column = 0;
  CursorInWindow(row, column);
  const ConsoleWindow& w = console.window;
  switch (c) {
    case '\r': column = w.left - 1; break;
    case '\n': LineDown(row); break;
    case '\b':
      if (column > w.left - 1) --column;
      break;
    case '\a': ++console.bells; break;
    default:
      PutCell(row, column, static_cast<uint8_t>(c), console.attr);
      if (++column > w.right - 1) {
        column = w.left - 1;
        LineDown(row);
      }
      break;
  }
  SetCursorPosition(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

void ConsoleWrite(std::string_view text) {
  for (char c : text) ConsoleWriteChar(c);
}

void ConsoleWriteLn(std::string_view text) {
  ConsoleWrite(text);
  ConsoleWriteChar('\r');
  ConsoleWriteChar('\n');
}

uint8_t TextAttr() { return console.attr; }
void SetTextAttr(uint8_t attr) { console.attr = attr; }

bool KeyPressed() {
  PumpHostEdges();
  FeedKeys();
  if (console.scanPending || console.keyCount > 0) {
    console.emptyPolls = 0;
    return true;
  }
  const uint64_t generation = VideoWriteGeneration();
  if (generation != console.pollGeneration || IdleWaitCount() != console.pollWaits) {
    console.pollGeneration = generation;
    console.emptyPolls = 0;
  }
  if (++console.emptyPolls > IdlePollThreshold) IdleWait(IdlePollMicros);
  console.pollWaits = IdleWaitCount();
  return console.scanPending || console.keyCount > 0;
}

char ReadKey() {
  if (console.scanPending) {
    console.scanPending = false;
    return static_cast<char>(console.pendingScan);
  }
  FeedKeys();
  while (console.keyCount == 0) IdleWait(KeyWaitSliceMicros);
  const uint16_t key = console.keys[static_cast<std::size_t>(console.keyHead)];
  console.keyHead = (console.keyHead + 1) % KeyBufferSize;
  --console.keyCount;
  FeedKeys();
  const auto ch = static_cast<uint8_t>(key & 0xFF);
  if (ch == 0) {
    console.scanPending = true;
    console.pendingScan = static_cast<uint8_t>(key >> 8);
  }
  return static_cast<char>(ch);
}

void PushKey(uint16_t keystroke) {
  if (console.keyCount == KeyBufferSize) {
    ++console.bells;
    return;
  }
  const int tail = (console.keyHead + console.keyCount) % KeyBufferSize;
  console.keys[static_cast<std::size_t>(tail)] = keystroke;
  ++console.keyCount;
}

int KeyBufferRoom() { return KeyBufferSize - console.keyCount; }

void SetKeyFeed(KeyFeed feed) { console.keyFeed = feed; }
void SetConsoleSocketKeyFeed(KeyFeed feed) { console.socketKeyFeed = feed; }

void SetConsoleEcho(ConsoleEcho echo) { console.echo = echo; }
uint64_t BellCount() { return console.bells; }

}  // namespace platform
