// The lines behind the serial ports: TACKON_COM<n> values, the telnet state
// machine and the UTF-8 codec of a UTF-8 caller.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/line_spec.h"
#include "platform/host/telnet.h"
#include "platform/host/utf8_codec.h"

namespace {

using platform::LineKind;
using platform::LineSpec;
using platform::UartChip;

// The refused rows matter as much as the good ones. "connect:host:99999" must leave the kind Null,
// the host empty and the port 0, so a caller that goes on with a refused spec finds the defaults
// and no half-read address.
TEST(LineSpec, ValuesAndModifiers) {
  struct Case {
    const char* text;
    bool valid;
    LineKind kind;
    std::string host;
    int port;
    bool telnet;
    UartChip chip;
    // Empty when the value has no base=, which is different from any number. The stdio row names
    // both base and IRQ and expects 0x2E8 and 5.
    std::optional<uint16_t> base;
    std::optional<uint8_t> irq;
  } cases[] = {
      {"", true, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"null", true, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"none", true, LineKind::None, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"connect:127.0.0.1:2323", true, LineKind::Connect, "127.0.0.1", 2323, false, UartChip::Uart16550A, {}, {}},
      {"connect:bbs.example:23,telnet", true, LineKind::Connect, "bbs.example", 23, true, UartChip::Uart16550A, {}, {}},
      {"listen:4000", true, LineKind::Listen, "127.0.0.1", 4000, false, UartChip::Uart16550A, {}, {}},
      {"listen:0.0.0.0:4000,uart=8250b", true, LineKind::Listen, "0.0.0.0", 4000, false, UartChip::Uart8250B, {}, {}},
      // An IPv6 address in brackets, as in a URL, or bare, parted at its
      // last colon.
      {"connect:[::1]:2323", true, LineKind::Connect, "::1", 2323, false, UartChip::Uart16550A, {}, {}},
      {"connect:[fe80::1%lo]:23,telnet", true, LineKind::Connect, "fe80::1%lo", 23, true, UartChip::Uart16550A, {}, {}},
      {"connect:::1:2323", true, LineKind::Connect, "::1", 2323, false, UartChip::Uart16550A, {}, {}},
      {"listen:[::1]:4000", true, LineKind::Listen, "::1", 4000, false, UartChip::Uart16550A, {}, {}},
      {"stdio,uart=16450,base=0x2E8,irq=5", true, LineKind::Stdio, "", 0, false, UartChip::Uart16450, 0x2E8, 5},
      // Given as 0, an IRQ is IRQ 0, not "not given".
      {"null,irq=0", true, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, 0},
      {"null,uart=16550", true, LineKind::Null, "", 0, false, UartChip::Uart16550, {}, {}},
      {"connect:host", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"connect:host:99999", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"null,uart=z80", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"null,irq=2", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
      {"modem", false, LineKind::Null, "", 0, false, UartChip::Uart16550A, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSpec spec = platform::ParseLineSpec(c.text);
    EXPECT_EQ(spec.Valid(), c.valid);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.telnet, c.telnet);
    EXPECT_EQ(spec.chip, c.chip);
    EXPECT_EQ(spec.base, c.base);
    // Comparing the optionals compares presence as well as value: for "null,irq=0" an empty
    // optional would fail here, where a plain number with 0 for "not given" would pass unnoticed.
    EXPECT_EQ(spec.irq, c.irq);
  }
  // The descriptor and the path have no column in the table, since one kind of line each uses
  // them; they are checked on their own.
  EXPECT_EQ(platform::ParseLineSpec("fd:5").fd, 5);
  EXPECT_EQ(platform::ParseLineSpec("tty:/dev/ttyS0").path, "/dev/ttyS0");
}

// The wait's upper limit is inclusive: 86400 is kept and 86401 refused. Zero is a real value and
// not "not given". Modifier names match in either case (WAIT, UTF8), but spelling counts, so
// "utf-8" is refused.
TEST(LineSpec, Utf8AndTheListeningWait) {
  struct Case {
    const char* text;
    bool valid;
    bool utf8;
    // Each spec carries a wait, whatever its kind. Where none is given, or the value is refused,
    // it holds DefaultListenWaitSeconds, so "wait=86401" is neither clamped to the limit nor kept
    // as written.
    int waitSeconds;
  } cases[] = {
      {"listen:4000", true, false, platform::DefaultListenWaitSeconds},
      {"listen:4000,wait=10", true, false, 10},
      {"listen:4000,WAIT=0,utf8", true, true, 0},
      {"listen:4000,wait=86400", true, false, 86400},
      {"listen:4000,wait=86401", false, false, platform::DefaultListenWaitSeconds},
      {"listen:4000,wait=-1", false, false, platform::DefaultListenWaitSeconds},
      {"listen:4000,wait=", false, false, platform::DefaultListenWaitSeconds},
      {"listen:4000,wait=1s", false, false, platform::DefaultListenWaitSeconds},
      // Only a listening line waits for a caller.
      {"connect:127.0.0.1:23,wait=10", false, false, platform::DefaultListenWaitSeconds},
      {"fd:3,wait=10", false, false, platform::DefaultListenWaitSeconds},
      {"fd:3,telnet,UTF8", true, true, platform::DefaultListenWaitSeconds},
      {"stdio,utf8", true, true, platform::DefaultListenWaitSeconds},
      {"tty:/dev/ttyS0,utf8", true, true, platform::DefaultListenWaitSeconds},
      {"fd:3,utf-8", false, false, platform::DefaultListenWaitSeconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSpec spec = platform::ParseLineSpec(c.text);
    EXPECT_EQ(spec.Valid(), c.valid);
    EXPECT_EQ(spec.utf8, c.utf8);
    EXPECT_EQ(spec.waitSeconds, c.waitSeconds);
  }
}

// What the sysop is told about a value the parser cannot read: the part
// that is wrong, and what that part takes.
TEST(LineSpec, WhyAValueCannotBeRead) {
  // The texts are compared whole, so a change of wording in the parser must be made here too. Some
  // near misses are deliberate: "listen:4000" may leave the host out, but "listen::4000" gives an
  // empty one and is refused; "null," ends in an empty modifier; and 0xFFF8 is the highest base
  // because its eight registers, offsets 0 to 7, then end exactly at 0xFFFF.
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"conect:127.0.0.1:2323", "unknown line \"conect\""},
      {"modem", "unknown line \"modem\""},
      {"connect:host", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect::23", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:host:0", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:[::1]", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:[::1]2323", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:[]:2323", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"connect:[::1:2323", "connect: needs HOST:PORT, the port 1 to 65535"},
      {"listen::4000", "listen: needs [HOST:]PORT, the port 1 to 65535"},
      {"listen:65536", "listen: needs [HOST:]PORT, the port 1 to 65535"},
      {"fd:three", "fd: needs a descriptor number"},
      {"fd:-1", "fd: needs a descriptor number"},
      {"tty:", "tty: needs the device's path"},
      {"connect:127.0.0.1:2323,telent", "unknown modifier \"telent\""},
      {"null,", "unknown modifier \"\""},
      {"null,uart=z80", "uart= takes 8250b, 16450, 16550 or 16550a"},
      {"null,base=0x10000", "base= takes an address 0x1 to 0xFFF8"},
      {"null,base=3F8h", "base= takes an address 0x1 to 0xFFF8"},
      {"null,irq=2", "irq= takes 0 to 15 but 2, the cascade"},
      {"null,irq=16", "irq= takes 0 to 15 but 2, the cascade"},
      {"connect:127.0.0.1:23,wait=10", "wait= is for a listen: line only"},
      {"listen:4000,wait=1s", "wait= takes seconds 0 to 86400"},
      {"listen:4000,wait=86401", "wait= takes seconds 0 to 86400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSpec spec = platform::ParseLineSpec(c.text);
    EXPECT_FALSE(spec.Valid());
    EXPECT_EQ(spec.problem, c.problem);
  }
  // The counterpart of the table: a value that is read leaves the problem empty, so a text there
  // can be taken as a sign of failure.
  EXPECT_EQ(platform::ParseLineSpec("connect:127.0.0.1:2323,telnet,uart=16450").problem, "") << "a good value";
}

// The form --help and the manuals show for uart= offers the chips the
// parser takes, all of them.
TEST(LineSpec, TheChipFormOffersEveryChip) {
  // Builds the help text from the parser's own chip table: names a and b give "uart=a|b|", and the
  // last bar is then dropped. The order counts too, because the result is compared as one string
  // with the form in LineModifiers.
  std::string form = "uart=";
  for (const platform::UartChipWord& chip : platform::UartChips) {
    form += std::string(chip.name) + "|";
    // The key is in capitals to show that UART= is matched like uart=. Each name must also lead
    // back to its own chip, so two names swapped in the table and the parser would not go
    // unnoticed.
    EXPECT_EQ(platform::ParseLineSpec("null,UART=" + std::string(chip.name)).chip, chip.chip) << chip.name;
  }
  // Takes off the bar after the last chip. This relies on the chip table having at least one
  // entry; with none it would take the "=" instead.
  form.pop_back();
  bool found = false;
  for (const platform::LineModifierWord& mod : platform::LineModifiers) {
    // The form is compared for the uart= entry alone. Should no entry have that modifier, found
    // stays false and the test fails rather than passing on nothing.
    if (mod.modifier == platform::LineModifier::Uart) found = mod.form == form;
  }
  EXPECT_TRUE(found) << form;
}

// Takes ints so that characters and telnet codes above 127 can stand in one list without a cast at
// each; the values must fit in a byte, as the cast keeps the low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A negotiation is 255, a verb and an option, and the answer has the same shape. DO echo (255 253
// 1) is agreed with WILL echo (255 251 1); DO for the unknown option 24 is refused with WONT (255
// 252 24); WILL echo is refused with DONT (255 254 1). A WONT for something already off changes
// nothing and so gets no answer.
TEST(Telnet, DecodesDataAndAnswersNegotiation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
  } cases[] = {
      {"plain", Bytes({'h', 'i'}), Bytes({'h', 'i'}), {}},
      {"doubled 0xFF is data", Bytes({255, 255, 'x'}), Bytes({255, 'x'}), {}},
      {"CR NUL is CR", Bytes({'\r', 0, 'a'}), Bytes({'\r', 'a'}), {}},
      {"CR LF stays", Bytes({'\r', '\n'}), Bytes({'\r', '\n'}), {}},
      {"DO echo agreed", Bytes({255, 253, 1}), {}, Bytes({255, 251, 1})},
      {"DO unknown refused", Bytes({255, 253, 24, 'k'}), Bytes({'k'}), Bytes({255, 252, 24})},
      {"WILL suppress-go-ahead agreed", Bytes({255, 251, 3}), {}, Bytes({255, 253, 3})},
      {"WILL echo refused", Bytes({255, 251, 1}), {}, Bytes({255, 254, 1})},
      {"WONT of what is not on gets no answer", Bytes({255, 252, 1}), {}, {}},
      {"subnegotiation dropped", Bytes({'a', 255, 250, 24, 0, 'V', 'T', 255, 240, 'b'}), Bytes({'a', 'b'}), {}},
      {"IAC IAC inside a subnegotiation", Bytes({255, 250, 1, 255, 255, 2, 255, 240, 'c'}), Bytes({'c'}), {}},
      {"NOP and GA dropped", Bytes({255, 241, 'd', 255, 249}), Bytes({'d'}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every split of the input into two reads gives the same result.
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      SCOPED_TRACE(split);
      // A new decoder for each split, so that whatever it remembers in the second read comes from
      // the first read of the same case.
      platform::TelnetDecoder decoder;
      std::vector<uint8_t> data, reply;
      // The read may end in the middle of a command. With "doubled 0xFF is data" split after one
      // byte, the decoder sees a lone 255 and cannot tell data from command until the next Feed
      // brings the second. Feed appends to both vectors, so they hold the sum of the two reads
      // when compared. Splits at 0 and at the full size make one of the reads empty.
      decoder.Feed(c.in.data(), split, data, reply);
      decoder.Feed(c.in.data() + split, c.in.size() - split, data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

// Answers are given to changes of state, not to requests as such. If each end answered a repeat,
// two ends could go on acknowledging each other without end.
TEST(Telnet, RepeatedRequestForAnAgreedOptionIsNotAnswered) {
  platform::TelnetDecoder decoder;
  std::vector<uint8_t> data, reply;
  const auto doEcho = Bytes({255, 253, 1, 255, 253, 1});
  decoder.Feed(doEcho.data(), doEcho.size(), data, reply);
  // Two requests went in and one answer comes out: the second DO finds echo already on. The DONT
  // below does change the state, so it is answered with a WONT.
  EXPECT_EQ(reply, Bytes({255, 251, 1}));
  const auto dontEcho = Bytes({255, 254, 1});
  // Feed appends, so without this the first answer would still stand before the second.
  reply.clear();
  decoder.Feed(dontEcho.data(), dontEcho.size(), data, reply);
  EXPECT_EQ(reply, Bytes({255, 252, 1}));
}

TEST(Telnet, EncodeDoublesIac) {
  std::vector<uint8_t> out;
  // Each element is spelled as uint8_t because a braced list in a range-for needs a single type,
  // and 'a' and 255 would be a char and an int.
  for (uint8_t b : {uint8_t{'a'}, uint8_t{255}, uint8_t{'b'}}) platform::TelnetEncode(b, out);
  EXPECT_EQ(out, Bytes({'a', 255, 255, 'b'}));
}

// ---- UTF-8 callers ----------------------------------------------------------

std::string Encoded(std::string_view door) {
  // One encoder serves the whole string, since it carries state from byte to byte: whether 0x7F is
  // drawn as a glyph or passed on depends on whether an escape sequence is open.
  platform::Utf8Encoder encoder;
  std::string out;
  for (char c : door) {
    platform::Utf8Encoder::Encoded bytes{};
    // One byte in can give several out, so the count returned says how much of the buffer belongs
    // to the output. A drawn glyph takes two or three bytes, and the J that ends a screen clear
    // brings the cursor's home sequence with it.
    const std::size_t n = encoder.Encode(static_cast<uint8_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
  }
  return out;
}

std::string Decoded(std::string_view caller, bool finish = false) {
  platform::Utf8Decoder decoder;
  std::vector<uint8_t> out;
  decoder.Feed(reinterpret_cast<const uint8_t*>(caller.data()), caller.size(), out);
  // Without Finish a character whose last bytes have not arrived is held back and gives nothing,
  // as between two reads of a live line. With it, the held bytes come out as a question mark.
  if (finish) decoder.Finish(out);
  return {out.begin(), out.end()};
}

TEST(Utf8Caller, TheGlyphsTheCodePageDrawsGoOutAsTheirCharacters) {
  struct Case {
    const char* name;
    std::string door;
    std::string caller;
  } cases[] = {
      {"ASCII", "Hello, caller!", "Hello, caller!"},
      {"box drawing", "\xC9\xCD\xBB\xBA\xB3\xC8\xBC", "\u2554\u2550\u2557\u2551\u2502\u255A\u255D"},
      {"shades and blocks", "\xB0\xB1\xB2\xDB\xDC\xDF", "\u2591\u2592\u2593\u2588\u2584\u2580"},
      {"accents and symbols", "\x80\x82\x9C\xE1\xF8", "\u00C7\u00E9\u00A3\u00DF\u00B0"},
      {"the last byte is a no-break space", "\xFF", "\u00A0"},
      {"the faces, the note and the arrow", "\x01\x02\x0E\x1A", "\u263A\u263B\u266B\u2192"},
      {"VT and FF are drawn, as the local screen draws them", "\x0B\x0C", "\u2642\u2640"},
      {"the house", "\x7F", "\u2302"},
      {"the controls a terminal acts on", std::string("\0\a\b\t\n\r", 6), std::string("\0\a\b\t\n\r", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoded(c.door), c.caller);
  }
}

// Each byte meets a new encoder, so 0x1B is tested alone and opens no sequence for the byte after
// it. The way back is decoded without Finish: an output cut short would come back empty and fail.
TEST(Utf8Caller, EveryByteGoesOutAndComesBackTheSame) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string door(1, static_cast<char>(b));
    const std::string out = Encoded(door);
    EXPECT_EQ(Decoded(out), door);
    // What leaves is one whole character: one byte below 0x80, else a lead
    // byte and its continuation bytes, never a 0xFF a telnet line would
    // have to double.
    ASSERT_FALSE(out.empty());
    // The cast matters where char is signed: 0xE2 would be negative there and count as below 0x80.
    // Byte 0xC9, for example, goes out as E2 95 94; its lead lies between 0xE0 and 0xEF, so three
    // bytes are expected.
    const auto lead = static_cast<uint8_t>(out[0]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(out.size(), size);
    EXPECT_EQ(out.find('\xFF'), std::string::npos);
    // Bytes 0x20-0x7E and the acting controls pass as they are; every
    // other byte is drawn, so it changes.
    const bool passes = (b >= 0x20 && b < 0x7F) || b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A ||
                        b == 0x0D || b == 0x1B;
    // Tested in both directions: a passing byte must not change, and a drawn one must not slip
    // through as it is. 0x0D passes, for instance, while 0x0B goes out as U+2642.
    EXPECT_EQ(out == door, passes);
  }
}

// The home sequence is added after a clear whose single parameter has the value 2. The value
// counts and not the spelling, so "02" homes and "22" does not, and a "?" or a second parameter
// turns it off. A sequence cut short by a high byte is over: in the row with 0xC4, the "m" that
// follows is plain text.
TEST(Utf8Caller, AnsiSequencesPassAndAScreenClearHomesTheCursor) {
  struct Case {
    const char* name;
    std::string door;
    std::string caller;
  } cases[] = {
      {"a clear homes", "\x1B[2J", "\x1B[2J\x1B[H"},
      {"the clear of the text after it", "\x1B[2J\xC9", "\x1B[2J\x1B[H\u2554"},
      {"a leading zero is still 2", "\x1B[02J", "\x1B[02J\x1B[H"},
      {"erase below the cursor does not home", "\x1B[J", "\x1B[J"},
      {"nor erase above", "\x1B[1J", "\x1B[1J"},
      {"nor another number", "\x1B[22J", "\x1B[22J"},
      {"nor a private clear", "\x1B[?2J", "\x1B[?2J"},
      {"nor two parameters", "\x1B[2;0J", "\x1B[2;0J"},
      {"nor a clear to the end of the line", "\x1B[2K", "\x1B[2K"},
      {"nor a J in the text", "2J", "2J"},
      {"colours, then drawn text", "\x1B[1;33;44m\xB3", "\x1B[1;33;44m\u2502"},
      {"cursor moves and saves", "\x1B[5;10H\x1B[s\x1B[u", "\x1B[5;10H\x1B[s\x1B[u"},
      // A byte that would be drawn in the text is part of the sequence
      // inside it: the final byte of a sequence is never made a glyph.
      {"a final byte that is a glyph elsewhere", "\x1B[0\x7F", "\x1B[0\x7F"},
      {"controls inside a sequence act and it goes on", "\x1B[\r2J", "\x1B[\r2J\x1B[H"},
      {"a graphic control inside a sequence is not drawn", "\x1B[\x01m", "\x1B[\x01m"},
      {"ESC again starts over", "\x1B\x1B[2J", "\x1B\x1B[2J\x1B[H"},
      {"a two-byte escape, then text", "\x1BM\x01", "\x1BM\u263A"},
      {"a high byte cuts a sequence short and is drawn", "\x1B[3\xC4m", "\x1B[3\u2500m"},
      {"and after an ESC alone", "\x1B\xC4", "\x1B\u2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoded(c.door), c.caller);
  }
}

// The number of question marks follows from where a character breaks. E2 94 before a "Z" is a
// valid beginning and gives one mark for both bytes. In E0 80 AF the 80 may not follow E0, so E0
// is one mark and 80 and AF, now strays, are one each: three in all. A whole character that the
// code page lacks gives one.
TEST(Utf8Caller, WhatTheCallerTypesComesInAsTheCodePagesBytes) {
  struct Case {
    const char* name;
    std::string caller;
    std::string door;
  } cases[] = {
      {"ASCII and the keys' sequences", "hi\r\x1B[A\x7F\b", "hi\r\x1B[A\x7F\b"},
      {"two-byte characters", "\u00E9\u00C7\u00A3", "\x82\x80\x9C"},
      {"three-byte characters", "\u2554\u2502\u2591", "\xC9\xB3\xB0"},
      {"the glyph of a control byte is that byte", "\u263A\u2192", "\x01\x1A"},
      {"the no-break space", "\u00A0", "\xFF"},
      {"no counterpart", "\u20AC \u00E3 \U0001F600", "? ? ?"},
      {"a C1 control has none", "\u0085", "?"},
      {"a continuation byte without its lead", "a\x80z", "a?z"},
      {"two of them", "\xBF\xBF", "??"},
      {"overlong forms", "\xC0\xAF\xC1\xBF", "????"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "???"},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "????"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"bytes no character starts with", "\xF5\xFE\xFF", "???"},
      {"cut short by ASCII", "\xE2\x94Z", "?Z"},
      {"cut short by another character", "\xE2\x94\u2502", "?\xB3"},
      {"cut short by a lead byte that fails", "\xC3\xC0", "??"},
      {"the highest character CP437 could not have", "\xF4\x8F\xBF\xBF", "?"},
      {"the lowest three-byte character", "\xE0\xA0\x80", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every split of the input into two or three reads gives the same bytes.
    for (std::size_t first = 0; first <= c.caller.size(); ++first) {
      // Starting at the first cut keeps the reads in order: up to first, from first to second, and
      // the rest, any of which may be empty. A three-byte input is tried in 4 + 3 + 2 + 1 = 10
      // ways.
      for (std::size_t second = first; second <= c.caller.size(); ++second) {
        SCOPED_TRACE(testing::Message() << "reads end at " << first << ", " << second);
        platform::Utf8Decoder decoder;
        std::vector<uint8_t> out;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.caller.data());
        // No Finish follows the three reads, so each row must be settled by its own last byte;
        // inputs that end inside a character belong in the next test.
        decoder.Feed(bytes, first, out);
        decoder.Feed(bytes + first, second - first, out);
        decoder.Feed(bytes + second, c.caller.size() - second, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.door);
      }
    }
  }
}

// The mark stands for the character and not for its bytes: F0 9F 98 lacks one byte of four and
// still gives a single "?".
TEST(Utf8Caller, ACharacterLeftUnfinishedAtTheEndIsOneQuestionMark) {
  struct Case {
    std::string caller;
    std::string door;
  } cases[] = {
      {"ab", "ab"},
      {"a\xC3", "a?"},
      {"\xE2\x94", "?"},
      {"\xF0\x9F\x98", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    EXPECT_EQ(Decoded(c.caller, true), c.door);
  }
  // Finished, the decoder starts afresh: a continuation byte is now a stray one.
  platform::Utf8Decoder decoder;
  std::vector<uint8_t> out;
  const uint8_t lead = 0xE2, continuation = 0x94;
  decoder.Feed(&lead, 1, out);
  // Finish must also forget the lead byte. If E2 were remembered, the 94 fed next would count as
  // its second byte and the output would stop at one mark; instead there is one for the unfinished
  // character and one for the stray.
  decoder.Finish(out);
  decoder.Feed(&continuation, 1, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "??");
}

}  // namespace
