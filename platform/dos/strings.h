// Strings as the DOS program keeps them: ShortString, a length byte and up
// to 255 characters of code page 437, and the few number and case helpers
// the rest of the system shares.
//
// Characters are bytes; nothing here knows about UTF-8. Text bound for the
// host's screen is converted on its way out, never here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t ShortStringMax = 255;

// A length-prefixed string of at most 255 characters. Assigning or appending
// more cuts the text at 255, as a string[255] assignment does.
class ShortString {
 public:
  ShortString() = default;
  // Implicit on purpose: any text assigns to a string[255], as in Pascal.
  ShortString(std::string_view text) { Assign(text); }                           // NOLINT(google-explicit-constructor)
  ShortString(const char* text) : ShortString(std::string_view{text}) {}         // NOLINT(google-explicit-constructor)
  ShortString(const std::string& text) : ShortString(std::string_view{text}) {}  // NOLINT(google-explicit-constructor)

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void Append(char c);
  void Clear() { length_ = 0; }

  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // 0-based; a position past the end reads as NUL, never outside the buffer.
  char At(std::size_t index) const { return index < length_ ? chars_[index] : '\0'; }
  std::string_view View() const { return std::string_view(chars_.data(), length_); }
  std::string Str() const { return std::string(View()); }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.View() == b.View(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.View() == std::string_view(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.View() == std::string_view{b}; }

 private:
  uint8_t length_ = 0;
  std::array<char, ShortStringMax> chars_{};
};

// Decimal digits of a signed 32-bit value, "-" in front when negative, no
// padding.
std::string IntToStr(int32_t value);

// The value of text as a whole number: optional leading spaces, an optional
// "+" or "-", then decimal digits or "$" and hexadecimal digits, and nothing
// after them. Anything else, an empty text, or a value outside the signed
// 32-bit range gives 0.
int32_t StrToIntOrZero(std::string_view text);

// a to z in upper case; every other byte unchanged (code page 437 letters
// above 0x7F are left alone, as DOS's UpCase does).
std::string UpperCase(std::string_view text);
char UpCase(char c);

// Whether a and b are the same name apart from the case of a to z, as DOS
// compares file names.
bool SameLetters(std::string_view a, std::string_view b);

}  // namespace platform
