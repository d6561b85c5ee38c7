// The probe of the local video hardware at start-up, and FastWrite, the
// direct path into the text page that the door output draws with.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pc/video.h"

namespace display {

enum AdapterClass : uint8_t { MonoAdapter = 0, CgaAdapter = 1, EgaAdapter = 2, McgaAdapter = 3, VgaAdapter = 4 };

struct ScreenProbeState {
  uint16_t VideoSegment = 0xB800;
  AdapterClass Adapter = VgaAdapter;
  bool RetraceWait = false;
};
extern ScreenProbeState Screen;

// Asks the video BIOS for the mode and the adapter; run once at start-up.
void ProbeScreen();
AdapterClass DetectAdapter();

// Text with one attribute into consecutive cells from (row, column),
// 1-based, with no clipping (past column 80 it goes on in the next row) and
// no cursor movement. On a CGA each cell is stored only at the start of a
// horizontal retrace or during the vertical retrace, so the display shows
// no snow.
void FastWrite(std::string_view text, uint8_t row, uint8_t column, uint8_t attribute);

// The byte offset of a 1-based cell in the text page.
constexpr uint32_t CellOffset(uint8_t row, uint8_t column) { return platform::CellOffset(row - 1, column - 1); }

}  // namespace display
