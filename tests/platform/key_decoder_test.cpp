// The host terminal's key decoder: sequences in, PC keystrokes out, with
// time passed in to tell a lone ESC from the start of a sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/key_decoder.h"

namespace {

using platform::Keystroke;
namespace scan = platform::scan;

// Feeds the bytes to a fresh decoder, gapMicros apart, and never calls Expire between them. With a
// gap longer than the lone-ESC limit, Feed itself therefore has to notice from its time argument
// that a waiting ESC has run out.
std::vector<uint16_t> Decode(const std::string& bytes, int64_t gapMicros = 0) {
  platform::KeyDecoder d;
  int64_t now = 1000000;
  for (char c : bytes) {
    d.Feed(static_cast<uint8_t>(c), now);
    now += gapMicros;
  }
  // Flushes whatever still waits for more input. The clock already stands at or after the last
  // byte's time, so adding the full limit reaches any deadline that byte set.
  d.Expire(now + platform::LoneEscapeMicros);
  return d.Take();
}

TEST(KeyDecoder, SequencesOfCommonTerminals) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
  };
  // A keystroke holds the scan code in its high byte and the character in its low byte: "a" is
  // 0x1E61, and keys without a character end in 00. The number after the semicolon selects the
  // shifted range, so ESC [1;5R is Ctrl with the third function key, CtrlF1 + 2. The tilde codes
  // skip 16: 15 is F5 but 17 is F6. Literals such as "\x1B" "a" are split because a hex escape
  // would swallow the a.
  const Row rows[] = {
      {"printable", "aZ5 ", {0x1E61, 0x2C5A, 0x0635, 0x3920}},
      {"enter", "\r", {0x1C0D}},
      {"backspace DEL", "\x7F", {0x0E08}},
      {"backspace BS", "\b", {0x0E08}},
      {"tab", "\t", {0x0F09}},
      {"ctrl-x", "\x18", {0x2D18}},
      {"F1 ss3", "\x1BOP", {Keystroke(scan::F1, 0)}},
      {"F4 ss3", "\x1BOS", {Keystroke(scan::F1 + 3, 0)}},
      {"F1 tilde", "\x1B[11~", {Keystroke(scan::F1, 0)}},
      {"F5", "\x1B[15~", {Keystroke(scan::F1 + 4, 0)}},
      {"F6", "\x1B[17~", {Keystroke(scan::F1 + 5, 0)}},
      {"F10", "\x1B[21~", {Keystroke(scan::F1 + 9, 0)}},
      {"F1 linux", "\x1B[[A", {Keystroke(scan::F1, 0)}},
      {"shift-F1", "\x1B[1;2P", {Keystroke(scan::ShiftF1, 0)}},
      {"shift-F10", "\x1B[21;2~", {Keystroke(scan::ShiftF1 + 9, 0)}},
      {"ctrl-F3", "\x1B[1;5R", {Keystroke(scan::CtrlF1 + 2, 0)}},
      {"ctrl-F7", "\x1B[18;5~", {Keystroke(scan::CtrlF1 + 6, 0)}},
      {"alt-F2", "\x1B[1;3Q", {Keystroke(scan::AltF1 + 1, 0)}},
      {"alt-a",
       "\x1B"
       "a",
       {Keystroke(0x1E, 0)}},
      {"alt-X upper", "\x1BX", {Keystroke(0x2D, 0)}},
      {"alt-1",
       "\x1B"
       "1",
       {Keystroke(scan::Alt1, 0)}},
      {"cursors", "\x1B[A\x1B[B\x1B[C\x1B[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
      {"cursors ss3", "\x1BOA\x1BOD", {0x4800, 0x4B00}},
      {"home end", "\x1B[H\x1B[F\x1B[1~\x1B[4~\x1BOH", {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
      {"pages", "\x1B[5~\x1B[6~", {0x4900, 0x5100}},
      {"unknown sequence dropped", "\x1B[99~x", {0x2D78}},
      {"private sequence dropped", "\x1B[?1;2cq", {0x1071}},
      {"cp437 letter in utf-8", "\xC3\xA9", {0x0082}},
      {"utf-8 without cp437 glyph",
       "\xE2\x82\xAC"
       "a",
       {0x1E61}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Decode(row.bytes), row.keys);
  }
}

TEST(KeyDecoder, LoneEscapeIsDecidedByTime) {
  platform::KeyDecoder d;
  d.Feed(0x1B, 0);
  EXPECT_TRUE(d.Take().empty());
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), platform::LoneEscapeMicros);
  // One microsecond before the deadline nothing may come out; at exactly the deadline the ESC key
  // does, so the limit is inclusive.
  d.Expire(platform::LoneEscapeMicros - 1);
  EXPECT_TRUE(d.Take().empty());
  d.Expire(platform::LoneEscapeMicros);
  EXPECT_EQ(d.Take(), (std::vector<uint16_t>{0x011B}));
  EXPECT_FALSE(d.Deadline().has_value());
}

TEST(KeyDecoder, EscapeThenLateLetterIsTwoKeys) {
  // ESC, a pause, then "a": the ESC key and then a plain a, not Alt-A.
  EXPECT_EQ(Decode("\x1B"
                   "a",
                   platform::LoneEscapeMicros + 1),
            (std::vector<uint16_t>{0x011B, 0x1E61}));
  // Two ESC presses in a row.
  EXPECT_EQ(Decode("\x1B\x1B"), (std::vector<uint16_t>{0x011B, 0x011B}));
  // ESC O with nothing after it was Alt-O.
  EXPECT_EQ(Decode("\x1BO"), (std::vector<uint16_t>{0x1800}));
  // ESC [ with nothing after it: ESC and [.
  EXPECT_EQ(Decode("\x1B["), (std::vector<uint16_t>{0x011B, 0x1A5B}));
}

TEST(KeyDecoder, HugeParametersDoNotOverflow) {
  // Twenty nines do not fit in 64 bits, nor eleven in 32. The sequence must still be consumed to
  // its tilde and dropped, leaving the decoder ready to read the a as a plain key.
  EXPECT_EQ(Decode("\x1B[99999999999999999999;99999999999~a"), (std::vector<uint16_t>{0x1E61}));
}

}  // namespace
