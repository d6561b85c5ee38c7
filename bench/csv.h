// The goals summary (goals.csv) is written by two programs, the Google
// Benchmark main and side_by_side, and read by run.sh: one way of quoting
// its fields keeps the rows of both alike.
#pragma once

#include <string>

namespace bench {

// A CSV field, quoted when it holds a comma or a quote.
inline std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace bench
