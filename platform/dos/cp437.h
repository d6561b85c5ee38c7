// Code page 437, the PC's character set, and its way to the host's UTF-8.
//
// Every byte has a glyph on the PC screen, control bytes included (0x01 is
// the smiling face, 0x0D the note); the table gives each its Unicode
// equivalent, so the host shows what the PC's character generator drew.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The glyph of a byte as the PC shows it in a text-mode cell. NUL and 0xFF
// are blank cells on the PC and come back as U+0020 and U+00A0.
char32_t Cp437ToUnicode(uint8_t ch);

// The byte whose glyph is the code point, or -1 when CP437 has none.
int UnicodeToCp437(char32_t code);

void AppendUtf8(std::string& out, char32_t code);

// Text of CP437 bytes as UTF-8. Control bytes that have a meaning for a
// host terminal or file (TAB, LF, CR, BS, BEL, ESC) are kept as they are;
// every other byte becomes its glyph.
std::string Cp437TextToUtf8(std::string_view text);

}  // namespace platform
