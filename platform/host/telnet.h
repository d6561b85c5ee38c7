// Telnet on a serial line, as a pure state machine over bytes: no sockets.
//
// From the peer: IAC IAC is a 0xFF data byte; option negotiation is answered
// (binary, echo and suppress-go-ahead are agreed to, everything else is
// refused, and a request for what is already agreed gets no answer, so two
// ends can never loop); subnegotiations and the other two-byte commands are
// dropped; CR NUL is CR. Nothing of a command is ever delivered as data, even
// when it is split across reads. Towards the peer, a 0xFF data byte is sent
// doubled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

namespace telnet {
inline constexpr uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
inline constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3;
}  // namespace telnet

class TelnetDecoder {
 public:
  // Decodes bytes from the peer: data bytes are appended to data, answers to
  // the peer to reply.
  void Feed(const uint8_t* in, std::size_t count, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);
  void Reset() { *this = TelnetDecoder{}; }

 private:
  enum class State : uint8_t { Data, Cr, Iac, Option, Sub, SubIac };
  void Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply);

  State state_ = State::Data;
  uint8_t command_ = 0;
  std::array<bool, 256> local_{};   // options this end does
  std::array<bool, 256> remote_{};  // options the peer does
};

// Appends the byte as it goes on a telnet line.
inline void TelnetEncode(uint8_t byte, std::vector<uint8_t>& out) {
  out.push_back(byte);
  if (byte == telnet::Iac) out.push_back(telnet::Iac);
}

}  // namespace platform
