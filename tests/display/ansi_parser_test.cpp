// The local ANSI interpreter's parser: bytes in, commands out, and the state
// it is left in; the numbers it takes off the parameter text.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/ansi_parser.h"

namespace display {

// Failures name the command instead of dumping its bytes.
void PrintTo(const AnsiCommand& c, std::ostream* os) {
  // The table is indexed by the numeric value of Kind, so its order must follow the enumerators of
  // AnsiCommandKind.
  static const char* const names[] = {"Glyph",         "ClearWindow", "CursorPosition", "CursorUp",
                                      "CursorDown",    "CursorRight", "CursorLeft",     "EraseLine",
                                      "SetAttributes", "SaveCursor",  "RestoreCursor"};
  // This ties the number of names to the position of RestoreCursor. A kind added before it without
  // a name here stops the build; one added after it, or two names swapped, would go unnoticed.
  static_assert(std::size(names) == static_cast<std::size_t>(AnsiCommandKind::RestoreCursor) + 1);
  *os << names[static_cast<int>(c.Kind)] << "{glyph " << int{static_cast<uint8_t>(c.Glyph)} << ", column "
      << int{c.Column} << ", row " << int{c.Row} << ", count " << int{c.Count} << ", values";
  for (int i = 0; i < c.ValueCount; ++i) *os << ' ' << int{c.Values[static_cast<std::size_t>(i)]};
  *os << '}';
}

}  // namespace display

namespace {

using display::AnsiCommand;
using display::AnsiState;
using Kind = display::AnsiCommandKind;

// The builders from here to Left name just the fields their kind uses; the rest keep their
// defaults.
AnsiCommand Glyph(char c) { return {.Kind = Kind::Glyph, .Glyph = c}; }
std::vector<AnsiCommand> Glyphs(std::string_view text) {
  std::vector<AnsiCommand> out;
  for (char c : text) out.push_back(Glyph(c));
  return out;
}
// Count carries the number of parameters equal to 2: ESC [ 2;0;2 J is one command with a count of
// 2, not two commands.
AnsiCommand Clear(uint8_t times = 1) { return {.Kind = Kind::ClearWindow, .Count = times}; }
// Column comes first here, while the sequence gives the row first: ESC [ 10;20 H is Position(20,
// 10).
AnsiCommand Position(uint8_t column, uint8_t row) {
  return {.Kind = Kind::CursorPosition, .Column = column, .Row = row};
}
AnsiCommand Up(uint8_t n) { return {.Kind = Kind::CursorUp, .Count = n}; }
AnsiCommand Down(uint8_t n) { return {.Kind = Kind::CursorDown, .Count = n}; }
AnsiCommand Right(uint8_t n) { return {.Kind = Kind::CursorRight, .Count = n}; }
AnsiCommand Left(uint8_t n) { return {.Kind = Kind::CursorLeft, .Count = n}; }
AnsiCommand Attributes(std::initializer_list<uint8_t> values) {
  AnsiCommand c{.Kind = Kind::SetAttributes};
  // ValueCount serves as the write index and ends as the number of values, so {0, 1, 31} leaves it
  // at 3. The list has to fit in Values; the longest one used has ten.
  for (uint8_t v : values) c.Values[c.ValueCount++] = v;
  return c;
}
const AnsiCommand EraseLine{.Kind = Kind::EraseLine};
const AnsiCommand Save{.Kind = Kind::SaveCursor};
const AnsiCommand Restore{.Kind = Kind::RestoreCursor};

std::vector<AnsiCommand> Join(std::vector<AnsiCommand> a, const std::vector<AnsiCommand>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every command the bytes complete, in order.
std::vector<AnsiCommand> Parse(display::AnsiParser& parser, std::string_view bytes) {
  // The parser belongs to the caller and keeps its state between calls, so a second call goes on
  // in the middle of a sequence the first one left open.
  std::vector<AnsiCommand> out;
  for (char c : bytes) {
    if (const std::optional<AnsiCommand> command = display::ParseAnsiChar(parser, c)) out.push_back(*command);
  }
  return out;
}

TEST(AnsiParser, BytesInCommandsOut) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<AnsiCommand> commands;
    AnsiState after = AnsiState::Idle;
  };
  using namespace std::string_literals;
  // The s suffix on the NUL case keeps the bytes after the NUL; a plain literal would give an
  // empty string. Expected numbers follow from two cuts, first to 16 bits and then to the low
  // byte: 65791 - 65536 = 255, and 286 - 256 = 30. J compares before the second cut, which is why
  // 258 does not clear while 65538 does.
  const Case cases[] = {
      // Plain characters, control characters among them, are glyphs for the
      // console to write; only ESC and FF are the interpreter's.
      {"text and console controls", "ab\r\n\b\a\t", Glyphs("ab\r\n\b\a\t")},
      {"NUL and high bytes are glyphs", "\0\xDB\xFF"s, Glyphs("\0\xDB\xFF"s)},
      {"FF clears", "\x0C", {Clear()}},

      {"ESC [ 2 J clears", "\x1B[2J", {Clear()}},
      {"ESC [ J: nothing", "\x1B[J", {}},
      {"ESC [ 0 J: nothing", "\x1B[0J", {}},
      {"a 2 anywhere among the parameters", "\x1B[1;2J", {Clear()}},
      {"each 2 clears once", "\x1B[2;0;2J", {Clear(2)}},
      {"258 is not 2 for J", "\x1B[258J", {}},
      {"65538 wraps in 16 bits to 2", "\x1B[65538J", {Clear()}},

      {"home", "\x1B[H", {Position(1, 1)}},
      {"home with empty parameters", "\x1B[;H", {Position(1, 1)}},
      {"row, then column", "\x1B[10;20H", {Position(20, 10)}},
      {"f positions too", "\x1B[4;7f", {Position(7, 4)}},
      {"row alone", "\x1B[5H", {Position(1, 5)}},
      {"zeros are ones", "\x1B[0;0H", {Position(1, 1)}},
      {"row held at 25, column at 80", "\x1B[99;99H", {Position(80, 25)}},
      {"position takes the low byte", "\x1B[258;259H", {Position(3, 2)}},
      {"a third parameter is discarded", "\x1B[1;2;3H", {Position(2, 1)}},

      {"up one without parameter", "\x1B[A", {Up(1)}},
      {"down 0 is 1", "\x1B[0B", {Down(1)}},
      {"right", "\x1B[5C", {Right(5)}},
      {"left", "\x1B[30D", {Left(30)}},
      {"counts keep the low byte: 258 is 2", "\x1B[258C", {Right(2)}},
      {"256 is 0, which is 1", "\x1B[256D", {Left(1)}},
      {"255 stays a byte", "\x1B[255A", {Up(255)}},
      {"65791 wraps to 255", "\x1B[65791B", {Down(255)}},
      {"only the first parameter counts", "\x1B[2;9C", {Right(2)}},

      {"erase line", "\x1B[K", {EraseLine}},
      {"erase line whatever its parameters", "\x1B[2;5K", {EraseLine}},
      {"save", "\x1B[s", {Save}},
      {"restore", "\x1B[u", {Restore}},

      {"m without parameters: nothing", "\x1B[m", {}},
      {"reset", "\x1B[0m", {Attributes({0})}},
      {"every parameter in order", "\x1B[0;1;31m", {Attributes({0, 1, 31})}},
      {"an empty parameter is 0", "\x1B[;5m", {Attributes({0, 5})}},
      {"a trailing ; adds none", "\x1B[1;m", {Attributes({1})}},
      {"ten separators are ten zeros", "\x1B[;;;;;;;;;;m", {Attributes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
      {"286 arrives as 30", "\x1B[286m", {Attributes({30})}},
      {"ten nines: 16 bits, then the low byte", "\x1B[9999999999m", {Attributes({255})}},
      {"values it does not know go to the executor", "\x1B[4;38;99m", {Attributes({4, 38, 99})}},

      {"parameter characters after the tenth are dropped", "\x1B[1;1;1;1;31;5m", {Attributes({1, 1, 1, 1, 31})}},
      {"a long number cut at ten digits", "\x1B[1234567890123;5H", {Position(1, 25)}},

      {"unknown final: dropped", "\x1B[5zx", {Glyph('x')}},
      {"a private sequence: ? ends it, the rest is text", "\x1B[?7h", Glyphs("7h")},
      {"ESC c: both dropped",
       "\x1B"
       "cx",
       {Glyph('x')}},
      {"ESC ESC: the second is dropped with the first", "\x1B\x1B[1m", Glyphs("[1m")},
      {"FF while collecting ends the sequence, no clear", "\x1B[2\x0C", {}},
      {"a colour code cut short by the next ESC: that ESC is its final", "\x1B[1;3\x1B[31m", Glyphs("[31m")},
      {"commands follow each other", "\x1B[1mA\x1B[2CB", {Attributes({1}), Glyph('A'), Right(2), Glyph('B')}},
      {"parameters start afresh with each sequence", "\x1B[12;34x\x1B[H", {Position(1, 1)}},

      {"ESC at the end: waiting for [", "ab\x1B", Glyphs("ab"), AnsiState::EscapeSeen},
      {"a colour code cut short by the end of the text", "\x1B[1;3", {}, AnsiState::Collecting},
      {"ESC [ alone", "\x1B[", {}, AnsiState::Collecting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display::AnsiParser parser;
    EXPECT_EQ(Parse(parser, c.bytes), c.commands);
    EXPECT_EQ(parser.AnsiParserState, c.after);
    // A sequence still being collected may rightly hold parameter characters; in the other states
    // the parameter text must be empty.
    if (c.after != AnsiState::Collecting) {
      EXPECT_EQ(parser.AnsiParams.Length, 0);
    }
  }
}

// The parser's state is all there is between two characters, so a sequence
// cut anywhere completes with its rest: the two halves give the commands of
// the whole text.
TEST(AnsiParser, SequencesSplitAnywhereComplete) {
  // The last sequence has more than ten parameter characters, so cuts also fall before, at and
  // after the point where the parameter text is full.
  constexpr std::string_view text = "a\x1B[1;33mb\x1B[10;20Hc\x1B[2J\x1B[?7h\x1B[1;1;1;1;31;5md";
  const std::vector<AnsiCommand> expected = {
      Glyph('a'), Attributes({1, 33}),          Glyph('b'), Position(20, 10), Glyph('c'), Clear(), Glyph('7'),
      Glyph('h'), Attributes({1, 1, 1, 1, 31}), Glyph('d')};
  // The bound is inclusive: a cut at 0 gives an empty first half, one at text.size() an empty
  // second half.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    display::AnsiParser parser;
    // The first half is parsed in a statement of its own because function arguments have no fixed
    // order; with both calls inside Join the second half could reach the parser first.
    const std::vector<AnsiCommand> first = Parse(parser, text.substr(0, cut));
    EXPECT_EQ(Join(first, Parse(parser, text.substr(cut))), expected);
  }
}

// The interpreter draws what this calls plain without asking the parser for
// a command: it must say so exactly when the parser would hand on that very
// glyph and stay where it is, in every state.
TEST(AnsiParser, PlainCharactersAreExactlyTheGlyphsThatChangeNothing) {
  // The prefixes leave the parser idle, after ESC, collecting with no parameters, collecting with
  // three characters, and collecting with the parameter text full at ten.
  for (std::string_view before : {"", "\x1B", "\x1B[", "\x1B[1;3", "\x1B[1;1;1;1;31"}) {
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      SCOPED_TRACE(testing::Message() << "after " << testing::PrintToString(std::string(before)) << ", byte " << byte);
      display::AnsiParser parser;
      Parse(parser, before);
      const display::AnsiParser was = parser;
      // This has to be asked before ParseAnsiChar runs, since that call changes the parser; the
      // copy above is what the change is measured against.
      const bool plain = display::IsPlainAnsiChar(parser, c);
      const std::optional<AnsiCommand> command = display::ParseAnsiChar(parser, c);
      const bool unchanged = parser.AnsiParserState == was.AnsiParserState &&
                             parser.AnsiParams.Length == was.AnsiParams.Length &&
                             parser.AnsiParams.Chars == was.AnsiParams.Chars;
      // Both conditions are needed. FF in the idle state leaves the parser idle but yields a
      // clear; a digit after a full parameter text changes nothing and yields no command. An empty
      // optional compares unequal to a glyph, so that case counts as not plain.
      EXPECT_EQ(plain, command == Glyph(c) && unchanged);
    }
  }
}

// Without the reset, "4m" would complete the open sequence with the parameters 1 and 34; after it
// the same two bytes are text.
TEST(AnsiParser, ResetDropsAHalfReadSequence) {
  display::AnsiParser parser;
  EXPECT_TRUE(Parse(parser, "\x1B[1;3").empty());
  display::ResetAnsiParser(parser);
  EXPECT_EQ(parser.AnsiParserState, AnsiState::Idle);
  EXPECT_EQ(parser.AnsiParams.Length, 0);
  EXPECT_EQ(Parse(parser, "4m"), Glyphs("4m"));
}

// NextAnsiParam changes the text it is given: it removes the number and the separator behind it,
// so repeated calls walk through the parameters.
TEST(AnsiParser, NextAnsiParamTakesNumbersOffTheFront) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint16_t> values;  // taken until the text is empty
  };
  // Values are taken modulo 65536: 65538 gives 2, and 9999999999 gives 58367, whose low byte is
  // the 255 expected of the ten nines in BytesInCommandsOut.
  const Case cases[] = {
      {"empty yields 0", "", {0}},
      {"a whole number", "42", {42}},
      {"separators and empty parameters", "12;;7", {12, 0, 7}},
      {"a lone separator", ";", {0}},
      {"a trailing separator goes with its number", "65538;", {2}},
      // Ten digits are more than 32 bits hold; the value wraps and nothing
      // past the ten characters is read.
      {"ten nines", "9999999999", {static_cast<uint16_t>(9999999999ULL % 65536)}},
      {"65535 is the largest", "65535;", {65535}},
      {"65536 wraps to 0", "1;65536", {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), std::size_t{display::AnsiParamsCapacity});
    display::AnsiParamText params;
    // What lies past the text's length must never be read: fill it with
    // digits that would change every value.
    params.Chars.fill('9');
    params.Length = static_cast<uint8_t>(c.text.size());
    for (std::size_t i = 0; i < c.text.size(); ++i) params.Chars[i] = c.text[i];
    std::vector<uint16_t> values;
    // The call comes before the test, so an empty text is still asked once and gives its 0. A
    // trailing separator leaves with its number, so "65538;" gives one value and no second 0.
    do {
      values.push_back(display::NextAnsiParam(params));
    } while (params.Length > 0);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(params.Length, 0);
    EXPECT_EQ(display::NextAnsiParam(params), 0);
  }
}

}  // namespace
