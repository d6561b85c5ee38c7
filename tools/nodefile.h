// The node-file tool: shows a CONFIG.<node> or SXDOOR.<node> as a readable
// listing of its fields, one "Field = value" per line, and writes such a
// listing back into a node file, keeping every byte it does not name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "session/records.h"

namespace tools {

enum class NodeFileKind { NodeConfig, DoorRecord };

std::span<const session::FieldInfo> FieldsOf(NodeFileKind kind);
std::size_t RecordSizeOf(NodeFileKind kind);
// From the file name: CONFIG.* and SXDOOR.*, whatever their case and
// directory.
bool KindFromName(std::string_view path, NodeFileKind& kind);

// Every listed field, in record order. Strings that would not survive a
// plain line (leading or trailing blanks, control bytes, a leading quote)
// are written in double quotes with \" \\ and \xHH escapes. Empty macros
// are left out.
std::string ShowRecord(std::span<const uint8_t> record, NodeFileKind kind);

// Applies a listing to the record. Blank lines and lines starting with "#"
// are skipped. On a bad line, returns false with a message naming it.
bool ApplyListing(std::string_view listing, std::span<uint8_t> record, NodeFileKind kind, std::string& error);

// What "nodefile --help" prints on standard output: the usage, what the
// commands do, the exit codes and the settings nodefile takes.
std::string HelpText();

// The program on its drives (platform/program_start.h): "nodefile show FILE" and "nodefile write FILE LISTING", with
// --config or --door when the file name does not tell the record, and the
// drop-file verbs "import" and "export" (tools/dropfile.h).
int NodeFileMain(int argc, const char* const* argv);

}  // namespace tools
