// The host terminal's keys turned into PC keystrokes, as a pure state
// machine: bytes and the time they arrived go in, BIOS keystrokes (scan code
// high, character low) come out. No I/O and no clock of its own, so tests
// feed it byte by byte and say how much time passed.
//
// Understood: printable ASCII with its US-keyboard scan code, Ctrl-letters,
// Enter (CR or LF), Backspace (DEL or BS), Tab, ESC; Alt-letter and Alt-digit
// as ESC + key; F1-F10 plain, with Shift, Ctrl and Alt, in the xterm
// (ESC O P, ESC [ 1 1 ~, ESC [ 1 ; 2 P, ESC [ 1 5 ; 5 ~) and Linux console
// (ESC [ [ A) spellings; cursor keys, Home, End, PgUp, PgDn, Insert,
// Delete; UTF-8 characters that code page 437 has. A lone ESC is told from
// the start of a sequence by the time that passes without a next byte.
// Not understood sequences are dropped whole.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Terminals send a key's sequence in one write; a gap this long after an
// ESC means the ESC key itself was pressed.
inline constexpr int64_t LoneEscapeMicros = 50000;

namespace scan {
inline constexpr uint8_t Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39;
inline constexpr uint8_t F1 = 0x3B;       // F1..F10: 0x3B..0x44
inline constexpr uint8_t ShiftF1 = 0x54;  // 0x54..0x5D
inline constexpr uint8_t CtrlF1 = 0x5E;   // 0x5E..0x67
inline constexpr uint8_t AltF1 = 0x68;    // 0x68..0x71
inline constexpr uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F, Down = 0x50,
                         PgDn = 0x51, Insert = 0x52, Delete = 0x53;
inline constexpr uint8_t Alt1 = 0x78;  // Alt-1..Alt-0 (=): 0x78..0x83
}  // namespace scan

constexpr uint16_t Keystroke(uint8_t scanCode, uint8_t ch) { return static_cast<uint16_t>(scanCode << 8 | ch); }
// The keystroke of a plain ASCII character (letters, digits, punctuation,
// control letters) on a US keyboard; scan 0 for characters without a key.
uint16_t AsciiKeystroke(uint8_t ch);
// The Alt-combination of a letter or digit; 0 when there is none.
uint16_t AltKeystroke(uint8_t ch);

class KeyDecoder {
 public:
  // One byte from the terminal at time now (microseconds, any steady base).
  void Feed(uint8_t byte, int64_t now);
  // Lets time pass: a held ESC (or ESC + one byte) whose wait is over is
  // decided now.
  void Expire(int64_t now);
  // When Expire must be called next, if something is held.
  std::optional<int64_t> Deadline() const;
  // The keystrokes decoded so far, taken out.
  std::vector<uint16_t> Take();

 private:
  void Emit(uint16_t key) { out_.push_back(key); }
  void Flush();  // decides a held prefix as if no more bytes came
  void FinishCsi(uint8_t final);
  void FinishSs3(uint8_t final);

  enum class State : uint8_t { Ground, Escape, Csi, Ss3, LinuxF, Utf8 };
  State state_ = State::Ground;
  int64_t escapeAt_ = 0;
  // CSI parameters: up to two numbers.
  int params_[2] = {0, 0};
  int paramCount_ = 0;
  bool paramsBad_ = false;
  // UTF-8 assembly.
  char32_t code_ = 0;
  int pending_ = 0;
  std::vector<uint16_t> out_;
};

}  // namespace platform
