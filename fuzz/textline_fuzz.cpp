// The DOS text-line reader over a file of arbitrary bytes, against a plain
// reading of the text-file rules: CR ends a line, an LF right after it
// belongs to the line end, a lone LF is data, Ctrl-Z ends the file, a line
// keeps its first 255 characters. The file is read twice, the second time
// after a reopen, and both readings must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/dos/dos_files.h"

namespace {

std::vector<std::string> ReferenceLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t cr = bytes.find('\r', i);
    const std::size_t end = cr == std::string_view::npos ? bytes.size() : cr;
    lines.emplace_back(bytes.substr(i, std::min<std::size_t>(end - i, platform::ShortStringMax)));
    i = end;
    if (i < bytes.size()) ++i;                      // the CR
    if (i < bytes.size() && bytes[i] == '\n') ++i;  // its LF
  }
  return lines;
}

std::vector<std::string> ReadAll(platform::DosFile& file) {
  fuzzsupport::Require(platform::ResetText(file) == platform::DosOk, "ResetText failed");
  std::vector<std::string> lines;
  for (;;) {
    bool atEnd = true;
    fuzzsupport::Require(platform::TextEof(file, atEnd) == platform::DosOk, "TextEof failed");
    if (atEnd) break;
    platform::ShortString line;
    fuzzsupport::Require(platform::ReadLine(file, line) == platform::DosOk, "ReadLine failed");
    lines.push_back(line.Str());
    fuzzsupport::Require(lines.size() <= 1 + 2 * 1024 * 1024, "the reader does not advance");
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzsupport::EnterScratchDirectory();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzzsupport::WriteScratchFile("LINES.TXT", bytes);
  platform::DosFile file;
  platform::AssignFile(file, "LINES.TXT");
  const std::vector<std::string> first = ReadAll(file);
  const std::vector<std::string> second = ReadAll(file);  // the reopen path
  platform::CloseFile(file);
  fuzzsupport::Require(first == ReferenceLines(bytes), "lines differ from the text-file rules");
  fuzzsupport::Require(second == first, "a reopened file reads differently");
  return 0;
}
