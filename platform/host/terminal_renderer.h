// Draws the emulated text page on a host terminal (ANSI/xterm sequences):
// code page 437 glyphs as UTF-8, the 16 PC colours and blink, the hardware
// cursor's position and shape. It keeps what the terminal shows, so each
// render sends only the cells that changed since the last one. It does no
// I/O: the bytes are appended to a string for the caller to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/video.h"

namespace platform {

// The SGR parameters for a PC attribute: foreground 30-37 or 90-97 (bright),
// background 40-47, blink 5.
std::string AttributeSgr(uint8_t attr);
// The same parameters into a caller's buffer (14 bytes at most), without
// allocation, for use from a signal handler; returns the length.
std::size_t PutAttributeSgr(char* out, uint8_t attr);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(int rows) : rows_(rows) {}

  // Forget what the terminal shows: the next render draws every cell.
  void Invalidate();
  // Draws only the top-left rows x columns of the page, for a terminal
  // smaller than the screen (the rest is never written, so nothing wraps
  // or scrolls there); the whole page again with the screen's own size.
  void Clip(int rows, int columns);
  // Appends what changed since the last render; returns the number of
  // cells drawn.
  int Render(std::string& out);
  // Whether the page or cursor changed since the last render.
  bool Dirty() const;

  uint64_t CellsDrawn() const { return cellsDrawn_; }

 private:
  int rows_;
  int clipRows_ = MaxScreenRows;
  int clipColumns_ = ScreenColumns;
  std::vector<Cell> shown_;
  bool valid_ = false;
  uint64_t generation_ = 0;
  CursorState cursor_{};
  bool cursorKnown_ = false;
  uint64_t cellsDrawn_ = 0;
};

}  // namespace platform
