// Texts past 2 GiB, and a merge whose new text crosses 2 GiB: every size
// and offset on the way from the text file to its new version is 64-bit,
// on 32-bit hosts as on 64-bit ones. The texts are sparse files, holes but
// for a few marks, so they cost no disk; the new version is written in
// full (about 2 GiB per case, some seconds of the disk's time), which puts
// the suite with the slow ones that make check leaves out.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "merge/merge.h"
#include "platform/pc/clock.h"
#include "tests/support/node_on_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

constexpr int64_t TwoGiB = int64_t{1} << 31;
// The text ends in this many marked bytes, so that its last, partial block
// holds no zero byte and is copied whole.
constexpr int64_t TailBytes = 1000;

class BigTextRealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    merge::ResetMainState();
    original = std::filesystem::current_path();
    std::filesystem::current_path(dir / "UP");
    platform::SetClock(&clock);
  }
  void TearDown() override {
    merge::ResetMainState();
    platform::SetClock(nullptr);
    std::filesystem::current_path(original);
  }

  // A sparse text of size bytes with the given marks written into it.
  void WriteSparseText(int64_t size, const std::vector<std::pair<int64_t, std::string>>& marks) {
    const int fd = open(node.Path(node.TextName()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && ftruncate(fd, size) == 0;
    for (const auto& [at, bytes] : marks) {
      written = written && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    }
    if (fd >= 0) close(fd);
    ASSERT_TRUE(written);
  }

  // What the text holds at a place: its marks, each over those before it,
  // and zero bytes between them.
  static std::string TextAt(const std::vector<std::pair<int64_t, std::string>>& marks, int64_t at, std::size_t count) {
    std::string bytes(count, '\0');
    for (const auto& [from, mark] : marks) {
      for (std::size_t i = 0; i < mark.size(); ++i) {
        const int64_t offset = from + static_cast<int64_t>(i) - at;
        if (offset >= 0 && offset < static_cast<int64_t>(count)) bytes[static_cast<std::size_t>(offset)] = mark[i];
      }
    }
    return bytes;
  }

  static std::string ReadAt(int fd, int64_t at, std::size_t count) {
    std::string bytes(count, '?');
    const ssize_t n = pread(fd, bytes.data(), count, at);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

  testsupport::TempDir dir;
  testsupport::NodeOnDisk node{dir};
  testsupport::TestMachine machine{1, platform::UartChip::Uart16550A, false, testsupport::NodeDrives(dir.path())};
  std::filesystem::path original;
  platform::ManualClock clock;
};

TEST_F(BigTextRealTime, TextsPastTwoGiBAndMergesAcrossItAreWhole) {
  // Twenty lines an add-file pass: the two passes together are longer than
  // 1 KiB, so a text 1 KiB short of 2 GiB comes out past it.
  std::string add, pass;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "Line " + std::to_string(i) + " of the add-file, long enough to count for something";
    add += line + "\r\n";
    pass += "\r\n" + line;
  }
  pass += testsupport::MergeTrailer();
  const auto passBytes = static_cast<int64_t>(pass.size());
  ASSERT_GT(2 * passBytes, 1024);
  node.WriteAddFile(add);

  const struct {
    const char* trace;
    int64_t size;
  } cases[] = {
      {"a text of 2 GiB + 5 KiB", TwoGiB + int64_t{5} * 1024},
      {"a text of 2 GiB - 1 KiB, whose merge crosses 2 GiB", TwoGiB - 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // The last bytes marked, then marks at the start, at 1 GiB, where the
    // new text crosses 2 GiB and where the text does (a later mark over an
    // earlier one); holes between them.
    std::vector<std::pair<int64_t, std::string>> marks = {
        {c.size - TailBytes, std::string(TailBytes, 'z')},
        {0, "HEAD of a big upload\r\n"},
        {int64_t{1} << 30, "ONE-GIB!"},
        {TwoGiB - 4 - passBytes, "NEWCROSS"},
    };
    if (TwoGiB + 4 < c.size) marks.emplace_back(TwoGiB - 4, "OLDCROSS");
    WriteSparseText(c.size, marks);

    merge::MergeAddFile({"1", "PACK.TXT", "C:\\BBS\\BBS.ADD", node.config, node.record});
    merge::ResetMainState();

    EXPECT_FALSE(std::filesystem::exists(dir / "UP" / "TACKON.TMP"));
    const std::string merged = node.Path(node.TextName()).string();
    ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(merged)), c.size + 2 * passBytes);
    const int fd = open(merged.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAt(fd, 0, pass.size()), pass);
    for (const auto& [at, bytes] : marks) {
      SCOPED_TRACE(at);
      EXPECT_EQ(ReadAt(fd, passBytes + at, bytes.size()), TextAt(marks, at, bytes.size()));
    }
    EXPECT_EQ(ReadAt(fd, TwoGiB - 4, 8), "NEWCROSS");
    // A hole of the text is copied as the zero bytes it reads as.
    EXPECT_EQ(ReadAt(fd, passBytes + (int64_t{3} << 29), 16), std::string(16, '\0'));
    EXPECT_EQ(ReadAt(fd, passBytes + c.size, pass.size() + 1), pass);
    close(fd);
  }
}

}  // namespace
