#include "display/screen_probe.h"

#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"

namespace display {
namespace {

uint8_t CurrentMode() {
  platform::VideoRegs r;
  r.ah = 0x0F;
  platform::VideoBios(r);
  return r.al;
}

void StoreCell(uint32_t offset, uint8_t ch, uint8_t attribute) {
  platform::PokeVideo(Screen.VideoSegment, offset, ch);
  platform::PokeVideo(Screen.VideoSegment, offset + 1, attribute);
}

// Wait for a moment when the CGA's memory can be written without snow: the
// vertical retrace, or the rising edge of the display-disabled bit.
void WaitForRetrace() {
  for (;;) {
    const uint8_t status = platform::InPort(platform::CgaStatusPort);
    if ((status & platform::StatusVerticalRetrace) != 0) return;
    if ((status & platform::StatusDisplayDisabled) == 0) break;
  }
  while ((platform::InPort(platform::CgaStatusPort) & platform::StatusDisplayDisabled) == 0) {}
}

}  // namespace

ScreenProbeState Screen;

AdapterClass DetectAdapter() {
  const uint8_t mode = CurrentMode();
  platform::VideoRegs r;
  r.ah = 0x1C;
  r.al = 0;
  r.cx = 0xFFFF;
  platform::VideoBios(r);
  if (r.al == 0x1C) return VgaAdapter;

  r = platform::VideoRegs{};
  r.ah = 0x12;
  r.al = 0;
  r.bl = 0x32;
  platform::VideoBios(r);
  if (r.al == 0x12) return McgaAdapter;

  r = platform::VideoRegs{};
  r.ah = 0x12;
  r.bl = 0x10;
  r.bh = 0xFF;
  r.cx = 0xFFFF;
  platform::VideoBios(r);
  // An EGA answers with its switch settings in CX and its monitor in BH; it
  // counts only when the monitor fits the mode the display is in.
  const bool answered = r.cx != 0xFFFF && r.bh <= 1;
  const bool fits = (r.bh == 1 && mode == platform::MonoTextMode) || (r.bh == 0 && mode != platform::MonoTextMode);
  if (answered && fits) return EgaAdapter;

  return mode == platform::MonoTextMode ? MonoAdapter : CgaAdapter;
}

void ProbeScreen() {
  Screen.VideoSegment = CurrentMode() == platform::MonoTextMode ? platform::MonoSegment : platform::ColourSegment;
  Screen.Adapter = DetectAdapter();
  Screen.RetraceWait = Screen.Adapter == CgaAdapter;
}

void FastWrite(std::string_view text, uint8_t row, uint8_t column, uint8_t attribute) {
  uint32_t offset = CellOffset(row, column);
  if (!Screen.RetraceWait) {
    // Nothing to wait for between the cells: the whole text at once.
    platform::WriteVideoCells(Screen.VideoSegment, offset, text, attribute);
    return;
  }
  for (char c : text) {
    WaitForRetrace();
    StoreCell(offset, static_cast<uint8_t>(c), attribute);
    offset += 2;
  }
}

}  // namespace display
