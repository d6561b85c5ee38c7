// The text console of 80 columns over the displayed text page, the way a DOS
// runtime's CRT unit offers it: a window of columns and rows, the display's
// hardware cursor as the console cursor, writes with CR/LF/BS/BEL and wrap,
// the text attribute byte, and the keyboard's key test and key read.
//
// Coordinates of the window are 1-based and window-relative, as DOS
// programs use them; the window itself is given in whole-screen terms.
// Standard output of the program is bound to this console.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct ConsoleWindow {
  uint8_t left = 1, top = 1, right = 80, bottom = 25;
};

// Full-screen window over the configured rows, attribute 0x07, keyboard
// empty; the cursor stays where the video BIOS has it.
void ResetConsole();

// Sets the window; one that is empty or does not fit on the screen is
// ignored. The cursor goes to the window's top-left corner.
void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
ConsoleWindow GetWindow();

// The hardware cursor's column and row relative to the window.
uint8_t WhereX();
uint8_t WhereY();
// Moves the cursor to a window-relative position; outside the window the
// cursor stays where it is.
void GotoXY(uint8_t column, uint8_t row);

// Fills the window with blanks in the current attribute, cursor to (1,1).
void ClrScr();
// Blanks from the cursor to the window's right edge; the cursor stays.
void ClrEol();

// Writes one byte at the cursor: CR to the window's first column, LF one
// line down (scrolling the window up on its last line), BS one column left
// unless in the first column, BEL to the speaker, any other byte as its
// glyph in the current attribute with wrap to the next line after the last
// column.
void ConsoleWriteChar(char c);
void ConsoleWrite(std::string_view text);
// Text, then the line end CR LF.
void ConsoleWriteLn(std::string_view text = {});

uint8_t TextAttr();
void SetTextAttr(uint8_t attr);

// ---- keyboard --------------------------------------------------------------
//
// Keys are BIOS keystrokes: scan code in the high byte, character in the
// low byte; an extended key (function, cursor, Alt combinations) has
// character 0 and reaches ReadKey as 0 followed by its scan code.

bool KeyPressed();
// Waits for a key (blocking in the host, never spinning).
char ReadKey();
// Places a keystroke in the BIOS keyboard buffer; a full buffer drops it,
// as the BIOS does (it beeps).
void PushKey(uint16_t keystroke);
inline constexpr int KeyBufferSize = 16;
// Free places in the keyboard buffer.
int KeyBufferRoom();

// Keys from outside the PC that the buffer had no room for wait at their
// source (the host terminal); the console calls the source's feed whenever
// the program looks at the buffer and whenever a key leaves it, so they
// enter in order as the buffer empties. nullptr for none.
using KeyFeed = void (*)();
void SetKeyFeed(KeyFeed feed);
// The attached consoles' keys (console_socket.h), fed after the
// terminal's: a second source beside it, never in its place.
void SetConsoleSocketKeyFeed(KeyFeed feed);

// ---- host edges of the console -------------------------------------------------

// Receives every byte written through the console, for the host's text
// display mode; nullptr for none.
using ConsoleEcho = void (*)(char c);
void SetConsoleEcho(ConsoleEcho echo);
// How often the speaker has been sounded (BEL), for the host renderer.
uint64_t BellCount();

}  // namespace platform
