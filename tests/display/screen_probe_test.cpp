// The screen probe: adapter detection per adapter and monitor, the page
// segment, FastWrite's offsets and its CGA retrace wait.
#include <gtest/gtest.h>

#include <vector>

#include "display/screen_probe.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"

namespace {

using platform::VideoAdapter;

// Each row resets the emulated video hardware to one configuration, then runs ProbeScreen and
// checks the adapter class, page segment and retrace wait it leaves in Screen. The reset has to
// come first, because the probe reports on whatever configuration is current.
TEST(ScreenProbe, DetectsEachAdapter) {
  struct Row {
    const char* name;
    platform::VideoConfig config;
    display::AdapterClass adapter;
    uint16_t segment;
  };
  // In these two EGA configurations the monitor and the video mode disagree, and the rows below
  // expect the mode to win: mode 7 gives MonoAdapter at 0xB000, mode 3 gives CgaAdapter at 0xB800.
  platform::VideoConfig colourEgaInMode7 = platform::DefaultVideoConfig(VideoAdapter::Ega);
  colourEgaInMode7.mode = platform::MonoTextMode;
  platform::VideoConfig monoEgaInMode3 = platform::DefaultVideoConfig(VideoAdapter::EgaMono);
  monoEgaInMode3.mode = platform::ColourTextMode;
  platform::VideoConfig cgaInMode2 = platform::DefaultVideoConfig(VideoAdapter::Cga);
  cgaInMode2.mode = 2;
  const Row rows[] = {
      {"vga", platform::DefaultVideoConfig(VideoAdapter::Vga), display::VgaAdapter, 0xB800},
      {"mcga", platform::DefaultVideoConfig(VideoAdapter::Mcga), display::McgaAdapter, 0xB800},
      {"ega", platform::DefaultVideoConfig(VideoAdapter::Ega), display::EgaAdapter, 0xB800},
      {"ega-mono", platform::DefaultVideoConfig(VideoAdapter::EgaMono), display::EgaAdapter, 0xB000},
      {"cga", platform::DefaultVideoConfig(VideoAdapter::Cga), display::CgaAdapter, 0xB800},
      {"cga mode 2", cgaInMode2, display::CgaAdapter, 0xB800},
      {"mono", platform::DefaultVideoConfig(VideoAdapter::Mono), display::MonoAdapter, 0xB000},
      {"colour ega in mode 7", colourEgaInMode7, display::MonoAdapter, 0xB000},
      {"mono ega in mode 3", monoEgaInMode3, display::CgaAdapter, 0xB800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::ResetVideo(row.config);
    display::ProbeScreen();
    EXPECT_EQ(display::Screen.Adapter, row.adapter);
    EXPECT_EQ(display::Screen.VideoSegment, row.segment);
    // The wait follows the detected class, not the hardware, so the mono EGA in mode 3 is expected
    // to wait too.
    EXPECT_EQ(display::Screen.RetraceWait, row.adapter == display::CgaAdapter);
  }
}

TEST(FastWrite, OffsetsAndNoClipping) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Mono));
  display::ProbeScreen();
  // Rows and columns count from 1 and a cell takes two bytes, character then attribute: 24 * 160 +
  // 79 * 2 = 3998.
  EXPECT_EQ(display::CellOffset(25, 80), 3998u);
  display::FastWrite("Z", 25, 80, 0x70);
  EXPECT_EQ(platform::PeekVideo(0xB000, 3998), 'Z');
  EXPECT_EQ(platform::PeekVideo(0xB000, 3999), 0x70);
  EXPECT_EQ(platform::PeekVideo(0xB800, 3998), ' ');
  display::FastWrite("ab", 1, 80, 0x0F);  // runs on into row 2
  EXPECT_EQ(platform::PeekVideo(0xB000, 158), 'a');
  EXPECT_EQ(platform::PeekVideo(0xB000, 160), 'b');
  // Taken after the two writes above, so the row check below covers the empty write alone.
  const platform::CursorState before = platform::CurrentCursor();
  display::FastWrite("", 3, 3, 0x0F);
  EXPECT_EQ(platform::PeekVideo(0xB000, 2 * 160 + 4), ' ');
  EXPECT_EQ(platform::CurrentCursor().row, before.row);
}

// A status register that plays a script of values and checks, at every
// read, whether the cell has been stored yet.
class ScriptedStatus : public platform::IoDevice {
 public:
  // The script needs at least one value, because Read indexes up to size() - 1.
  explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
  uint8_t Read(uint16_t) override {
    // Sampled before the value is handed back, so a true entry would mean the cell was stored
    // before this read.
    storedAtRead.push_back(platform::PeekVideo(0xB800, 0) == 'Q');
    // Reads past the end of the script repeat its last value.
    const uint8_t value = script_[std::min(reads_, script_.size() - 1)];
    ++reads_;
    return value;
  }
  void Write(uint16_t, uint8_t) override {}
  std::vector<bool> storedAtRead;
  std::size_t reads() const { return reads_; }

 private:
  std::vector<uint8_t> script_;
  std::size_t reads_ = 0;
};

TEST(FastWrite, CgaWaitsForTheStartOfARetrace) {
  struct Row {
    const char* name;
    std::vector<uint8_t> script;
    std::size_t reads;  // reads before the store
  };
  // In the second row, reads 1 and 2 see blanking, 3 and 4 see display, and read 5 sees the next
  // blanking begin, so the store follows five reads.
  const Row rows[] = {
      {"vertical retrace: store at once", {0x09}, 1},
      {"in blanking: wait for display, then for the next blanking", {0x01, 0x01, 0x00, 0x00, 0x01}, 5},
      {"in display: wait for blanking", {0x00, 0x00, 0x01}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Cga));
    display::ProbeScreen();
    ScriptedStatus status(row.script);
    // Mapped after the probe so that just FastWrite's reads are counted, and unmapped before
    // status is destroyed, since the bus was given its address.
    platform::MapIo(platform::CgaStatusPort, 1, &status);
    display::FastWrite("Q", 1, 1, 0x07);
    platform::UnmapIo(&status);
    EXPECT_EQ(status.reads(), row.reads);
    for (bool stored : status.storedAtRead) EXPECT_FALSE(stored);
    EXPECT_EQ(platform::PeekVideo(0xB800, 0), 'Q');
  }
}

TEST(FastWrite, CgaWaitEndsOnTheEmulatedBeam) {
  platform::ResetVideo(platform::DefaultVideoConfig(VideoAdapter::Cga));
  display::ProbeScreen();
  // 2000 characters fill the 80 by 25 page exactly, so the last one lands at offset 3998.
  display::FastWrite(std::string(2000, 'x'), 1, 1, 0x07);
  EXPECT_EQ(platform::PeekVideo(0xB800, 3998), 'x');
  EXPECT_GT(platform::CgaStatusReads(), 2000u);
}

}  // namespace
