// The power-cut replay on recordings written here, in strace's form: the
// classic ways of replacing a file, each with the states the two models
// must and must not allow, so that a fault in the models shows here and
// not as a run that passes the real programs' checks by accident.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>

#include "tests/support/power_cut.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::CutModel;
using testsupport::CutState;

std::string Hex(const std::string& bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    out += "\\x";
    out += Digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += Digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out + "\"";
}

std::string Flags(int flags) { return std::to_string(flags); }

const std::string NewText = "the new text, whole";

// The recordings, one call a line, as the process with id 100 made them.
std::string Recording(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& call : calls) out += "100   " + call + "\n";
  return out;
}

std::string WriteTemp(const std::string& name) {
  return "openat(-100, " + Hex(name) + ", " + Flags(O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC) + ", 0600) = 3";
}
std::string WriteNew() {
  return "write(3, " + Hex(NewText.substr(0, 8)) + ", 8) = 8\n100   write(3, " + Hex(NewText.substr(8)) + ", " +
         std::to_string(NewText.size() - 8) + ") = " + std::to_string(NewText.size() - 8);
}

struct Case {
  const char* trace;
  bool targetThere;  // the rename goes over an existing file
  std::vector<std::string> calls;
  bool strictBreaks;  // some state under the model holds neither old nor new
  bool ext4Breaks;
};

TEST(PowerCutModel, TheClassicReplacementsBreakUnderTheModelsThatAllowIt) {
  const Case cases[] = {
      {"temporary flushed, renamed over the file",
       true,
       {WriteTemp("T.TMP"), WriteNew(), "fsync(3) = 0", "close(3) = 0",
        "rename(" + Hex("T.TMP") + ", " + Hex("T") + ") = 0"},
       false,
       false},
      // ext4 flushes a file renamed over another before the rename commits.
      {"temporary not flushed, renamed over the file",
       true,
       {WriteTemp("T.TMP"), WriteNew(), "close(3) = 0", "rename(" + Hex("T.TMP") + ", " + Hex("T") + ") = 0"},
       true,
       false},
      // Over no file there is no such flush: the name may come first.
      {"temporary not flushed, renamed to a new name",
       false,
       {WriteTemp("T.TMP"), WriteNew(), "close(3) = 0", "rename(" + Hex("T.TMP") + ", " + Hex("T") + ") = 0"},
       true,
       true},
      {"file truncated and written in place",
       true,
       {"openat(-100, " + Hex("T") + ", " + Flags(O_WRONLY | O_TRUNC) + ") = 3", WriteNew(), "fsync(3) = 0",
        "close(3) = 0"},
       true,
       true},
      {"record written over the old one in place, flushed",
       true,
       {"openat(-100, " + Hex("T") + ", " + Flags(O_WRONLY) + ") = 3",
        "pwrite64(3, " + Hex(NewText) + ", " + std::to_string(NewText.size()) +
            ", 0) = " + std::to_string(NewText.size()),
        "fsync(3) = 0", "close(3) = 0"},
       false,
       false},
      // An unnamed file, flushed, named and renamed over the file.
      {"unnamed temporary flushed, linked and renamed",
       true,
       {"openat(-100, " + Hex(".") + ", " + Flags(O_TMPFILE | O_WRONLY) + ", 0600) = 3", WriteNew(), "fsync(3) = 0",
        "linkat(-100, " + Hex("/proc/self/fd/3") + ", -100, " + Hex("T.TMP") + ", " + Flags(AT_SYMLINK_FOLLOW) +
            ") = 0",
        "close(3) = 0", "rename(" + Hex("T.TMP") + ", " + Hex("T") + ") = 0"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    testsupport::TempDir dir;
    // The old text is as long as the new one, so that a new text in part
    // is neither.
    const std::string oldText(NewText.size(), 'o');
    if (c.targetThere) dir.Write("T", oldText);
    const std::string target = std::filesystem::canonical(dir.path()).string() + "/T";
    const testsupport::DirectoryImage start = testsupport::TakeImage({dir.path()});
    const testsupport::RecordedRun run(Recording(c.calls), start, {dir.path()}, dir.path());
    EXPECT_TRUE(run.problems().empty()) << run.problems().front();
    EXPECT_EQ(run.Final().files.at(target), NewText);
    for (const CutModel model : {CutModel::Strict, CutModel::Ext4Ordered}) {
      SCOPED_TRACE(testsupport::CutModelName(model));
      bool broken = false, sawNew = false;
      const std::size_t states = run.ForEachState(model, [&](const CutState& state) {
        const std::string* text = state.File(target);
        if (text != nullptr && *text == NewText) sawNew = true;
        if (text == nullptr ? c.targetThere : *text != oldText && *text != NewText) broken = true;
      });
      EXPECT_GT(states, 1u);
      EXPECT_TRUE(sawNew) << "no state holds the finished run";
      EXPECT_EQ(broken, model == CutModel::Strict ? c.strictBreaks : c.ext4Breaks);
    }
  }
}

// A write of many pages over a file's old content, even flushed at once,
// may be cut in the middle: some first pieces new, the rest old.
TEST(PowerCutModel, AWriteOfManyPiecesInPlaceMayBeCutInTheMiddle) {
  testsupport::TempDir dir;
  const std::string oldBytes(200000, 'o'), newBytes(200000, 'n');
  dir.Write("T", oldBytes);
  const std::string target = std::filesystem::canonical(dir.path()).string() + "/T";
  const testsupport::RecordedRun run(
      Recording({"openat(-100, " + Hex("T") + ", " + Flags(O_WRONLY) + ") = 3",
                 "pwrite64(3, " + Hex(newBytes) + ", 200000, 0) = 200000", "fsync(3) = 0", "close(3) = 0"}),
      testsupport::TakeImage({dir.path()}), {dir.path()}, dir.path());
  EXPECT_EQ(run.CallCount(), 3u) << "the write, the flush and the close (the open changes nothing)";
  for (const CutModel model : {CutModel::Strict, CutModel::Ext4Ordered}) {
    SCOPED_TRACE(testsupport::CutModelName(model));
    int mixed = 0;
    run.ForEachState(model, [&](const CutState& state) {
      const std::string* text = state.File(target);
      ASSERT_NE(text, nullptr);
      ASSERT_EQ(text->size(), oldBytes.size());
      if (*text != oldBytes && *text != newBytes) {
        ++mixed;
        // Some first pieces new, the rest old: never a new piece after an
        // old one.
        EXPECT_EQ(text->find_last_of('n') == std::string::npos ? 0 : text->find_last_of('n') + 1,
                  text->find_first_of('o'));
      }
    });
    EXPECT_GT(mixed, 0);
  }
}

TEST(PowerCutModel, ACallItCannotFollowIsSaidNotSkipped) {
  testsupport::TempDir dir;
  const testsupport::DirectoryImage start = testsupport::TakeImage({dir.path()});
  const struct {
    const char* trace;
    std::string call;
  } cases[] = {
      {"data strace cut short", "write(3, " + Hex("abc") + "..., 100) = 100"},
      {"a copy from a file outside the roots", "copy_file_range(7, NULL, 3, NULL, 10, 0) = 10"},
      {"a rename out of the roots", "rename(" + Hex("T.TMP") + ", " + Hex("/elsewhere/T") + ") = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const testsupport::RecordedRun run(Recording({WriteTemp("T.TMP"), c.call}), start, {dir.path()}, dir.path());
    EXPECT_EQ(run.problems().size(), 1u);
  }
}

}  // namespace
