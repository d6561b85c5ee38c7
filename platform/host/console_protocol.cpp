/*
 * Turns console messages into bytes and a byte stream back into messages. On the way out, an
 * Append function opens a message at the end of the caller's string, adds its payload and then
 * fills in the length, so several messages can queue in one string. On the way in, ConsoleReader
 * gathers bytes through Feed, and Next checks the header, has Decode check and unpack the payload,
 * then steps past the message. The two directions spell out the same byte layout separately, so a
 * change to a message's fields belongs in its Append function and in Decode together.
 */
#include "platform/host/console_protocol.h"

#include <cstring>

#include "platform/pc/video.h"

namespace platform {
namespace {

// Marks the stream as this program's console, so that a socket of some
// other program at the same path is not taken for one.
constexpr char Magic[4] = {'T', 'K', 'C', 'N'};
// Rows, columns, cursor row, cursor column, cursor start and cursor end, one byte each, ahead of
// the cells.
constexpr std::size_t FrameHeaderBytes = 6;
// Node, seconds left, running seconds and attached count; the two length-prefixed texts follow.
constexpr std::size_t InfoFixedBytes = 2 + 4 + 4 + 2;

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// The shift binds tighter than the |, so the second pair of bytes becomes the upper half.
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// The header, then the payload the caller appends; the length is filled in
// by Close once the payload is there.
std::size_t Open(std::string& out, ConsoleKind kind) {
  // Gives back an index, not a pointer, because appending the payload may move the string's
  // storage.
  out.push_back(static_cast<char>(kind));
  const std::size_t at = out.size();
  Put16(out, 0);
  return at;
}
void Close(std::string& out, std::size_t at) {
  // The 2 is the length field itself. For a hello in an empty string, at is 1 and the size 9, so
  // the length is 9 - 1 - 2 = 6.
  const std::size_t length = out.size() - at - 2;
  out[at] = static_cast<char>(length & 0xFF);
  out[at + 1] = static_cast<char>((length >> 8) & 0xFF);
}

// A short text with its length in front; a longer one is cut at 255 bytes.
void PutText(std::string& out, std::string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

// A kind added to ConsoleKind needs a case here as well as in Decode, or Next refuses it by its
// first byte.
bool KnownKind(uint8_t kind) {
  switch (static_cast<ConsoleKind>(kind)) {
    case ConsoleKind::Hello:
    case ConsoleKind::InfoRequest:
    case ConsoleKind::Info:
    case ConsoleKind::Frame:
    case ConsoleKind::Keys:
    case ConsoleKind::End:
    case ConsoleKind::Bye:
    case ConsoleKind::Bell: return true;
  }
  return false;
}

std::string Hex(uint8_t b) {
  constexpr char Digits[] = "0123456789ABCDEF";
  return std::string("0x") + Digits[b >> 4] + Digits[b & 0xF];
}

// The payload of a message of a known kind read into message; the reason
// it cannot be when it has the wrong shape.
std::optional<std::string> Decode(ConsoleKind kind, const uint8_t* p, std::size_t n, ConsoleMessage& message) {
  // Starts from defaults, so nothing of an earlier message stays in a message object the caller
  // reuses.
  message = ConsoleMessage{};
  message.kind = kind;
  switch (kind) {
    case ConsoleKind::Hello:
      // The length is tested first, so memcmp never reads past a shorter payload. The version is
      // handed on uncompared; judging it is left to the caller.
      if (n != 6 || std::memcmp(p, Magic, sizeof Magic) != 0) return "a hello that is not this program's console";
      message.hello.version = p[4];
      message.hello.flags = p[5];
      return std::nullopt;
    case ConsoleKind::InfoRequest:
      if (n != 0) return "an info request with a payload";
      return std::nullopt;
    case ConsoleKind::Info: {
      // The 2 stands for the length bytes of the two texts, which are there even when both are
      // empty.
      if (n < InfoFixedBytes + 2) return "an info answer cut short";
      ConsoleInfo& info = message.info;
      info.node = static_cast<int>(Get16(p));
      info.secondsLeft = static_cast<int32_t>(Get32(p + 2));
      info.runningSeconds = Get32(p + 6);
      info.attached = static_cast<int>(Get16(p + 10));
      std::size_t at = InfoFixedBytes;
      for (std::string* text : {&info.program, &info.caller}) {
        // The first text may have used up the payload, leaving no length byte for the second.
        if (at >= n) return "an info answer cut short";
        const std::size_t length = p[at++];
        // Compared with what remains after the length byte; at is at most n here, so the
        // subtraction cannot wrap.
        if (length > n - at) return "an info answer cut short";
        text->assign(reinterpret_cast<const char*>(p + at), length);
        at += length;
      }
      if (at != n) return "an info answer with bytes behind it";
      return std::nullopt;
    }
    case ConsoleKind::Frame: {
      if (n < FrameHeaderBytes) return "a frame cut short";
      ConsoleFrame& frame = message.frame;
      frame.rows = p[0];
      if (frame.rows < 1 || frame.rows > MaxScreenRows || p[1] != ScreenColumns) return "a frame of no screen's size";
      // With 80 columns, 25 rows need 6 + 25 * 80 * 2 = 4006 bytes, and exactly that many.
      if (n != FrameHeaderBytes + static_cast<std::size_t>(frame.rows) * ScreenColumns * 2)
        return "a frame whose cells do not fill its screen";
      frame.cursorRow = p[2];
      frame.cursorColumn = p[3];
      frame.cursorStart = p[4];
      frame.cursorEnd = p[5];
      frame.cells.assign(p + FrameHeaderBytes, p + n);
      return std::nullopt;
    }
    case ConsoleKind::Keys:
      if (n == 0 || n % 2 != 0) return "keys of an odd length";
      for (std::size_t i = 0; i < n; i += 2) message.keys.push_back(static_cast<uint16_t>(Get16(p + i)));
      return std::nullopt;
    case ConsoleKind::Bye:
      if (n != 0) return "a goodbye with a payload";
      return std::nullopt;
    case ConsoleKind::Bell:
      if (n != 2 || Get16(p) == 0) return "a bell of no times";
      message.bells = static_cast<uint16_t>(Get16(p));
      return std::nullopt;
    case ConsoleKind::End:
      if (n != 4) return "an end of the wrong length";
      message.exitStatus = static_cast<int32_t>(Get32(p));
      return std::nullopt;
  }
  return "a message of an unknown kind";
}

}  // namespace

void AppendConsoleHello(std::string& out, const ConsoleHello& hello) {
  const std::size_t at = Open(out, ConsoleKind::Hello);
  out.append(Magic, sizeof Magic);
  out.push_back(static_cast<char>(hello.version));
  out.push_back(static_cast<char>(hello.flags));
  Close(out, at);
}

void AppendConsoleInfoRequest(std::string& out) { Close(out, Open(out, ConsoleKind::InfoRequest)); }

void AppendConsoleInfo(std::string& out, const ConsoleInfo& info) {
  const std::size_t at = Open(out, ConsoleKind::Info);
  // Only the low 16 bits travel, and they are read back unsigned: a node of -1 would arrive as
  // 65535.
  Put16(out, static_cast<uint32_t>(info.node) & 0xFFFF);
  Put32(out, static_cast<uint32_t>(info.secondsLeft));
  Put32(out, info.runningSeconds);
  Put16(out, static_cast<uint32_t>(info.attached) & 0xFFFF);
  PutText(out, info.program);
  PutText(out, info.caller);
  Close(out, at);
}

// The cells must hold exactly rows * ScreenColumns * 2 bytes; they are appended unchecked, and a
// reader refuses any other amount.
void AppendConsoleFrame(std::string& out, const ConsoleFrame& frame) {
  const std::size_t at = Open(out, ConsoleKind::Frame);
  out.push_back(static_cast<char>(frame.rows));
  out.push_back(static_cast<char>(ScreenColumns));
  out.push_back(static_cast<char>(frame.cursorRow));
  out.push_back(static_cast<char>(frame.cursorColumn));
  out.push_back(static_cast<char>(frame.cursorStart));
  out.push_back(static_cast<char>(frame.cursorEnd));
  out.append(reinterpret_cast<const char*>(frame.cells.data()), frame.cells.size());
  Close(out, at);
}

// A count of 0 makes an empty message, which the reading side treats as broken, so call this only
// with keys to send.
void AppendConsoleKeys(std::string& out, const uint16_t* keys, std::size_t count) {
  const std::size_t at = Open(out, ConsoleKind::Keys);
  for (std::size_t i = 0; i < count; ++i) Put16(out, keys[i]);
  Close(out, at);
}

void AppendConsoleEnd(std::string& out, int32_t exitStatus) {
  const std::size_t at = Open(out, ConsoleKind::End);
  Put32(out, static_cast<uint32_t>(exitStatus));
  Close(out, at);
}

void AppendConsoleBye(std::string& out) { Close(out, Open(out, ConsoleKind::Bye)); }

// The count must be at least 1, since Decode refuses a bell of 0.
void AppendConsoleBell(std::string& out, uint16_t times) {
  const std::size_t at = Open(out, ConsoleKind::Bell);
  Put16(out, times);
  Close(out, at);
}

void ConsoleReader::Feed(const uint8_t* data, std::size_t size) {
  if (!problem_.empty() || size == 0) return;
  // What has been read moves out of the way before the buffer grows.
  if (used_ > 0 && (used_ == buffer_.size() || used_ >= buffer_.size() / 2)) {
    // Waiting until about half the buffer is read keeps small messages from each shifting the
    // rest: with 20 of 100 bytes read nothing moves, with 60 read the last 40 go to the front.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

ConsoleReader::Result ConsoleReader::Next(ConsoleMessage& message) {
  // A non-empty problem_ is the broken state itself, so a reason must never be an empty text.
  if (!problem_.empty()) return Result::Broken;
  const std::size_t have = buffer_.size() - used_;
  if (have == 0) return Result::Nothing;
  const uint8_t* p = buffer_.data() + used_;
  // A kind or a length is judged as soon as its bytes are there, so that
  // garbage is refused before anything waits for the rest of it.
  if (!KnownKind(p[0])) {
    problem_ = "a message of an unknown kind " + Hex(p[0]);
    return Result::Broken;
  }
  if (have < ConsoleHeaderBytes) return Result::Nothing;
  const std::size_t length = Get16(p + 1);
  // Judged from the header alone, so the reader never waits for more than ConsoleHeaderBytes +
  // MaxConsolePayload bytes to complete a message.
  if (length > MaxConsolePayload) {
    problem_ = "a message of " + std::to_string(length) + " bytes, over the " + std::to_string(MaxConsolePayload) +
               " a message may have";
    return Result::Broken;
  }
  // Nothing is consumed here; the next call starts again at the same kind byte.
  if (have < ConsoleHeaderBytes + length) return Result::Nothing;
  if (const std::optional<std::string> why =
          Decode(static_cast<ConsoleKind>(p[0]), p + ConsoleHeaderBytes, length, message)) {
    problem_ = *why;
    return Result::Broken;
  }
  // Moves on only after a successful decode. Messages already buffered behind this one come from
  // further calls, so call until the result is Nothing or Broken.
  used_ += ConsoleHeaderBytes + length;
  return Result::Message;
}

}  // namespace platform
