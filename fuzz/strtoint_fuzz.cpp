// StrToIntOrZero against a second, independent reading of what a whole
// number is (the digit string measured instead of accumulated), and
// IntToStr round trips for every 32-bit value the input names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "platform/dos/strings.h"

namespace {

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t Reference(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  std::string_view digits = text.substr(i);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (DigitValue(c, base) < 0) return 0;
  }
  // Leading zeros say nothing; more than ten decimal or eight hexadecimal
  // significant digits is out of range for certain.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > (base == 10 ? 10u : 8u)) return 0;
  uint64_t magnitude = 0;
  for (char c : digits)
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(c, base));
  if (negative) return magnitude > 0x80000000u ? 0 : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  return magnitude > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzsupport::Require(platform::StrToIntOrZero(text) == Reference(text),
                       "StrToIntOrZero disagrees with the reference");

  if (size >= 4) {
    int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string decimal = platform::IntToStr(value);
    fuzzsupport::Require(platform::StrToIntOrZero(decimal) == value, "IntToStr does not read back");
    fuzzsupport::Require(platform::StrToIntOrZero("  " + decimal) == value, "leading blanks change the value");
    fuzzsupport::Require(platform::StrToIntOrZero(decimal + " ") == 0, "a trailing blank is accepted");
  }
  return 0;
}
