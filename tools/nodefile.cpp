/*
 * Turns node-file records into editable text and back, and picks the verb from the command line.
 * Both directions are driven by the field tables from FieldsOf: ShowRecord walks a table and
 * formats the bytes at the offsets it gives, while ApplyListing splits lines, has Lookup find the
 * field and its offset, and has SetField parse and store the value. The text forms are a pair, so
 * what Quoted writes Unquote must read back. NodeFileMain changes a record in memory first and
 * opens the file for writing only after the whole listing was accepted.
 */
#include "tools/nodefile.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/stdout.h"
#include "platform/dos/strings.h"
#include "platform/machine_config.h"
#include "tools/dropfile.h"
#include "tools/nodemake.h"

namespace tools {
namespace {

// Decides by what reading back would lose: ApplyListing trims blanks at the ends, splits at line
// feeds, and takes a leading quote as the start of quoted text. An inner quote or a backslash
// needs nothing, since Unquote takes unquoted text literally. Empty text stays bare because an
// empty value reads back as empty.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.front() == '"') return true;
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as control bytes; they are
  // listed as they are.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Must stay the inverse of Unquote. The byte 0x1B comes out as \x1B, with two digits even for
// small values, because the reader takes exactly two.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", c);  // always 4 characters
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The carriage return is dropped at the end only, which lets a listing with CR LF line ends read
// like one with bare line feeds.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Returns -1 for anything that is no hex digit, so callers can test for a negative value; both
// letter cases count.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char u = platform::UpCase(c);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Returns false for malformed quoting; out may then hold part of the text and must not be used.
bool Unquote(std::string_view value, std::string& out) {
  out.clear();
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    out = value;
    return value.empty() || value.front() != '"';
  }
  value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash as the last character has nothing to escape: in "abc\" the final quote was
    // already taken off as the closing one.
    if (++i == value.size()) return false;
    if (value[i] == 'x') {
      // The bounds are checked before each digit is read, so a cut-off \x4 fails instead of
      // reading past the end. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
      const int hi = i + 1 < value.size() ? HexDigit(value[i + 1]) : -1;
      const int lo = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step then passes the last of them.
      i += 2;
    } else {
      // Any other escaped character stands for itself, so \n gives the letter n and not a line
      // feed.
      out += value[i];
    }
  }
  return true;
}

// The whole text must be the number: empty text, a leading plus sign, trailing characters such as
// "12x", and values outside the range of T all fail. The result does not depend on the locale.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The offset is passed apart from the field because an element of an array field lies beyond
// field.offset.
std::string FieldValueText(std::span<const uint8_t> record, const session::FieldInfo& field, std::size_t offset) {
  switch (field.type) {
    case session::FieldType::String: {
      const std::string text = session::ReadShortString(record, offset).Str();
      return NeedsQuotes(text) ? Quoted(text) : text;
    }
    case session::FieldType::Byte: return std::to_string(session::ReadByte(record, offset));
    case session::FieldType::Int16: return std::to_string(session::ReadInt16(record, offset));
    case session::FieldType::Int32: return std::to_string(session::ReadInt32(record, offset));
    // to_chars without a precision gives the shortest text that reads back to the same double, so
    // showing and writing a value does not change it. That text is at most 24 characters and fits
    // the buffer.
    case session::FieldType::Double: {
      char text[32];
      const auto result = std::to_chars(text, text + sizeof text, session::ReadDouble(record, offset));
      return std::string(text, result.ptr);
    }
  }
  return {};
}

// Stores nothing unless the value parses and fits. The number cases leave the switch on failure to
// share the message at the end; the string case sets its own.
bool SetField(std::span<uint8_t> record, const session::FieldInfo& field, std::size_t offset, std::string_view value,
              std::string& error) {
  switch (field.type) {
    case session::FieldType::String: {
      std::string text;
      if (!Unquote(value, text)) {
        error = "bad quoted text";
        return false;
      }
      // Too long a text is refused here, before WriteShortString, so the user hears of it rather
      // than finding it cut.
      if (text.size() > field.capacity) {
        error = "text longer than " + std::to_string(field.capacity) + " characters";
        return false;
      }
      session::WriteShortString(record, offset, field.capacity, text);
      return true;
    }
    case session::FieldType::Byte: {
      // Parsed wider than a byte so that 256 is seen and refused rather than wrapped to 0; being
      // unsigned, the parse also refuses -1.
      unsigned v = 0;
      if (!ParseNumber(value, v) || v > 255) break;
      session::WriteByte(record, offset, static_cast<uint8_t>(v));
      return true;
    }
    case session::FieldType::Int16: {
      int16_t v = 0;
      if (!ParseNumber(value, v)) break;
      session::WriteInt16(record, offset, v);
      return true;
    }
    case session::FieldType::Int32: {
      int32_t v = 0;
      if (!ParseNumber(value, v)) break;
      session::WriteInt32(record, offset, v);
      return true;
    }
    case session::FieldType::Double: {
      double v = 0;
      if (!ParseNumber(value, v)) break;
      session::WriteDouble(record, offset, v);
      return true;
    }
  }
  error = "not a number of this field's kind";
  return false;
}

// Finds "Name" or "Name[i]" in the field table.
const session::FieldInfo* Lookup(std::string_view key, NodeFileKind kind, std::size_t& offset, std::string& error) {
  std::string_view name = key;
  int index = -1;
  // Testing for the closing bracket first keeps the length from wrapping below zero: "A[" stops
  // there, while "A[]" gives an empty index, which is no number.
  if (const std::size_t open = key.find('['); open != std::string_view::npos) {
    if (key.back() != ']' || !ParseNumber(key.substr(open + 1, key.size() - open - 2), index)) {
      error = "bad index";
      return nullptr;
    }
    name = key.substr(0, open);
  }
  for (const session::FieldInfo& field : FieldsOf(kind)) {
    if (platform::UpperCase(field.name) != platform::UpperCase(name)) continue;
    // An array field must be given an index and a single field must not; an index equal to the
    // count is already past the end.
    if ((field.count > 1) != (index >= 0) || index >= field.count) {
      error = field.count > 1 ? "needs an index 0 to " + std::to_string(field.count - 1) : "takes no index";
      return nullptr;
    }
    // Elements lie stride bytes apart: with offset 100 and stride 20, index 3 gives 160. The
    // returned pointer is into the field table, so that table must outlive this call.
    offset = field.offset + static_cast<std::size_t>(index < 0 ? 0 : index) * field.stride;
    return &field;
  }
  error = "no such field";
  return nullptr;
}

// Returns the exit status 1 so that a caller can report and leave in one statement.
int Fail(std::string_view message) {
  platform::WriteStderr("nodefile: " + ShownText(message) + "\n");
  platform::LogDiagnostic({message});
  return 1;
}

// Shared by Usage and HelpText, so a changed verb needs editing here once, while its description
// in HelpText is separate.
constexpr std::string_view UsageText =
    "usage: nodefile show [--config|--door] FILE\n"
    "       nodefile write [--config|--door] FILE LISTING\n"
    "       nodefile import DROPFILE DIR\n"
    "       nodefile export DROPFILE DIR\n"
    "       nodefile make DIR [OPTION VALUE]...\n"
    "FILE is a CONFIG.<node> or SXDOOR.<node>;\n"
    "LISTING holds one \"Field = value\" per line;\n"
    "DROPFILE is a DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF;\n"
    "DIR is the host directory of the node's files.\n";

}  // namespace

std::string HelpText() {
  return std::string(UsageText) +
         "\n"
         "show lists every field of the record; write sets the fields that LISTING\n"
         "names and keeps every other byte of FILE (a missing FILE is made). --config\n"
         "or --door tells the record when the file's name does not. import writes the\n"
         "node's files into DIR from a board's drop file and prints the settings a door\n"
         "script needs; export writes the time left back into the drop file. make\n"
         "writes the same node files from the options below instead of a drop file\n"
         "(for an upload step, where no drop file is written) and prints the same\n"
         "settings; what no option gives is filled as import fills it:\n" +
         MakeOptionsText() +
         "Exit status: 0 done, 1 a file or the listing failed, 2 wrong words.\n"
         "Settings (environment variables):\n" +
         platform::SettingsHelp(platform::SettingsFor::Nodefile) + "More in nodefile(1).\n";
}

namespace {

int Usage() {
  platform::WriteStderr(UsageText);
  return 2;
}

// The whole of a file, read through the DOS layer a byte-record at a time
// in large blocks. Missing files read as empty when allowed.
int ReadWhole(std::string_view path, std::vector<uint8_t>& bytes, std::size_t limit) {
  bytes.clear();
  platform::DosFile file;
  platform::AssignFile(file, path);
  // A file that cannot be opened ends here with its DOS error and bytes left empty, which is why
  // the write command asks FileExists first.
  if (int error = platform::ResetRecords(file, 1, platform::OpenReadOnly)) return error;
  std::vector<uint8_t> chunk(std::size_t{64} * 1024);
  for (;;) {
    std::size_t got = 0;
    if (int error = platform::BlockRead(file, chunk.data(), chunk.size(), got)) return error;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    // A block shorter than asked for marks the end of the file. With a limit of one record,
    // reading stops after the block that reaches it, and the surplus is cut off below.
    if (got < chunk.size() || bytes.size() >= limit) break;
  }
  if (bytes.size() > limit) bytes.resize(limit);
  return platform::CloseFile(file);
}

std::string DosFailure(std::string_view path, int error) {
  return std::string(path) + ": " + std::string(platform::DosErrorText(error)) + " (DOS error " +
         std::to_string(error) + ")";
}

}  // namespace

std::span<const session::FieldInfo> FieldsOf(NodeFileKind kind) {
  return kind == NodeFileKind::NodeConfig ? session::NodeConfigFields() : session::DoorRecordFields();
}

std::size_t RecordSizeOf(NodeFileKind kind) {
  return kind == NodeFileKind::NodeConfig ? session::NodeConfigSize : session::DoorRecordSize;
}

bool KindFromName(std::string_view path, NodeFileKind& kind) {
  // The colon counts as a separator too, so N:CONFIG.1 is recognised without a slash.
  const std::size_t slash = path.find_last_of("/\\:");
  const std::string base = platform::UpperCase(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Only the start of the name is tested, dot included: CONFIG.1.TXT matches and CONFIG alone does
  // not. When nothing matches, kind is left untouched.
  if (base.starts_with("CONFIG.")) {
    kind = NodeFileKind::NodeConfig;
    return true;
  }
  if (base.starts_with("SXDOOR.")) {
    kind = NodeFileKind::DoorRecord;
    return true;
  }
  return false;
}

std::string ShowRecord(std::span<const uint8_t> record, NodeFileKind kind) {
  std::string out;
  for (const session::FieldInfo& field : FieldsOf(kind)) {
    if (field.count == 1) {
      out += std::string(field.name) + " = " + FieldValueText(record, field, field.offset) + "\n";
      continue;
    }
    // Elements of array fields are read as strings here, so a repeated field of another type would
    // need its own handling. Skipped empty elements keep the others' index, but applying the
    // listing to another record will not clear what that record holds there.
    for (int i = 0; i < field.count; ++i) {
      const std::size_t offset = field.offset + static_cast<std::size_t>(i) * field.stride;
      if (session::ReadShortString(record, offset).Empty()) continue;
      out += std::string(field.name) + "[" + std::to_string(i) + "] = " + FieldValueText(record, field, offset) + "\n";
    }
  }
  return out;
}

// Lines take effect as they are read, so the last of two lines for one field wins, and after a
// failure the record already holds the changes from earlier lines. The caller must then drop it.
bool ApplyListing(std::string_view listing, std::span<uint8_t> record, NodeFileKind kind, std::string& error) {
  int lineNumber = 0;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view raw = listing.substr(0, end);
    // The rest is cut off before the line is looked at, so every continue below moves on; a last
    // line without a line feed leaves the rest empty and ends the loop.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // The first equals sign divides the line, so "UserName = A=B" stores A=B.
    const std::size_t equals = line.find('=');
    std::string problem;
    if (equals == std::string_view::npos) {
      problem = "expected Field = value";
    } else {
      std::size_t offset = 0;
      const session::FieldInfo* field = Lookup(Trim(line.substr(0, equals)), kind, offset, problem);
      // Lookup and SetField both report through problem, so whichever failed supplies the text of
      // the message below.
      if (field != nullptr && SetField(record, *field, offset, Trim(line.substr(equals + 1)), problem)) continue;
    }
    error = "line " + std::to_string(lineNumber) + ": " + problem + ": " + QuotedLine(line);
    return false;
  }
  return true;
}

int NodeFileMain(int argc, const char* const* argv) {
  // Drop files have verbs of their own, with their own arguments.
  if (argc >= 2 && (std::string_view(argv[1]) == "import" || std::string_view(argv[1]) == "export")) {
    // Shifted by one word, so the verb becomes argv[0] there.
    return DropFileMain(argc - 1, argv + 1);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "make") return MakeNodeMain(argc - 1, argv + 1);
  std::vector<std::string_view> words;
  bool kindGiven = false;
  NodeFileKind kind = NodeFileKind::NodeConfig;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // The switches may stand anywhere among the words, and the last one given wins over the others
    // and over the file's name.
    if (word == "--config" || word == "--door") {
      kind = word == "--config" ? NodeFileKind::NodeConfig : NodeFileKind::DoorRecord;
      kindGiven = true;
    } else {
      words.push_back(word);
    }
  }
  if (words.size() < 2) return Usage();
  const std::string_view command = words[0];
  const std::string_view path = words[1];
  if (!kindGiven && !KindFromName(path, kind))
    return Fail("cannot tell the record from the name; use --config or --door");
  const std::size_t size = RecordSizeOf(kind);

  if (command == "show" && words.size() == 2) {
    std::vector<uint8_t> bytes;
    if (int error = ReadWhole(path, bytes, size)) return Fail(DosFailure(path, error));
    // A short file is reported but still shown, its lacking bytes taken as zero, and the exit
    // status stays 0.
    if (bytes.size() < size) {
      const std::string said = std::string(path) + " holds " + std::to_string(bytes.size()) +
                               " bytes, less than one record of " + std::to_string(size);
      platform::WriteStderr("nodefile: " + ShownText(said) + "\n");
      platform::LogDiagnostic({said});
      bytes.resize(size, 0);
    }
    platform::WriteStdout(ShowRecord(bytes, kind));
    return 0;
  }
  if (command == "write" && words.size() == 3) {
    std::vector<uint8_t> listingBytes;
    if (int error = ReadWhole(words[2], listingBytes, SIZE_MAX)) return Fail(DosFailure(words[2], error));
    std::vector<uint8_t> record;
    const bool exists = platform::FileExists(path);
    if (exists) {
      if (int error = ReadWhole(path, record, size)) return Fail(DosFailure(path, error));
    }
    // A new file starts from zeros, and a short one is filled out with them to a full record.
    record.resize(size, 0);
    std::string error;
    const std::string_view listing(reinterpret_cast<const char*>(listingBytes.data()), listingBytes.size());
    if (!ApplyListing(listing, record, kind, error)) return Fail(std::string(words[2]) + ": " + error);
    // Only the first record is written; whatever the file holds after it
    // stays as it was.
    platform::DosFile file;
    platform::AssignFile(file, path);
    // An existing file is opened without being recreated, which keeps its later records. The
    // record size is passed as 16 bits, so a record must stay below 64 KB.
    int dosError = exists ? platform::ResetRecords(file, static_cast<uint16_t>(size), platform::OpenReadWrite)
                          : platform::RewriteRecords(file, static_cast<uint16_t>(size));
    if (dosError == 0) dosError = platform::WriteRecord(file, record.data());
    // Closed even after a failed write, and the earlier error is the one reported; a failure that
    // shows only on closing still counts.
    const int closeError = platform::CloseFile(file);
    if (dosError == 0) dosError = closeError;
    if (dosError != 0) return Fail(DosFailure(path, dosError));
    return 0;
  }
  return Usage();
}

}  // namespace tools
