// The local console's own protocol, between a running door and the
// tackon-console program attached to it over the node's console socket.
//
// A message is a kind byte, a payload length (two bytes, little-endian,
// at most MaxConsolePayload) and the payload. Both sides open with a hello
// that carries the protocol's version; a side that meets another version,
// a kind it does not know, a length over the bound or a payload of the
// wrong shape for its kind drops the connection. Pure: bytes in, messages
// out; the sockets are console_socket.h's and the program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint8_t ConsoleProtocolVersion = 1;
// A whole frame of the tallest screen (50 rows of 80 cells), with room to
// spare; nothing else comes near it.
inline constexpr std::size_t MaxConsolePayload = 8448;
inline constexpr std::size_t ConsoleHeaderBytes = 3;

enum class ConsoleKind : uint8_t {
  Hello = 'H',        // magic, version, flags (what the sender wants)
  InfoRequest = '?',  // empty
  Info = 'i',         // node, time left, running for, attached, program, caller
  Frame = 'F',        // the whole screen and its cursor
  Keys = 'K',         // BIOS keystrokes, two bytes each (scan high, char low)
  End = 'E',          // the door ended, with its exit status
  Bye = 'D',          // empty: the console detaches (one that goes without is a fault)
  Bell = 'B',         // how often the PC's speaker sounded since the last (1 or more)
};

// What a client's hello asks for.
inline constexpr uint8_t ConsoleWantsScreen = 0x01;
inline constexpr uint8_t ConsoleTakesKeys = 0x02;

struct ConsoleHello {
  uint8_t version = ConsoleProtocolVersion;
  uint8_t flags = 0;
};

struct ConsoleInfo {
  int node = 0;
  int32_t secondsLeft = 0;
  uint32_t runningSeconds = 0;
  int attached = 0;
  std::string program;
  std::string caller;
  friend bool operator==(const ConsoleInfo&, const ConsoleInfo&) = default;
};

struct ConsoleFrame {
  int rows = 25;
  uint8_t cursorRow = 0, cursorColumn = 0;
  uint8_t cursorStart = 6, cursorEnd = 7;
  // rows x 80 cells, character then attribute.
  std::vector<uint8_t> cells;
  friend bool operator==(const ConsoleFrame&, const ConsoleFrame&) = default;
};

struct ConsoleMessage {
  ConsoleKind kind = ConsoleKind::Hello;
  ConsoleHello hello;
  ConsoleInfo info;
  ConsoleFrame frame;
  std::vector<uint16_t> keys;
  int32_t exitStatus = 0;
  uint16_t bells = 0;
};

// Appends one message to out.
void AppendConsoleHello(std::string& out, const ConsoleHello& hello);
void AppendConsoleInfoRequest(std::string& out);
void AppendConsoleInfo(std::string& out, const ConsoleInfo& info);
void AppendConsoleFrame(std::string& out, const ConsoleFrame& frame);
void AppendConsoleKeys(std::string& out, const uint16_t* keys, std::size_t count);
void AppendConsoleEnd(std::string& out, int32_t exitStatus);
void AppendConsoleBye(std::string& out);
void AppendConsoleBell(std::string& out, uint16_t times);

// The messages of a byte stream, as its bytes arrive in any pieces.
class ConsoleReader {
 public:
  void Feed(const uint8_t* data, std::size_t size);
  void Feed(std::string_view bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
  enum class Result { Nothing, Message, Broken };
  // The next whole message, Nothing when it has not all arrived, Broken
  // (with Problem() saying why) when the stream cannot be read on; once
  // broken, it stays broken.
  Result Next(ConsoleMessage& message);
  // Bytes of a message begun but not complete: at the stream's end, the
  // message was cut short.
  bool Partial() const { return used_ < buffer_.size(); }
  const std::string& Problem() const { return problem_; }

 private:
  std::vector<uint8_t> buffer_;
  std::size_t used_ = 0;
  std::string problem_;
};

}  // namespace platform
