// The displayed page as rows of text for the host: the screen dump file of
// TACKON_SCREEN_DUMP, and the last screen the host display leaves on the
// terminal's normal screen. Both are written at the end of the run from the
// exit chain, possibly inside a signal handler: only async-signal-safe
// calls, fixed buffers, no allocation.
#pragma once

#include <cstddef>

#include "platform/pc/video.h"

namespace platform {

// Room for a row: each cell's glyph (3 bytes of UTF-8 at most) behind its
// own colour change (14 bytes at most), then a colour reset and CR LF.
inline constexpr std::size_t PageRowBufferSize = ScreenColumns * 17 + 8;

// One row of the page, trailing blanks trimmed, without a line end, into
// out (PageRowBufferSize bytes); its length. Plain: the glyphs only.
// Coloured: each colour change as SGR, colours reset at the end of the row
// so no background bleeds into the terminal's next line; a blank counts as
// trailing only where its background is black, so a coloured bar keeps its
// full width.
std::size_t FormatPageRow(int row, bool coloured, char* out);

// The page, plain, into the host file at path, through a fresh file of the
// program's own renamed over the name; what stands there and is not plainly
// the program's to replace is left alone. A failure is told to the sysop.
void WriteScreenDumpFile(const char* path);

}  // namespace platform
