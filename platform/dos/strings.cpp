/*
 * Caps ShortString contents at 255 bytes and supplies number parsing and case folding for a to z.
 * Both Append forms compute the room left from length_, which no writer here lets pass
 * ShortStringMax. SameLetters and UpperCase both fold through UpCase, so they agree on which bytes
 * count as letters.
 */
#include "platform/dos/strings.h"

#include <algorithm>

namespace platform {

void ShortString::Assign(std::string_view text) {
  const std::size_t n = std::min(text.size(), ShortStringMax);
  std::copy_n(text.data(), n, chars_.data());
  length_ = static_cast<uint8_t>(n);
}

void ShortString::Append(std::string_view text) {
  // The room left cannot wrap below zero, as length_ is at most 255: with 250 held, a 10-byte text
  // adds 5.
  const std::size_t n = std::min(text.size(), ShortStringMax - length_);
  std::copy_n(text.data(), n, chars_.data() + length_);
  length_ = static_cast<uint8_t>(length_ + n);
}

void ShortString::Append(char c) {
  if (length_ < ShortStringMax) chars_[length_++] = c;
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

int32_t StrToIntOrZero(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // A lone sign or "$" ends here too, with no digits behind it.
  if (i == text.size()) return 0;
  // Accumulate the magnitude in 64 bits and stop as soon as it leaves the
  // 32-bit range, so a long run of digits cannot overflow.
  constexpr int64_t Limit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    // "$1F" goes 1, then 1 * 16 + 15 = 31.
    magnitude = magnitude * base + digit;
    if (magnitude > Limit) return 0;
  }
  // A magnitude of exactly 2147483648 is valid only here, as the lowest int32_t; negating in 64
  // bits keeps it from overflowing.
  if (negative) return static_cast<int32_t>(-magnitude);
  if (magnitude == Limit) return 0;
  return static_cast<int32_t>(magnitude);
}

char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  }
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpCase(c);
  return out;
}

}  // namespace platform
