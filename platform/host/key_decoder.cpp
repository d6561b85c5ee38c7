/*
 * Turns terminal bytes into BIOS keystrokes one byte at a time, with state_ remembering how far
 * into an escape sequence or UTF-8 character the input has come. Feed is the main path: it first
 * settles a prefix whose wait is over, then emits a key, moves to another state, or hands a
 * finished sequence to FinishCsi or FinishSs3. Keys collect in out_ until Take empties it. When no
 * byte follows a held ESC, only Expire can release it, so the caller has to call it once the time
 * from Deadline is reached.
 */
#include "platform/host/key_decoder.h"

#include <cstring>

#include "platform/dos/cp437.h"

namespace platform {
namespace {

constexpr uint8_t EscByte = 0x1B;

// The US keyboard, row by row: the unshifted and shifted characters of
// each key and the scan code of the row's first key.
struct KeyRow {
  const char* plain;
  const char* shifted;
  uint8_t firstScan;
};
// A character's place in its string is its distance from firstScan, so both strings of a row must
// stay aligned key by key. 'd' is at place 2 of the third row: 0x1E + 2 = 0x20.
constexpr KeyRow KeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

uint8_t ScanOf(uint8_t ch) {
  if (ch == ' ') return scan::Space;
  for (const KeyRow& row : KeyRows) {
    for (const char* set : {row.plain, row.shifted}) {
      const char* at = std::strchr(set, ch);
      // strchr also matches the terminating NUL, so without the ch != 0 test a zero byte would get
      // scan code 0x02 + 12 = 0x0E, which is Backspace.
      if (at != nullptr && ch != 0) return static_cast<uint8_t>(row.firstScan + (at - set));
    }
  }
  return 0;
}

// Modifier number of xterm's "1;m" parameter: 2 Shift, 3 Alt, 5 Ctrl.
uint8_t FunctionKeyScan(int index, int modifier) {
  // index 0..9 for F1..F10
  switch (modifier) {
    case 2: return static_cast<uint8_t>(scan::ShiftF1 + index);
    case 3: return static_cast<uint8_t>(scan::AltF1 + index);
    case 5: return static_cast<uint8_t>(scan::CtrlF1 + index);
    // Modifier 1 (none) and combined ones such as 6 give the plain function key.
    default: return static_cast<uint8_t>(scan::F1 + index);
  }
}

// xterm's numbers for ESC [ n ~: F1-F5 11-15, F6-F10 17-21.
int FunctionIndexOfTilde(int n) {
  if (n >= 11 && n <= 15) return n - 11;
  // Number 16 is skipped in this scheme, so the offset grows by one here: 17 - 12 = 5, the index
  // of F6.
  if (n >= 17 && n <= 21) return n - 12;
  return -1;
}

}  // namespace

uint16_t AsciiKeystroke(uint8_t ch) {
  switch (ch) {
    case '\r':
    case '\n': return Keystroke(scan::Enter, '\r');
    case 0x7F:
    case '\b': return Keystroke(scan::Backspace, '\b');
    case '\t': return Keystroke(scan::Tab, '\t');
    case EscByte: return Keystroke(scan::Esc, EscByte);
    default: break;
  }
  // Backspace, Tab, LF and CR also lie in 1..26 and must be handled by the switch first. Ctrl-C is
  // 3, which takes the scan code of 'c' and gives 0x2E03.
  if (ch >= 1 && ch <= 26) return Keystroke(ScanOf(static_cast<uint8_t>('a' + ch - 1)), ch);
  return Keystroke(ScanOf(ch), ch);
}

uint16_t AltKeystroke(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  if (ch >= 'a' && ch <= 'z') return Keystroke(ScanOf(ch), 0);
  if (ch >= '1' && ch <= '9') return Keystroke(static_cast<uint8_t>(scan::Alt1 + (ch - '1')), 0);
  if (ch == '0') return Keystroke(static_cast<uint8_t>(scan::Alt1 + 9), 0);
  return 0;
}

void KeyDecoder::Flush() {
  switch (state_) {
    case State::Escape: Emit(AsciiKeystroke(EscByte)); break;
    case State::Ss3: Emit(AltKeystroke('O')); break;  // ESC O alone was Alt-O
    case State::Csi:
      // Only a bare ESC [ is given back as two typed keys; once a parameter has begun, the
      // unfinished sequence is dropped.
      if (paramCount_ == 0 && params_[0] == 0) {
        Emit(AsciiKeystroke(EscByte));
        Emit(AsciiKeystroke('['));
      }
      break;
    default: break;
  }
  state_ = State::Ground;
}

void KeyDecoder::Expire(int64_t now) {
  // The wait runs from the ESC, not from the latest byte. UTF-8 is left out because it does not
  // set escapeAt_. The >= lets a call at exactly Deadline() decide the key.
  if (state_ != State::Ground && state_ != State::Utf8 && now - escapeAt_ >= LoneEscapeMicros) Flush();
}

std::optional<int64_t> KeyDecoder::Deadline() const {
  if (state_ == State::Ground || state_ == State::Utf8) return std::nullopt;
  return escapeAt_ + LoneEscapeMicros;
}

std::vector<uint16_t> KeyDecoder::Take() {
  std::vector<uint16_t> keys;
  keys.swap(out_);
  return keys;
}

void KeyDecoder::FinishSs3(uint8_t final) {
  state_ = State::Ground;
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S': Emit(Keystroke(FunctionKeyScan(final - 'P', 1), 0)); break;
    case 'A': Emit(Keystroke(scan::Up, 0)); break;
    case 'B': Emit(Keystroke(scan::Down, 0)); break;
    case 'C': Emit(Keystroke(scan::Right, 0)); break;
    case 'D': Emit(Keystroke(scan::Left, 0)); break;
    case 'H': Emit(Keystroke(scan::Home, 0)); break;
    case 'F': Emit(Keystroke(scan::End, 0)); break;
    case 'M': Emit(AsciiKeystroke('\r')); break;  // keypad Enter
    default: break;
  }
}

void KeyDecoder::FinishCsi(uint8_t final) {
  state_ = State::Ground;
  if (paramsBad_) return;
  const int first = paramCount_ > 0 ? params_[0] : 0;
  // A missing modifier counts as 1. ESC [ 1 5 ; 5 ~ has first 15 and modifier 5, so index 4 and
  // scan code 0x5E + 4 = 0x62, Ctrl-F5. Cursor and editing keys ignore the modifier.
  const int modifier = paramCount_ > 1 ? params_[1] : 1;
  switch (final) {
    case 'A': Emit(Keystroke(scan::Up, 0)); return;
    case 'B': Emit(Keystroke(scan::Down, 0)); return;
    case 'C': Emit(Keystroke(scan::Right, 0)); return;
    case 'D': Emit(Keystroke(scan::Left, 0)); return;
    case 'H': Emit(Keystroke(scan::Home, 0)); return;
    case 'F': Emit(Keystroke(scan::End, 0)); return;
    case 'Z': Emit(Keystroke(scan::Tab, 0)); return;  // Shift-Tab
    case 'P':
    case 'Q':
    case 'R':
    case 'S': Emit(Keystroke(FunctionKeyScan(final - 'P', modifier), 0)); return;
    case '~': break;
    default: return;
  }
  switch (first) {
    case 1:
    case 7: Emit(Keystroke(scan::Home, 0)); return;
    case 2: Emit(Keystroke(scan::Insert, 0)); return;
    case 3: Emit(Keystroke(scan::Delete, 0)); return;
    case 4:
    case 8: Emit(Keystroke(scan::End, 0)); return;
    case 5: Emit(Keystroke(scan::PgUp, 0)); return;
    case 6: Emit(Keystroke(scan::PgDn, 0)); return;
    default: break;
  }
  const int index = FunctionIndexOfTilde(first);
  if (index >= 0) Emit(Keystroke(FunctionKeyScan(index, modifier), 0));
}

void KeyDecoder::Feed(uint8_t byte, int64_t now) {
  // This must come before the switch: a '[' arriving 60000 microseconds after ESC is then a typed
  // bracket, not the start of a sequence.
  Expire(now);
  switch (state_) {
    case State::Ground:
      if (byte == EscByte) {
        state_ = State::Escape;
        escapeAt_ = now;
      } else if (byte >= 0xC2 && byte <= 0xF4) {
        state_ = State::Utf8;
        pending_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        // The mask keeps the lead byte's payload: five bits for one pending byte, four for two,
        // three for three. C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
        code_ = static_cast<char32_t>(byte & (0x3F >> pending_));
      } else if (byte < 0x80) {
        Emit(AsciiKeystroke(byte));
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;
        // The byte that cut the character short is decoded afresh from Ground, so a key typed
        // there is not lost.
        Feed(byte, now);
        return;
      }
      code_ = code_ << 6 | static_cast<char32_t>(byte & 0x3F);
      if (--pending_ == 0) {
        state_ = State::Ground;
        const int ch = UnicodeToCp437(code_);
        // These characters have no key on the US layout, hence scan code 0. Results below 0x80 are
        // dropped.
        if (ch >= 0x80) Emit(Keystroke(0, static_cast<uint8_t>(ch)));
      }
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_[0] = params_[1] = 0;
        paramCount_ = 0;
        paramsBad_ = false;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte == EscByte) {
        // The first ESC is settled as a key of its own; the second is now the held one and gets a
        // full wait.
        Emit(AsciiKeystroke(EscByte));
        escapeAt_ = now;
      } else {
        state_ = State::Ground;
        const uint16_t alt = AltKeystroke(byte);
        if (alt != 0) {
          Emit(alt);
        } else {
          Emit(AsciiKeystroke(EscByte));
          // No Alt-combination exists for this byte, so it counts as a separate key: ESC then CR
          // gives Esc and Enter.
          Feed(byte, now);
        }
      }
      return;
    case State::Ss3: FinishSs3(byte); return;
    case State::LinuxF:
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') Emit(Keystroke(FunctionKeyScan(byte - 'A', 1), 0));
      return;
    case State::Csi:
      // Only a '[' straight after ESC [ selects the Linux console form; later it would end the
      // sequence as an unknown final byte.
      if (byte == '[' && paramCount_ == 0 && params_[0] == 0) {
        state_ = State::LinuxF;
      } else if (byte >= '0' && byte <= '9') {
        if (paramCount_ == 0) paramCount_ = 1;
        int& p = params_[paramCount_ - 1];
        // Digits stop being added once p reaches 1000, so it stays at or below 9999 and cannot
        // overflow however long the number is.
        if (p < 1000) p = p * 10 + (byte - '0');
      } else if (byte == ';') {
        // A leading ';' stands for an empty first parameter, which keeps its 0, and the next
        // digits go to the second.
        if (paramCount_ == 0) paramCount_ = 1;
        if (paramCount_ < 2) {
          ++paramCount_;
        } else {
          // Reading goes on to the final byte, so that FinishCsi drops the sequence whole and its
          // tail is not taken for typed keys.
          paramsBad_ = true;
        }
      } else if (byte >= 0x40 && byte <= 0x7E) {
        FinishCsi(byte);
      } else if (byte < 0x20 || byte >= 0x80) {
        state_ = State::Ground;  // a broken sequence: drop it
      } else {
        paramsBad_ = true;  // intermediates and private markers: not a key we know
      }
      return;
  }
}

}  // namespace platform
