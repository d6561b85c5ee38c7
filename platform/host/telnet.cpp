/*
 * Splits a peer's telnet stream into data and commands, one byte at a time. Feed runs the state
 * machine and passes each completed option command to Negotiate, which checks it against the
 * remembered options and appends any answer to reply. The state outlives a call, so input may be
 * cut anywhere; sending reply is left to the caller.
 */
#include "platform/host/telnet.h"

namespace platform {

using namespace telnet;

namespace {
// Echo is one-sided: DO ECHO is answered WILL, but WILL ECHO is answered DONT.
bool WeDo(uint8_t option) { return option == OptBinary || option == OptEcho || option == OptSuppressGoAhead; }
bool TheyMay(uint8_t option) { return option == OptBinary || option == OptSuppressGoAhead; }
void Answer(std::vector<uint8_t>& reply, uint8_t command, uint8_t option) {
  reply.push_back(Iac);
  reply.push_back(command);
  reply.push_back(option);
}
}  // namespace

void TelnetDecoder::Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply) {
  switch (command) {
    case Do:
      // A refusal is not remembered, so each repeat is refused again: DO 24 always yields 255 252
      // 24.
      if (!WeDo(option)) {
        Answer(reply, Wont, option);
      } else if (!local_[option]) {
        local_[option] = true;
        Answer(reply, Will, option);
      }
      break;
    case Dont:
      if (local_[option]) {
        local_[option] = false;
        Answer(reply, Wont, option);
      }
      break;
    case Will:
      if (!TheyMay(option)) {
        Answer(reply, Dont, option);
      } else if (!remote_[option]) {
        remote_[option] = true;
        Answer(reply, Do, option);
      }
      break;
    default:  // Wont
      if (remote_[option]) {
        remote_[option] = false;
        Answer(reply, Dont, option);
      }
      break;
  }
}

void TelnetDecoder::Feed(const uint8_t* in, std::size_t count, std::vector<uint8_t>& data,
                         std::vector<uint8_t>& reply) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::Cr:
        // Left before the byte is examined, so an IAC right after CR still starts a command and CR
        // LF delivers both bytes.
        state_ = State::Data;
        if (b == 0) break;  // CR NUL is a bare CR
        [[fallthrough]];
      case State::Data:
        if (b == Iac) {
          state_ = State::Iac;
        } else {
          data.push_back(b);
          if (b == '\r') state_ = State::Cr;
        }
        break;
      case State::Iac:
        if (b == Iac) {
          data.push_back(Iac);
          state_ = State::Data;
        } else if (b >= Will && b <= Dont) {
          // Kept in a member because the option byte may arrive in a later Feed.
          command_ = b;
          state_ = State::Option;
        } else if (b == Sb) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, AYT and the like: dropped
        }
        break;
      case State::Option:
        Negotiate(command_, b, reply);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == Iac) state_ = State::SubIac;
        break;
      // Only IAC SE ends the subnegotiation; a doubled IAC inside it is skipped with the rest.
      case State::SubIac: state_ = b == Se ? State::Data : State::Sub; break;
    }
  }
}

}  // namespace platform
