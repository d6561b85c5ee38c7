// The video hardware of the emulated PC: the text pages at segments 0xB800
// (colour) and 0xB000 (monochrome), the video BIOS (interrupt 10h) as far as
// the program asks it, and the CGA status register at port 0x3DA.
//
// Which adapter answers is chosen by TACKON_VIDEO; each adapter answers the
// BIOS queries the way that card's ROM does:
//   function 0Fh  get mode: 3 (80x25 colour text) or 7 (monochrome text)
//   function 01h  set cursor type, 02h set cursor position, 03h read both
//   function 1Ch  state buffer size: VGA only (AL = 1Ch back)
//   function 12h BL=32h  enable addressing: VGA and MCGA (AL = 12h back)
//   function 12h BL=10h  EGA information: EGA and VGA (BH = monitor, BL =
//                memory, CX = switch settings); others leave the registers
// Not modelled: mode sets, other pages than 0, graphics, palette, fonts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr uint16_t ColourSegment = 0xB800;
inline constexpr uint16_t MonoSegment = 0xB000;
inline constexpr int ScreenColumns = 80;
inline constexpr int MaxScreenRows = 50;
// The byte offset of a text cell in the page, row and column from 0: each
// cell is its character, then its attribute.
constexpr uint32_t CellOffset(int row, int column) { return static_cast<uint32_t>(row * ScreenColumns + column) * 2; }
// Bytes of each emulated page; a write past it lands nowhere, as a write
// past the installed video memory did.
inline constexpr uint32_t PageBytes = 0x4000;

inline constexpr uint8_t ColourTextMode = 3;
inline constexpr uint8_t MonoTextMode = 7;

enum class VideoAdapter : uint8_t { Vga, Ega, EgaMono, Mcga, Cga, Mono };

struct VideoConfig {
  VideoAdapter adapter = VideoAdapter::Vga;
  uint8_t mode = ColourTextMode;
  // The EGA's monitor switch: a monochrome monitor answers BH = 1 to
  // function 12h BL=10h. Lets tests put a colour EGA in mode 7 and a
  // monochrome EGA in mode 3.
  bool monoMonitor = false;
  int rows = 25;
};

// The configuration an adapter has when the machine powers up with it.
VideoConfig DefaultVideoConfig(VideoAdapter adapter, int rows = 25);

// Powers the video up with the given configuration: both pages blank (space,
// attribute 7), cursor at 0,0 with start line 6 and end line 7, and the
// status register mapped at 0x3DA.
void ResetVideo(const VideoConfig& config);
const VideoConfig& CurrentVideoConfig();
int ScreenRowsConfigured();

// Byte access to video memory; an offset outside the page reads 0 and
// ignores writes.
uint8_t PeekVideo(uint16_t segment, uint32_t offset);
void PokeVideo(uint16_t segment, uint32_t offset, uint8_t value);
// Whole runs at once, for the console's scrolling and clearing and the
// door's direct writes: a text page is written a row at a time, not a byte
// at a time through the calls above. Each leaves the page as the same
// bytes poked one by one in order would, and as with those, whatever would
// land outside the page is left out.
// Moves bytes within a page; the two ranges may overlap (a scroll).
void MoveVideo(uint16_t segment, uint32_t to, uint32_t from, uint32_t bytes);
// Fills cells (character, then attribute) with one character and attribute.
void FillVideoCells(uint16_t segment, uint32_t offset, uint32_t cells, uint8_t ch, uint8_t attr);
// Writes the characters of text into consecutive cells, each with attr.
void WriteVideoCells(uint16_t segment, uint32_t offset, std::string_view text, uint8_t attr);
// The segment the display shows in the current mode.
uint16_t DisplayedSegment();
// Changes with every write into video memory (a run written at once counts
// once), so a renderer can tell cheaply whether anything may have changed.
uint64_t VideoWriteGeneration();
// The cell (character, attribute) of the displayed page at 0-based row and
// column.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};
Cell DisplayedCell(int row, int column);

// Interrupt 10h with the registers a caller sets and reads.
struct VideoRegs {
  uint8_t ah = 0, al = 0, bh = 0, bl = 0;
  uint16_t cx = 0, dx = 0;
};
void VideoBios(VideoRegs& regs);

// The BIOS's cursor state of page 0 (what functions 01h and 02h set).
struct CursorState {
  uint8_t row = 0, column = 0;         // 0-based
  uint8_t startLine = 6, endLine = 7;  // start bit 5 set: hidden
  bool Hidden() const { return (startLine & 0x20) != 0; }
};
CursorState CurrentCursor();
// Shortcuts for the BIOS calls the console makes itself.
void SetCursorPosition(uint8_t row, uint8_t column);

// ---- the CGA status register (input status 1) ---------------------------------
//
// Bit 0 is set while the display is disabled (horizontal or vertical
// blanking), bit 3 during the vertical retrace. The emulated beam moves a
// fixed amount per read of the register, the time an IN takes on the bus,
// so a program polling it sees the bits change at the rates of a real CGA
// (a scan line of 912 dots, 640 of them visible; 262 lines, 200 visible)
// and a wait on it always ends, whatever clock a test installed.
inline constexpr uint16_t CgaStatusPort = 0x3DA;
inline constexpr uint8_t StatusDisplayDisabled = 0x01;
inline constexpr uint8_t StatusVerticalRetrace = 0x08;

struct BeamTiming {
  int dotsPerLine = 912;
  int visibleDots = 640;
  int linesPerFrame = 262;
  int visibleLines = 200;
  int retraceFirstLine = 224;  // vertical sync: lines 224..227
  int retraceLines = 4;
  int dotsPerRead = 14;  // about 1 us of a 14.318 MHz dot clock
};
// The status bits at a beam position (dots since the top of the frame).
uint8_t CgaStatusAt(const BeamTiming& timing, int64_t dot);
// How many times the status register has been read since ResetVideo.
uint64_t CgaStatusReads();

}  // namespace platform
