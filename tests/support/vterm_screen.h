// An independent terminal emulator (libvterm) to replay bytes into and read
// back as PC cells: what a caller's or a sysop's terminal would show.
// Header-only so that only the suites that use it link libvterm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vterm.h>

namespace testsupport {

struct VtermCell {
  char32_t ch = U' ';
  uint8_t attr = 0x07;  // in PC attribute form
};

class VtermScreen {
 public:
  VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    VTermState* state = vterm_obtain_state(vt_);
    // ANSI art convention: bold with one of the first eight colours is its
    // bright variant, as a PC terminal program shows it.
    vterm_state_set_bold_highbright(state, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VtermCell At(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    VtermCell out;
    out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    const int fg = ColourIndex(cell.fg, 7);
    const int bg = ColourIndex(cell.bg, 0);
    int pcFg = AnsiToPc(fg & 7) | (fg & 8);
    if (cell.attrs.bold != 0 && fg < 8) pcFg |= 8;
    if (cell.attrs.reverse != 0) {
      out.attr = static_cast<uint8_t>((AnsiToPc(bg & 7) | (bg & 8)) | (pcFg & 7) << 4);
    } else {
      out.attr = static_cast<uint8_t>(pcFg | (AnsiToPc(bg & 7) << 4));
    }
    if (cell.attrs.blink != 0) out.attr |= 0x80;
    return out;
  }

  void Cursor(int& row, int& column) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    row = pos.row;
    column = pos.col;
  }

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  static int AnsiToPc(int ansi) {
    static constexpr int table[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return table[ansi & 7];
  }
  static int ColourIndex(const VTermColor& c, int fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx & 15;
    return fallback;
  }

  int rows_, columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace testsupport
