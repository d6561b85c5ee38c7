#include "platform/pc/video.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/io_bus.h"

namespace platform {
namespace {

// VGA with 256 KiB answers BL = 3 (memory 256 KiB) and feature/switch
// settings of an enhanced colour display; an EGA with 256 KiB the same.
constexpr uint8_t EgaMemory256k = 3;
constexpr uint16_t EgaSwitchesColour = 0x0009;
constexpr uint16_t EgaSwitchesMono = 0x000B;
constexpr uint8_t BlankAttribute = 0x07;

class CgaStatusRegister : public IoDevice {
 public:
  uint8_t Read(uint16_t) override {
    ++reads;
    const int64_t frame = static_cast<int64_t>(timing.dotsPerLine) * timing.linesPerFrame;
    dot = (dot + timing.dotsPerRead) % frame;
    return CgaStatusAt(timing, dot);
  }
  void Write(uint16_t, uint8_t) override {}

  BeamTiming timing{};
  int64_t dot = 0;
  uint64_t reads = 0;
};

// A page of blank cells: spaces in light grey on black.
constexpr std::array<uint8_t, PageBytes> BlankPageImage() {
  std::array<uint8_t, PageBytes> page{};
  for (std::size_t i = 0; i + 1 < page.size(); i += 2) {
    page[i] = ' ';
    page[i + 1] = BlankAttribute;
  }
  return page;
}

// The pages are blank from the start, in the program's image, so the reset
// at start-up finds them blank and need not write them: a page the run
// never draws on stays the one loaded with the program instead of a copy
// of its own made at every start.
struct VideoState {
  VideoConfig config{};
  std::array<uint8_t, PageBytes> colourPage = BlankPageImage();
  std::array<uint8_t, PageBytes> monoPage = BlankPageImage();
  CursorState cursor{};
  CgaStatusRegister status{};
  uint64_t generation = 0;
};
VideoState video;

uint8_t* PageFor(uint16_t segment) {
  if (segment == ColourSegment) return video.colourPage.data();
  if (segment == MonoSegment) return video.monoPage.data();
  return nullptr;
}

void BlankPage(std::array<uint8_t, PageBytes>& page) {
  // Blank already when the first cell is and every cell equals the one
  // before it: then it is only read, not written.
  if (page[0] == ' ' && page[1] == BlankAttribute && std::memcmp(page.data(), page.data() + 2, page.size() - 2) == 0) {
    return;
  }
  for (std::size_t i = 0; i + 1 < page.size(); i += 2) {
    page[i] = ' ';
    page[i + 1] = BlankAttribute;
  }
}

// Puts cells characters (the i-th from charAt(i)) in attr from offset on,
// cut off at the end of the page; the page counts as written even when
// nothing fits.
template <typename CharAt>
void PutCells(uint16_t segment, uint32_t offset, uint64_t cells, uint8_t attr, CharAt charAt) {
  uint8_t* page = PageFor(segment);
  if (page == nullptr || offset >= PageBytes) return;
  const auto end = static_cast<uint32_t>(offset + std::min<uint64_t>(cells * 2, PageBytes - offset));
  uint32_t i = 0;
  for (uint32_t at = offset; at < end; at += 2) {
    page[at] = charAt(i++);
    if (at + 1 < PageBytes) page[at + 1] = attr;
  }
  ++video.generation;
}

bool HasVgaBios(VideoAdapter a) { return a == VideoAdapter::Vga; }
bool HasAddressingCall(VideoAdapter a) { return a == VideoAdapter::Vga || a == VideoAdapter::Mcga; }
bool HasEgaInfo(VideoAdapter a) {
  return a == VideoAdapter::Vga || a == VideoAdapter::Ega || a == VideoAdapter::EgaMono;
}

}  // namespace

VideoConfig DefaultVideoConfig(VideoAdapter adapter, int rows) {
  VideoConfig c;
  c.adapter = adapter;
  const bool mono = adapter == VideoAdapter::Mono || adapter == VideoAdapter::EgaMono;
  c.mode = mono ? MonoTextMode : ColourTextMode;
  c.monoMonitor = mono;
  c.rows = rows;
  return c;
}

void ResetVideo(const VideoConfig& config) {
  video.config = config;
  if (video.config.rows < 1) video.config.rows = 25;
  if (video.config.rows > MaxScreenRows) video.config.rows = MaxScreenRows;
  BlankPage(video.colourPage);
  BlankPage(video.monoPage);
  ++video.generation;
  video.cursor = CursorState{};
  video.status.dot = 0;
  video.status.reads = 0;
  MapIo(CgaStatusPort, 1, &video.status);
}

const VideoConfig& CurrentVideoConfig() { return video.config; }
int ScreenRowsConfigured() { return video.config.rows; }

uint8_t PeekVideo(uint16_t segment, uint32_t offset) {
  const uint8_t* page = PageFor(segment);
  return page != nullptr && offset < PageBytes ? page[offset] : 0;
}

void PokeVideo(uint16_t segment, uint32_t offset, uint8_t value) {
  uint8_t* page = PageFor(segment);
  if (page != nullptr && offset < PageBytes) {
    page[offset] = value;
    ++video.generation;
  }
}

void MoveVideo(uint16_t segment, uint32_t to, uint32_t from, uint32_t bytes) {
  uint8_t* page = PageFor(segment);
  if (page == nullptr || to >= PageBytes || from >= PageBytes) return;
  bytes = std::min({bytes, PageBytes - to, PageBytes - from});
  std::memmove(page + to, page + from, bytes);
  ++video.generation;
}

void FillVideoCells(uint16_t segment, uint32_t offset, uint32_t cells, uint8_t ch, uint8_t attr) {
  PutCells(segment, offset, cells, attr, [ch](uint32_t) { return ch; });
}

void WriteVideoCells(uint16_t segment, uint32_t offset, std::string_view text, uint8_t attr) {
  if (text.empty()) return;  // no text writes nothing, not even the generation
  PutCells(segment, offset, text.size(), attr, [text](uint32_t i) { return static_cast<uint8_t>(text[i]); });
}

uint64_t VideoWriteGeneration() { return video.generation; }

uint16_t DisplayedSegment() { return video.config.mode == MonoTextMode ? MonoSegment : ColourSegment; }

Cell DisplayedCell(int row, int column) {
  const uint32_t offset = static_cast<uint32_t>(row * ScreenColumns + column) * 2;
  const uint16_t segment = DisplayedSegment();
  return Cell{PeekVideo(segment, offset), PeekVideo(segment, offset + 1)};
}

void VideoBios(VideoRegs& r) {
  const VideoAdapter adapter = video.config.adapter;
  switch (r.ah) {
    case 0x01:  // set cursor type: CH start line, CL end line
      video.cursor.startLine = static_cast<uint8_t>(r.cx >> 8);
      video.cursor.endLine = static_cast<uint8_t>(r.cx & 0xFF);
      break;
    case 0x02:  // set cursor position: BH page, DH row, DL column
      if (r.bh == 0) {
        video.cursor.row = static_cast<uint8_t>(r.dx >> 8);
        video.cursor.column = static_cast<uint8_t>(r.dx & 0xFF);
      }
      break;
    case 0x03:  // read cursor position and type of page BH
      r.dx = static_cast<uint16_t>(video.cursor.row << 8 | video.cursor.column);
      r.cx = static_cast<uint16_t>(video.cursor.startLine << 8 | video.cursor.endLine);
      break;
    case 0x0F:  // get video mode: AL mode, AH columns, BH active page
      r.al = video.config.mode;
      r.ah = ScreenColumns;
      r.bh = 0;
      break;
    case 0x1C:  // save/restore state: only the VGA BIOS knows it
      if (HasVgaBios(adapter) && r.al == 0) {
        r.al = 0x1C;
        r.bl = 2;  // 64-byte blocks for the requested state
        r.bh = 0;
      }
      break;
    case 0x12:  // alternate function select
      if (r.bl == 0x32) {
        if (HasAddressingCall(adapter)) r.al = 0x12;
      } else if (r.bl == 0x10) {
        if (HasEgaInfo(adapter)) {
          r.bh = video.config.monoMonitor ? 1 : 0;
          r.bl = EgaMemory256k;
          r.cx = video.config.monoMonitor ? EgaSwitchesMono : EgaSwitchesColour;
        }
      }
      break;
    default: break;
  }
}

CursorState CurrentCursor() { return video.cursor; }

void SetCursorPosition(uint8_t row, uint8_t column) {
  VideoRegs r;
  r.ah = 0x02;
  r.dx = static_cast<uint16_t>(row << 8 | column);
  VideoBios(r);
}

uint8_t CgaStatusAt(const BeamTiming& t, int64_t dot) {
  const int64_t line = dot / t.dotsPerLine;
  const int64_t column = dot % t.dotsPerLine;
  uint8_t bits = 0;
  if (line >= t.visibleLines || column >= t.visibleDots) bits |= StatusDisplayDisabled;
  if (line >= t.retraceFirstLine && line < t.retraceFirstLine + t.retraceLines) bits |= StatusVerticalRetrace;
  return bits;
}

uint64_t CgaStatusReads() { return video.status.reads; }

}  // namespace platform
