// A caller whose terminal speaks UTF-8 (a telnet client in any modern
// terminal) instead of code page 437 (the BBS terminals): the door's bytes
// go out as the characters the PC draws for them, and what the caller types
// comes in as the bytes the PC has for those characters. Pure state
// machines over bytes, like the telnet decoder; the buffered host line runs
// them inside telnet (telnet frames the stream, UTF-8 codes the data in it).
//
// Towards the caller (Utf8Encoder):
//   - the controls a terminal acts on go out as they are: NUL, BEL, BS,
//     TAB, LF, CR and ESC;
//   - every other byte goes out as its glyph (platform/dos/cp437): the
//     graphic controls 0x01-0x06, 0x0B, 0x0C, 0x0E-0x1A and 0x1C-0x1F (the
//     faces, suits, notes and arrows a BBS terminal draws, as the local
//     screen does), the house 0x7F, and 0x80-0xFF;
//   - the bytes of an ANSI sequence (ESC, then one byte, or ESC [ with
//     parameters up to the final byte) go out as they are, controls among
//     them too; a byte 0x80-0xFF cuts a sequence short and goes out as its
//     glyph, so the caller never gets a byte that is no UTF-8;
//   - ESC[2J, the screen clear, is followed by ESC[H: the DOS console and
//     the BBS terminals home the cursor on it, VT-style terminals do not.
// From the caller (Utf8Decoder):
//   - ASCII comes in as it is; a character CP437 has comes in as its byte
//     (the glyphs of the control bytes too, so every byte goes out and comes
//     back the same);
//   - a character CP437 lacks, and every malformed piece (a stray
//     continuation byte, an overlong form, a surrogate, beyond U+10FFFF, a
//     sequence cut short), comes in as one "?" per maximal piece;
//   - a character split across reads is held until its last byte comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class Utf8Encoder {
 public:
  // The most bytes one byte becomes: the final J of a clear and ESC [ H.
  static constexpr std::size_t MaxEncoded = 4;
  using Encoded = std::array<uint8_t, MaxEncoded>;

  // Puts what the byte becomes for the caller into out; the count.
  std::size_t Encode(uint8_t byte, Encoded& out);
  void Reset() { *this = Utf8Encoder{}; }

 private:
  enum class State : uint8_t { Text, Escape, Sequence };
  State state_ = State::Text;
  // The sequence so far could be ESC[2J: its parameters are digits only and
  // their value is kept (capped, a long run of digits is no clear either).
  bool plainNumber_ = false;
  uint16_t number_ = 0;
};

class Utf8Decoder {
 public:
  // Decodes bytes from the caller, appending the CP437 bytes to out.
  void Feed(const uint8_t* in, std::size_t count, std::vector<uint8_t>& out);
  // The end of the caller's stream: a character cut short comes in as "?".
  void Finish(std::vector<uint8_t>& out);
  void Reset() { *this = Utf8Decoder{}; }

 private:
  char32_t code_ = 0;
  uint8_t needed_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in: narrower than
  // 0x80-0xBF right after the lead bytes that could start an overlong
  // form, a surrogate or a code point beyond U+10FFFF.
  uint8_t lowest_ = 0x80;
  uint8_t highest_ = 0xBF;
};

}  // namespace platform
