// ShortString and the shared number and case helpers.
#include <gtest/gtest.h>

#include <climits>

#include "platform/dos/strings.h"

namespace {

// Pins down the string helpers with fixed inputs and expected results, each call standing alone
// without shared state. For parsing, zero is both a value and the answer to bad text: leading
// spaces and one sign are accepted, a tab or trailing space is not, and hexadecimal after $ stops
// at 0x7FFFFFFF.
TEST(StrToIntOrZero, WholeNumbersAndEverythingElse) {
  struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"  7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"$2E8", 0x2E8},
      {"$2e8", 0x2E8},
      {"-$10", -16},
      {"1000", 1000},
      {"2E8", 0},
      {"", 0},
      {" ", 0},
      {"7 ", 0},
      {"$", 0},
      {"-", 0},
      {"+ 7", 0},
      {"1 2", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", 0},
      {"$FFFFFFFF", 0},
      {"\t7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::StrToIntOrZero(c.text), c.expected);
  }
}

TEST(IntToStr, SignedDecimalWithoutPadding) {
  EXPECT_EQ(platform::IntToStr(0), "0");
  EXPECT_EQ(platform::IntToStr(-1234), "-1234");
  EXPECT_EQ(platform::IntToStr(INT32_MIN), "-2147483648");
}

// The characters @ [ ` { sit just outside the two letter ranges, and 0x82 lies beyond ASCII.
TEST(UpperCase, OnlyAsciiLettersChange) { EXPECT_EQ(platform::UpperCase("abz AZ 09 @[`{\x82"), "ABZ AZ 09 @[`{\x82"); }

TEST(ShortString, CutsAt255) {
  platform::ShortString s(std::string(300, 'a'));
  EXPECT_EQ(s.Length(), 255u);
  // At 255 characters, further appends are dropped without an error.
  s.Append('b');
  s.Append("cd");
  EXPECT_EQ(s.Length(), 255u);
  platform::ShortString t("ab");
  t.Append("cd");
  t.Append('e');
  EXPECT_EQ(t, "abcde");
  EXPECT_EQ(t.At(4), 'e');
  // Indexes start at 0; reading just past the end gives NUL.
  EXPECT_EQ(t.At(5), '\0');
}

}  // namespace
