// The emulated video hardware: BIOS answers per adapter, cursor state, the
// text pages and the CGA status register.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"

namespace {

using platform::VideoAdapter;
using platform::VideoRegs;

VideoRegs Call(uint8_t ah, uint8_t al, uint8_t bl, uint8_t bh = 0, uint16_t cx = 0) {
  VideoRegs r;
  r.ah = ah;
  r.al = al;
  r.bl = bl;
  r.bh = bh;
  r.cx = cx;
  platform::VideoBios(r);
  return r;
}

TEST(VideoBios, EachAdapterAnswersAsItsRom) {
  struct Row {
    const char* name;
    platform::VideoConfig config;
    uint8_t mode;
    bool vgaState;    // function 1Ch answers AL = 1Ch
    bool addressing;  // function 12h BL=32h answers AL = 12h
    int egaMonitor;   // BH after 12h BL=10h, -1 when unanswered (stays 0xFF)
  };
  const Row rows[] = {
      {"vga", platform::DefaultVideoConfig(VideoAdapter::Vga), 3, true, true, 0},
      {"mcga", platform::DefaultVideoConfig(VideoAdapter::Mcga), 3, false, true, -1},
      {"ega", platform::DefaultVideoConfig(VideoAdapter::Ega), 3, false, false, 0},
      {"ega-mono", platform::DefaultVideoConfig(VideoAdapter::EgaMono), 7, false, false, 1},
      {"cga", platform::DefaultVideoConfig(VideoAdapter::Cga), 3, false, false, -1},
      {"mono", platform::DefaultVideoConfig(VideoAdapter::Mono), 7, false, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::ResetVideo(row.config);
    EXPECT_EQ(Call(0x0F, 0, 0).al, row.mode);
    EXPECT_EQ(Call(0x1C, 0, 0, 0, 0xFFFF).al == 0x1C, row.vgaState);
    EXPECT_EQ(Call(0x12, 0, 0x32).al == 0x12, row.addressing);
    const VideoRegs info = Call(0x12, 0, 0x10, 0xFF, 0xFFFF);
    if (row.egaMonitor < 0) {
      EXPECT_EQ(info.bh, 0xFF);
      EXPECT_EQ(info.cx, 0xFFFF);
    } else {
      EXPECT_EQ(info.bh, row.egaMonitor);
      EXPECT_NE(info.cx, 0xFFFF);
    }
  }
}

TEST(VideoBios, EgaMonitorCanDisagreeWithTheMode) {
  platform::VideoConfig colourInMono = platform::DefaultVideoConfig(VideoAdapter::Ega);
  colourInMono.mode = platform::MonoTextMode;
  platform::ResetVideo(colourInMono);
  EXPECT_EQ(Call(0x0F, 0, 0).al, 7);
  EXPECT_EQ(Call(0x12, 0, 0x10, 0xFF, 0xFFFF).bh, 0);

  platform::VideoConfig monoInColour = platform::DefaultVideoConfig(VideoAdapter::EgaMono);
  monoInColour.mode = platform::ColourTextMode;
  platform::ResetVideo(monoInColour);
  EXPECT_EQ(Call(0x0F, 0, 0).al, 3);
  EXPECT_EQ(Call(0x12, 0, 0x10, 0xFF, 0xFFFF).bh, 1);
}

TEST(VideoBios, CursorTypeAndPositionOfPageZero) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Vga));
  EXPECT_FALSE(platform::CurrentCursor().Hidden());
  VideoRegs r;
  r.ah = 0x01;
  r.cx = 0x2000;
  platform::VideoBios(r);
  EXPECT_TRUE(platform::CurrentCursor().Hidden());
  r = VideoRegs{};
  r.ah = 0x02;
  r.dx = 0x0A4F;  // row 10, column 79
  platform::VideoBios(r);
  r.bh = 1;  // another page: not the one shown, ignored
  r.dx = 0x0101;
  platform::VideoBios(r);
  const VideoRegs read = Call(0x03, 0, 0);
  EXPECT_EQ(read.dx, 0x0A4F);
  EXPECT_EQ(read.cx, 0x2000);
}

TEST(VideoMemory, PagesAreSeparateAndBounded) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Mono));
  EXPECT_EQ(platform::DisplayedSegment(), platform::MonoSegment);
  platform::PokeVideo(platform::MonoSegment, 0, 'M');
  platform::PokeVideo(platform::ColourSegment, 0, 'C');
  EXPECT_EQ(platform::DisplayedCell(0, 0).ch, 'M');
  EXPECT_EQ(platform::PeekVideo(platform::ColourSegment, 0), 'C');
  EXPECT_EQ(platform::PeekVideo(platform::ColourSegment, 1), 0x07);
  platform::PokeVideo(platform::ColourSegment, platform::PageBytes, 'X');  // past the page
  EXPECT_EQ(platform::PeekVideo(platform::ColourSegment, platform::PageBytes), 0);
  platform::PokeVideo(0xA000, 0, 'X');  // no text page there
  EXPECT_EQ(platform::PeekVideo(0xA000, 0), 0);
}

TEST(VideoMemory, RunsWriteWhatPokingByteByByteWouldAndStopAtThePageEnd) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Vga));
  constexpr uint16_t seg = platform::ColourSegment;
  constexpr uint32_t last = platform::PageBytes - 2;  // the page's last cell
  const uint64_t generation = platform::VideoWriteGeneration();
  platform::WriteVideoCells(seg, last - 2, "abc", 0x1E);  // the c would land past the page
  EXPECT_NE(platform::VideoWriteGeneration(), generation);
  EXPECT_EQ(platform::PeekVideo(seg, last - 2), 'a');
  EXPECT_EQ(platform::PeekVideo(seg, last - 1), 0x1E);
  EXPECT_EQ(platform::PeekVideo(seg, last), 'b');
  EXPECT_EQ(platform::PeekVideo(seg, last + 1), 0x1E);
  platform::FillVideoCells(seg, 4, 3, '*', 0x47);
  platform::FillVideoCells(seg, last, 5, '#', 0x70);  // one cell of the five fits
  EXPECT_EQ(platform::PeekVideo(seg, last), '#');
  for (uint32_t at = 4; at < 10; at += 2) {
    SCOPED_TRACE(at);
    EXPECT_EQ(platform::PeekVideo(seg, at), '*');
    EXPECT_EQ(platform::PeekVideo(seg, at + 1), 0x47);
  }
  EXPECT_EQ(platform::PeekVideo(seg, 10), ' ');
  // Overlapping moves either way keep the bytes in order, as a scroll needs.
  platform::WriteVideoCells(seg, 0, "12345", 0x07);
  platform::MoveVideo(seg, 0, 2, 8);  // left by a cell
  platform::MoveVideo(seg, 4, 0, 6);  // right by two
  std::string row;
  for (uint32_t at = 0; at < 14; at += 2) row.push_back(static_cast<char>(platform::PeekVideo(seg, at)));
  EXPECT_EQ(row, "23234  ");
  platform::MoveVideo(seg, last, 0, 100);  // cut at the page's end
  EXPECT_EQ(platform::PeekVideo(seg, last), '2');
  // A segment without a text page takes nothing: no write is counted and
  // the colour page keeps what it had.
  const uint64_t before = platform::VideoWriteGeneration();
  platform::WriteVideoCells(0xA000, 0, "x", 0x1E);
  platform::FillVideoCells(0xA000, 0, 1, 'x', 0x1E);
  platform::MoveVideo(0xA000, 0, 2, 2);
  EXPECT_EQ(platform::PeekVideo(0xA000, 0), 0);
  EXPECT_EQ(platform::VideoWriteGeneration(), before);
  EXPECT_EQ(platform::PeekVideo(seg, 0), '2');
  EXPECT_EQ(platform::PeekVideo(seg, 1), 0x07);
}

// A reset leaves both pages blank however little was drawn on them: one
// character or one attribute anywhere, the first cell or the last, is
// found and cleared.
TEST(VideoMemory, AResetBlanksEveryCellOfBothPages) {
  const uint16_t segments[] = {platform::ColourSegment, platform::MonoSegment};
  const uint32_t offsets[] = {0, 1, 2, 3, 4001, platform::PageBytes - 2, platform::PageBytes - 1};
  for (const uint16_t segment : segments) {
    for (const uint32_t offset : offsets) {
      SCOPED_TRACE(testing::Message() << "segment " << std::hex << segment << " offset " << std::dec << offset);
      platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Vga));
      platform::PokeVideo(segment, offset, offset % 2 == 0 ? 'x' : 0x1E);
      platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Vga));
      for (const uint16_t page : segments) {
        for (uint32_t at = 0; at < platform::PageBytes; at += 2) {
          ASSERT_EQ(platform::PeekVideo(page, at), ' ') << at;
          ASSERT_EQ(platform::PeekVideo(page, at + 1), 0x07) << at + 1;
        }
      }
    }
  }
}

TEST(CgaStatus, BitsFollowTheBeam) {
  const platform::BeamTiming t{};
  EXPECT_EQ(platform::CgaStatusAt(t, 0), 0);                                            // visible
  EXPECT_EQ(platform::CgaStatusAt(t, t.visibleDots), platform::StatusDisplayDisabled);  // hblank
  EXPECT_EQ(platform::CgaStatusAt(t, int64_t{t.visibleLines} * t.dotsPerLine), platform::StatusDisplayDisabled);
  EXPECT_EQ(platform::CgaStatusAt(t, int64_t{t.retraceFirstLine} * t.dotsPerLine),
            platform::StatusDisplayDisabled | platform::StatusVerticalRetrace);
}

TEST(CgaStatus, PollingThePortSeesEveryPhaseWithinAFrame) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Cga));
  const platform::BeamTiming t{};
  const int readsPerFrame = t.dotsPerLine * t.linesPerFrame / t.dotsPerRead + 1;
  int visible = 0, hblank = 0, vretrace = 0, edges = 0;
  uint8_t last = platform::InPort(platform::CgaStatusPort);
  for (int i = 0; i < readsPerFrame; ++i) {
    const uint8_t s = platform::InPort(platform::CgaStatusPort);
    if ((s & platform::StatusVerticalRetrace) != 0) {
      ++vretrace;
    } else if ((s & platform::StatusDisplayDisabled) != 0) {
      ++hblank;
    } else {
      ++visible;
    }
    if ((s & 1) != 0 && (last & 1) == 0) ++edges;
    last = s;
  }
  EXPECT_GT(visible, hblank);
  EXPECT_GT(vretrace, 0);
  // One start of blanking per visible line, and the frame's vertical blank.
  EXPECT_EQ(edges, t.visibleLines);
  EXPECT_EQ(platform::CgaStatusReads(), static_cast<uint64_t>(readsPerFrame + 1));
}

}  // namespace
