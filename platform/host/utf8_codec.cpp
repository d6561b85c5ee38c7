// CP437 to UTF-8 towards a caller, and back.
#include "platform/host/utf8_codec.h"

#include <string>

#include "platform/dos/cp437.h"

namespace platform {
namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t Question = '?';

// The controls a caller's terminal acts on; every other byte is drawn.
constexpr bool IsControl(uint8_t b) {
  return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D || b == Esc;
}

// Each byte's glyph, already in UTF-8: the table is read once per byte sent,
// so the code page's search and the encoding are done once, up front.
struct Glyph {
  uint8_t size = 0;
  std::array<uint8_t, 3> bytes{};
};

std::array<Glyph, 256> MakeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) {
    std::string utf8;
    AppendUtf8(utf8, Cp437ToUnicode(static_cast<uint8_t>(b)));
    Glyph& g = glyphs[static_cast<std::size_t>(b)];
    // Every glyph of the code page lies in the Basic Multilingual Plane.
    g.size = static_cast<uint8_t>(utf8.size());
    for (std::size_t i = 0; i < utf8.size() && i < g.bytes.size(); ++i) g.bytes[i] = static_cast<uint8_t>(utf8[i]);
  }
  return glyphs;
}

const std::array<Glyph, 256>& Glyphs() {
  static const std::array<Glyph, 256> glyphs = MakeGlyphs();
  return glyphs;
}

std::size_t PutGlyph(uint8_t byte, Utf8Encoder::Encoded& out) {
  const Glyph& g = Glyphs()[byte];
  for (std::size_t i = 0; i < g.size; ++i) out[i] = g.bytes[i];
  return g.size;
}

uint8_t Cp437Of(char32_t code) {
  const int byte = UnicodeToCp437(code);
  return byte < 0 ? Question : static_cast<uint8_t>(byte);
}

}  // namespace

std::size_t Utf8Encoder::Encode(uint8_t byte, Encoded& out) {
  if (byte >= 0x80) {
    // Never part of a sequence: whatever was begun is over.
    state_ = State::Text;
    return PutGlyph(byte, out);
  }
  if (byte == Esc) {
    state_ = State::Escape;
    out[0] = byte;
    return 1;
  }
  switch (state_) {
    case State::Text:
      if (IsControl(byte)) {
        out[0] = byte;
        return 1;
      }
      return PutGlyph(byte, out);
    case State::Escape:
      // Controls within a sequence are acted on and leave it going.
      if (byte >= 0x20) {
        state_ = byte == '[' ? State::Sequence : State::Text;
        plainNumber_ = true;
        number_ = 0;
      }
      out[0] = byte;
      return 1;
    case State::Sequence:
      out[0] = byte;
      if (byte >= '0' && byte <= '9') {
        number_ = static_cast<uint16_t>(number_ * 10 + (byte - '0'));
        if (number_ > 999) plainNumber_ = false;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        plainNumber_ = false;  // a second parameter, a private marker, an intermediate
      } else if (byte >= 0x40) {
        state_ = State::Text;
        if (byte == 'J' && plainNumber_ && number_ == 2) {
          out[1] = Esc;
          out[2] = '[';
          out[3] = 'H';
          return 4;
        }
      }
      return 1;
  }
  return 0;
}

void Utf8Decoder::Feed(const uint8_t* in, std::size_t count, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    if (needed_ > 0) {
      if (b >= lowest_ && b <= highest_) {
        code_ = (code_ << 6) | (b & 0x3Fu);
        lowest_ = 0x80;
        highest_ = 0xBF;
        if (--needed_ == 0) out.push_back(Cp437Of(code_));
        continue;
      }
      // Cut short: what came so far is one malformed piece, and the byte
      // that cut it starts afresh.
      needed_ = 0;
      lowest_ = 0x80;
      highest_ = 0xBF;
      out.push_back(Question);
    }
    if (b < 0x80) {
      out.push_back(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
      code_ = b & 0x1Fu;
      needed_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      code_ = b & 0x0Fu;
      needed_ = 2;
      if (b == 0xE0) lowest_ = 0xA0;   // below: an overlong form
      if (b == 0xED) highest_ = 0x9F;  // above: a surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
      code_ = b & 0x07u;
      needed_ = 3;
      if (b == 0xF0) lowest_ = 0x90;   // below: an overlong form
      if (b == 0xF4) highest_ = 0x8F;  // above: beyond U+10FFFF
    } else {
      // A continuation byte with no lead, a lead of an overlong form (C0,
      // C1) or one no character starts with (F5-FF).
      out.push_back(Question);
    }
  }
}

void Utf8Decoder::Finish(std::vector<uint8_t>& out) {
  if (needed_ > 0) out.push_back(Question);
  Reset();
}

}  // namespace platform
