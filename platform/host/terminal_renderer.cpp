/*
 * Builds the terminal byte stream for the emulated page from a cell-by-cell comparison with a
 * shadow copy. Render is the one place that updates the shadow, the remembered cursor and the
 * write generation; Dirty compares the last two with the live state without reading cells.
 * Invalidate clears two flags, which makes the next Render erase the terminal, redraw the clipped
 * area and send the cursor again.
 */
#include "platform/host/terminal_renderer.h"

#include "platform/dos/cp437.h"

namespace platform {
namespace {

// PC colour number (bits 0-2) to the ANSI colour offset.
constexpr uint8_t PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Recursion puts the leading digits out first: 132 appends 1, then 3, then 2. Expects n to be zero
// or more.
void AppendNumber(std::string& out, int n) {
  if (n >= 10) AppendNumber(out, n / 10);
  out.push_back(static_cast<char>('0' + n % 10));
}

void MoveTo(std::string& out, int row, int column) {
  out += "\x1B[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, column + 1);
  out.push_back('H');
}

// Block-shaped when the cursor starts in the upper half of the cell; the
// PC's cursor always blinks, so the blinking variants.
const char* ShapeSequence(const CursorState& c) { return c.startLine < 4 ? "\x1B[1 q" : "\x1B[3 q"; }

}  // namespace

std::size_t PutAttributeSgr(char* out, uint8_t attr) {
  std::size_t n = 0;
  const auto put = [&](int number) {
    if (number >= 10) out[n++] = static_cast<char>('0' + number / 10);
    out[n++] = static_cast<char>('0' + number % 10);
  };
  // The leading 0 resets the terminal's attributes, so blink from an earlier cell does not carry
  // over. For example, 0x1E gives 0;93;44.
  out[n++] = '0';
  out[n++] = ';';
  put(((attr & 0x08) != 0 ? 90 : 30) + PcToAnsi[attr & 0x07]);
  out[n++] = ';';
  put(40 + PcToAnsi[(attr >> 4) & 0x07]);
  if ((attr & 0x80) != 0) {
    out[n++] = ';';
    out[n++] = '5';
  }
  return n;
}

std::string AttributeSgr(uint8_t attr) {
  char buffer[16];
  return std::string(buffer, PutAttributeSgr(buffer, attr));
}

void TerminalRenderer::Invalidate() {
  valid_ = false;
  cursorKnown_ = false;
}

void TerminalRenderer::Clip(int rows, int columns) {
  // An unchanged size returns early, so repeated calls cost no redraw. A new size must invalidate,
  // because cells outside the old clip were never recorded in shown_.
  if (rows == clipRows_ && columns == clipColumns_) return;
  clipRows_ = rows;
  clipColumns_ = columns;
  Invalidate();
}

bool TerminalRenderer::Dirty() const {
  if (!valid_ || !cursorKnown_ || generation_ != VideoWriteGeneration()) return true;
  const CursorState c = CurrentCursor();
  return c.row != cursor_.row || c.column != cursor_.column || c.startLine != cursor_.startLine ||
         c.endLine != cursor_.endLine;
}

int TerminalRenderer::Render(std::string& out) {
  const std::size_t cells = static_cast<std::size_t>(rows_) * ScreenColumns;
  if (shown_.size() != cells) {
    shown_.assign(cells, Cell{});
    valid_ = false;
  }
  int drawn = 0;
  int atRow = -1, atColumn = -1;  // where the terminal's cursor is, if known
  int attr = -1;
  if (!valid_) out += "\x1B[0m\x1B[2J";
  // Taken before the cells are read: if the generation moves on during the loop, Dirty still
  // reports true afterwards.
  generation_ = VideoWriteGeneration();
  const int rows = rows_ < clipRows_ ? rows_ : clipRows_;
  const int columns = ScreenColumns < clipColumns_ ? ScreenColumns : clipColumns_;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell cell = DisplayedCell(row, column);
      Cell& shown = shown_[static_cast<std::size_t>(row) * ScreenColumns + static_cast<std::size_t>(column)];
      if (valid_ && shown == cell) continue;
      // Neighbouring changed cells share one move, since drawing a cell advances the terminal's
      // cursor.
      if (atRow != row || atColumn != column) MoveTo(out, row, column);
      // attr starts at -1, which no cell has, so the first cell drawn in each render sends its
      // colours.
      if (attr != cell.attr) {
        out += "\x1B[";
        out += AttributeSgr(cell.attr);
        out.push_back('m');
        attr = cell.attr;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.ch));
      shown = cell;
      ++drawn;
      atRow = row;
      // After the last column the terminal's cursor waits to wrap; its
      // position is then not worth trusting.
      atColumn = column + 1 < columns ? column + 1 : -1;
    }
  }
  valid_ = true;
  const CursorState c = CurrentCursor();
  const bool shapeChanged = !cursorKnown_ || c.startLine != cursor_.startLine || c.endLine != cursor_.endLine;
  // Drawing moves the terminal's cursor, so it is put back even when the PC's cursor stayed where
  // it was.
  if (drawn > 0 || !cursorKnown_ || c.row != cursor_.row || c.column != cursor_.column) {
    if (c.row < rows && c.column < columns) MoveTo(out, c.row, c.column);
  }
  if (shapeChanged) {
    if (c.Hidden()) {
      out += "\x1B[?25l";
    } else {
      out += ShapeSequence(c);
      out += "\x1B[?25h";
    }
  }
  cursor_ = c;
  cursorKnown_ = true;
  cellsDrawn_ += static_cast<uint64_t>(drawn);
  return drawn;
}

}  // namespace platform
