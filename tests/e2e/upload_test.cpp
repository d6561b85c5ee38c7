// The upload step (examples/upload.sh) on real archives made by zip: the
// add-file merged into the text inside a ZIP or into a text upload, the
// other members byte for byte as they were, the merged text what tackon
// gives on its own, hostile and damaged archives refused untouched, every
// failure leaving the upload as it was, nothing left behind, and the log's
// lines; and the board recipes of the sysop's manual run as written.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ProgramRun;

const fs::path Source = TACKON_SOURCE_DIR;
const fs::path Script = Source / "examples" / "upload.sh";

// Fields the merge fills the same way at any time: no TIME or DATE, so the
// text merged by the step and by tackon alone can be compared whole.
const std::string AddFile =
    "Uploaded by @UPLOADER            @ from @LOCATION        @\r\n"
    "on node @NODE@ in @AREA              @\r\n";

struct Entry {
  std::string name;
  std::string bytes;
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A random-looking binary member, the same for the same size.
std::string Binary(std::size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

class UploadStep : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"up", "tmp", "src", "alone"}) fs::create_directories(dir / sub);
    dir.Write("BBS.ADD", AddFile);
  }

  // The step as a board runs it: no PATH to find anything by, the
  // programs named by TACKON_BIN, the private directory made in tmp/.
  ProgramRun Step(std::vector<std::string> args) const {
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {Script.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.cwd = dir.path();
    run.env = {{"PATH", "/nonexistent"},
               {"TACKON_BIN", TACKON_BIN_DIR},
               {"ADDFILE", (dir / "BBS.ADD").string()},
               {"TMPDIR", (dir / "tmp").string()},
               {"TACKON_LOG", (dir / "upload.log").string()}};
    run.stderrFile = dir / ("stderr." + std::to_string(++runs_));
    return run;
  }
  ProgramResult RunStep(const std::vector<std::string>& args) {
    ProgramResult r = testsupport::RunProgram(Step(args));
    stderr_ = testsupport::ReadFile(dir / ("stderr." + std::to_string(runs_)));
    return r;
  }

  // A ZIP made by zip from the members, in the order given; links are
  // stored as links.
  void Zip(const std::string& archive, const std::vector<Entry>& members) const {
    fs::remove_all(dir / "src");
    fs::create_directories(dir / "src");
    fs::remove(dir / "up" / archive);  // zip would add to it
    std::string names;
    for (const Entry& m : members) {
      const fs::path path = dir / "src" / m.name;
      fs::create_directories(path.parent_path());
      testsupport::WriteFile(path, m.bytes);
      names += " " + Quoted(m.name);
    }
    const testsupport::ShellResult r =
        testsupport::RunShell("cd " + Quoted((dir / "src").string()) + " && /usr/bin/zip -q -y -nw " +
                              Quoted((dir / "up" / archive).string()) + " --" + names + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // A member's bytes; unzip takes the name as a pattern, so its wildcard
  // characters are made to stand for themselves.
  std::string MemberOf(const std::string& archive, const std::string& name) const {
    std::string pattern;
    for (const char c : name) {
      if (c == '\\') {
        pattern += "\\\\";
      } else if (c == '[' || c == '*' || c == '?' || (c == '-' && pattern.empty())) {
        pattern += "[" + std::string(1, c) + "]";
      } else {
        pattern += c;
      }
    }
    return testsupport::RunShell("/usr/bin/unzip -p " + Quoted((dir / "up" / archive).string()) + " " + Quoted(pattern))
        .out;
  }
  std::string Names(const std::string& archive) const {
    return testsupport::RunShell("/usr/bin/unzip -Z1 " + Quoted((dir / "up" / archive).string())).out;
  }

  // The text tackon makes on its own from the same text, add-file and
  // uploader's words, run by hand in a directory of its own.
  std::string Alone(const std::string& text, const std::vector<std::string>& words, const std::string& node = "1") {
    fs::remove_all(dir / "alone");
    fs::create_directories(dir / "alone" / "node");
    dir.Write("alone/UPLOAD.TXT", text);
    dir.Write("alone/BBS.ADD", AddFile);
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c",
                "set -e; s=$(\"$0\"/nodefile make node \"$@\"); set -a; eval \"$s\"; set +a; "
                "TACKON_DISPLAY=none \"$0\"/tackon " +
                    node + " UPLOAD.TXT BBS.ADD >/dev/null",
                TACKON_BIN_DIR};
    run.args.insert(run.args.end(), words.begin(), words.end());
    run.cwd = dir / "alone";
    EXPECT_EQ(testsupport::RunProgram(run).exitCode, 0);
    return dir.Read("alone/UPLOAD.TXT");
  }

  // The step's own lines of the log; tackon's are there as well.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    if (!fs::exists(dir / "upload.log")) return lines;
    const std::string log = dir.Read("upload.log");
    std::size_t at = 0;
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = log.substr(at, end - at);
      if (line.find(" upload node ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // The uploads every recipe is run on, made in up/ under names of their
  // own, so that one event can carry them all.
  struct Upload {
    std::string file;
    std::string text;           // the member merged (the file itself for a text upload); empty: none
    std::string original;       // that text before the step
    std::vector<Entry> others;  // members that stay as they are
    std::string before;         // the whole file before the step
    int exitCode = 0;
    std::string logged;  // in the step's last line for the file
  };
  std::vector<Upload> MakeUploads() {
    std::vector<Upload> uploads;
    const std::string diz = "DEMO 2.0\r\n";
    std::string big;
    while (big.size() < std::size_t{10} * 1024 * 1024) big += "a line of a long description\r\n";
    const auto zipped = [&](const std::string& file, const std::string& text, const std::string& original,
                            const std::vector<Entry>& others, int exitCode, const std::string& logged) {
      std::vector<Entry> members = others;
      if (!text.empty()) members.insert(members.begin(), Entry{text, original});
      Zip(file, members);
      uploads.push_back({file, text, original, others, dir.Read("up/" + file), exitCode, logged});
    };
    zipped("upper.zip", "FILE_ID.DIZ", diz, {{"DEMO.EXE", Binary(4000)}}, 0, "merged BBS.ADD into FILE_ID.DIZ");
    zipped("lower.zip", "file_id.diz", diz, {{"demo.exe", Binary(4001)}}, 0, "merged BBS.ADD into file_id.diz");
    zipped("big.zip", "FILE_ID.DIZ", big, {{"DEMO.EXE", Binary(4002)}}, 0, "merged BBS.ADD into FILE_ID.DIZ");
    zipped("none.zip", "", "", {{"DEMO.EXE", Binary(4003)}}, 0, "no FILE_ID.DIZ in the archive");
    dir.Write("up/notes.txt", diz);
    uploads.push_back({"notes.txt", "notes.txt", diz, {}, diz, 0, "merged BBS.ADD into notes.txt"});
    zipped("broken.zip", "FILE_ID.DIZ", diz, {{"DEMO.EXE", Binary(30000)}}, 1, "not a readable ZIP archive");
    const std::string whole = dir.Read("up/broken.zip");
    dir.Write("up/broken.zip", whole.substr(0, whole.size() / 2));
    uploads.back().before = dir.Read("up/broken.zip");
    fs::remove_all(dir / "src");
    fs::create_directories(dir / "src" / "in");
    dir.Write("src/escape", "gotcha\n");
    dir.Write("src/in/FILE_ID.DIZ", diz);
    fs::create_symlink("/etc/passwd", dir / "src" / "in" / "passwd");
    const std::string in = Quoted((dir / "src" / "in").string());
    for (const auto& [file, names] :
         {std::pair{"escape.zip", "FILE_ID.DIZ ../escape"}, {"link.zip", "FILE_ID.DIZ passwd"}}) {
      const testsupport::ShellResult z = testsupport::RunShell(
          "cd " + in + " && /usr/bin/zip -q -y " + Quoted((dir / "up" / file).string()) + " " + names + " 2>&1");
      EXPECT_EQ(z.status, 0) << z.out;
    }
    uploads.push_back({"escape.zip",
                       "",
                       "",
                       {},
                       dir.Read("up/escape.zip"),
                       1,
                       "the member \"../escape\" is named outside the archive's directory; the upload is refused"});
    uploads.push_back(
        {"link.zip", "", "", {}, dir.Read("up/link.zip"), 1, "the member \"passwd\" is a link; the upload is refused"});
    return uploads;
  }
  // What the step made of an upload for the uploader's words.
  void ExpectOutcome(const Upload& u, const std::vector<std::string>& words, const std::string& node) {
    SCOPED_TRACE(u.file);
    if (u.text.empty() || u.exitCode != 0) {
      EXPECT_TRUE(dir.Read("up/" + u.file) == u.before);
    } else {
      const std::string alone = Alone(u.original, words, node);
      EXPECT_NE(alone.find("Uploaded by Jane Caller "), std::string::npos);
      const std::string merged = u.text == u.file ? dir.Read("up/" + u.file) : MemberOf(u.file, u.text);
      EXPECT_EQ(merged.size(), alone.size());
      EXPECT_TRUE(merged == alone);
      for (const Entry& m : u.others) EXPECT_TRUE(MemberOf(u.file, m.name) == m.bytes) << m.name;
    }
    std::string last;
    for (const std::string& line : LogLines()) {
      if (line.find("/" + u.file + ": ") != std::string::npos) last = line;
    }
    EXPECT_NE(last.find(" upload node " + node + " pid "), std::string::npos) << last;
    EXPECT_NE(last.find(u.logged), std::string::npos) << last;
  }
  // Nothing of the step is left: its private directory, the file it
  // writes beside the upload.
  void ExpectNothingLeft() const {
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    for (const auto& entry : fs::directory_iterator(dir / "up")) {
      EXPECT_EQ(entry.path().filename().string().rfind(".tackon-upload.", 0), std::string::npos) << entry.path();
    }
  }

  testsupport::TempDir dir;
  std::string stderr_;
  mutable int runs_ = 0;
};

const std::vector<std::string> Jane = {"--node", "2", "--name", "Jane O'Caller", "--location", "Lisbon"};

TEST_F(UploadStep, TextInsideTheArchiveGetsTheAddFileAndTheOtherMembersStay) {
  const std::string diz = "DEMO 1.0 - a fine demo\r\nfor all\r\n";
  std::string tenMegabytes;
  for (int i = 0; tenMegabytes.size() < std::size_t{10} * 1024 * 1024; ++i) {
    tenMegabytes += "line " + std::to_string(i) + " of a long description\r\n";
  }
  const struct {
    const char* trace;
    std::vector<Entry> members;
    std::vector<std::string> extra;  // words after the uploader's
    std::string text;                // the member merged
  } cases[] = {
      {"FILE_ID.DIZ",
       {{"FILE_ID.DIZ", diz}, {"DEMO.EXE", Binary(70000)}, {"README.TXT", "read me\n"}},
       {},
       "FILE_ID.DIZ"},
      {"file_id.diz in lower case, after the others",
       {{"demo.exe", Binary(5000)}, {"docs/manual.txt", "manual\n"}, {"file_id.diz", diz}},
       {},
       "file_id.diz"},
      {"a name given, in another case",
       {{"Info.Txt", diz}, {"FILE_ID.DIZ", "not this one\r\n"}},
       {"--text", "INFO.TXT"},
       "Info.Txt"},
      {"a member in a directory, by name",
       {{"pack/notes.nfo", diz}, {"pack/x.bin", Binary(999)}},
       {"--text=pack/notes.nfo"},
       "pack/notes.nfo"},
      {"a name with wildcard characters, taken as it stands",
       {{"notes1a.txt", "not this one\r\n"}, {"notes[1]*.txt", diz}, {"-x", "dash\n"}, {"back\\slash", "b\n"}},
       {"--text", "notes[1]*.txt"},
       "notes[1]*.txt"},
      {"a text of 10 MB", {{"FILE_ID.DIZ", tenMegabytes}, {"DEMO.EXE", Binary(100)}}, {}, "FILE_ID.DIZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Zip("demo.zip", c.members);
    const std::string names = Names("demo.zip");
    std::vector<std::string> words = Jane;
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const ProgramResult r = RunStep([&] {
      std::vector<std::string> args = {(dir / "up" / "demo.zip").string()};
      args.insert(args.end(), words.begin(), words.end());
      return args;
    }());
    EXPECT_EQ(r.exitCode, 0) << stderr_;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Names("demo.zip"), names);
    for (const Entry& m : c.members) {
      if (m.name == c.text) continue;
      EXPECT_EQ(MemberOf("demo.zip", m.name), m.bytes) << m.name;
    }
    std::string original;
    for (const Entry& m : c.members) {
      if (m.name == c.text) original = m.bytes;
    }
    const std::string alone = Alone(original, Jane, "2");
    ASSERT_NE(alone.find("Uploaded by Jane O'Caller "), std::string::npos);
    EXPECT_GT(alone.size(), original.size());
    const std::string merged = MemberOf("demo.zip", c.text);
    EXPECT_EQ(merged.size(), alone.size());
    EXPECT_TRUE(merged == alone);
    ExpectNothingLeft();
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find(" upload node 2 pid "), std::string::npos) << LogLines().back();
    EXPECT_NE(LogLines().back().find(": merged BBS.ADD into " + c.text), std::string::npos) << LogLines().back();
    // tackon's own summary of its run is in the same log, before it.
    const std::string log = dir.Read("upload.log");
    EXPECT_NE(log.find(" tackon node 2 pid "), std::string::npos) << log;
    EXPECT_NE(log.find(": run ended: exit 0 after "), std::string::npos) << log;
    EXPECT_LT(log.rfind(" tackon node 2 pid "), log.rfind(" upload node 2 pid "));
  }
}

TEST_F(UploadStep, TextUploadIsMergedInPlaceKeepingItsMode) {
  const std::string text = "Some notes\r\nabout nothing\r\n";
  dir.Write("up/NOTES.TXT", text);
  ASSERT_EQ(chmod((dir / "up" / "NOTES.TXT").c_str(), 0640), 0);
  const ProgramResult r = RunStep({(dir / "up" / "NOTES.TXT").string(), "--name", "Sam", "--location", "Oslo"});
  EXPECT_EQ(r.exitCode, 0) << stderr_;
  const std::string alone = Alone(text, {"--name", "Sam", "--location", "Oslo"});
  ASSERT_NE(alone.find("Uploaded by Sam "), std::string::npos);
  EXPECT_EQ(dir.Read("up/NOTES.TXT"), alone);
  EXPECT_EQ(fs::status(dir / "up" / "NOTES.TXT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ExpectNothingLeft();
  EXPECT_NE(LogLines().back().find("NOTES.TXT: merged BBS.ADD into NOTES.TXT"), std::string::npos);
}

// Uploads the step has nothing to merge into, or must refuse: the file
// byte for byte as it was, the exit status the board acts on, the reason
// on standard error and in the log.
TEST_F(UploadStep, UploadsWithoutTextOrThatAreDamagedOrHostileStayAsTheyWere) {
  const std::string diz = "DEMO\r\n";
  const struct {
    const char* trace;
    std::function<void()> make;  // makes up/x.zip
    int exitCode;
    std::string why;
  } cases[] = {
      {"no FILE_ID.DIZ",
       [&] {
         Zip("x.zip", {{"DEMO.EXE", Binary(3000)}, {"README", "hi\n"}});
       },
       0, "no FILE_ID.DIZ in the archive: nothing to merge; the upload stays as it was"},
      {"FILE_ID.DIZ deeper down only",
       [&] {
         Zip("x.zip", {{"sub/FILE_ID.DIZ", diz}, {"a", "a"}});
       },
       0, "no FILE_ID.DIZ in the archive"},
      {"an empty archive",
       [&] {
         dir.Write("up/x.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
         ASSERT_EQ(testsupport::RunShell("/usr/bin/unzip -Z1 " + Quoted((dir / "up" / "x.zip").string()) + " 2>&1").out,
                   "Empty zipfile.\n");
       },
       0, "an empty ZIP archive: nothing to merge"},
      {"not an archive and not a text",
       [&] {
         dir.Write("up/x.zip",
                   "\x7F"
                   "ELF" +
                       Binary(2000));
       },
       0, "neither a ZIP archive nor a text: nothing to merge"},
      {"cut short",
       [&] {
         Zip("x.zip", {{"FILE_ID.DIZ", diz}, {"DEMO.EXE", Binary(20000)}});
         const std::string whole = dir.Read("up/x.zip");
         dir.Write("up/x.zip", whole.substr(0, whole.size() / 2));
       },
       1, "not a readable ZIP archive (End-of-central-directory signature not found.); the upload is refused"},
      {"a member's data damaged",
       [&] {
         Zip("x.zip", {{"FILE_ID.DIZ", diz}, {"DEMO.EXE", Binary(20000)}});
         std::string bytes = dir.Read("up/x.zip");
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
         dir.Write("up/x.zip", bytes);
       },
       1, "a damaged ZIP archive (DEMO.EXE bad CRC "},
      {"encrypted members",
       [&] {
         fs::create_directories(dir / "src");
         dir.Write("src/FILE_ID.DIZ", diz);
         const testsupport::ShellResult z =
             testsupport::RunShell("cd " + Quoted((dir / "src").string()) + " && /usr/bin/zip -q -P secret " +
                                   Quoted((dir / "up" / "x.zip").string()) + " FILE_ID.DIZ 2>&1");
         ASSERT_EQ(z.status, 0) << z.out;
       },
       0, "it holds encrypted members: nothing is tested or merged"},
      {"a member named above the archive's directory",
       [&] {
         fs::create_directories(dir / "src" / "in");
         dir.Write("src/escape", "gotcha\n");
         dir.Write("src/in/FILE_ID.DIZ", diz);
         const testsupport::ShellResult z =
             testsupport::RunShell("cd " + Quoted((dir / "src" / "in").string()) + " && /usr/bin/zip -q " +
                                   Quoted((dir / "up" / "x.zip").string()) + " FILE_ID.DIZ ../escape 2>&1");
         ASSERT_EQ(z.status, 0) << z.out;
         ASSERT_NE(Names("x.zip").find("../escape"), std::string::npos);
       },
       1, "the member \"../escape\" is named outside the archive's directory"},
      {"a member with an absolute name",
       [&] {
         // zip keeps no leading slash, so the name is made one afterwards,
         // in the local and the central header alike.
         Zip("x.zip", {{"FILE_ID.DIZ", diz}, {"Xetc-passwd", "root\n"}});
         std::string bytes = dir.Read("up/x.zip");
         for (std::size_t at; (at = bytes.find("Xetc-passwd")) != std::string::npos;) bytes[at] = '/';
         dir.Write("up/x.zip", bytes);
         ASSERT_NE(Names("x.zip").find("/etc-passwd"), std::string::npos);
       },
       1, "the member \"/etc-passwd\" is named outside the archive's directory"},
      {"a member that is a link",
       [&] {
         fs::remove_all(dir / "src");
         fs::create_directories(dir / "src");
         dir.Write("src/README", "hi\n");
         fs::create_symlink("/etc/passwd", dir / "src" / "FILE_ID.DIZ");
         const testsupport::ShellResult z =
             testsupport::RunShell("cd " + Quoted((dir / "src").string()) + " && /usr/bin/zip -q -y " +
                                   Quoted((dir / "up" / "x.zip").string()) + " README FILE_ID.DIZ 2>&1");
         ASSERT_EQ(z.status, 0) << z.out;
       },
       1, "the member \"FILE_ID.DIZ\" is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    fs::remove(dir / "up" / "x.zip");
    c.make();
    const std::string before = dir.Read("up/x.zip");
    const ProgramResult r = RunStep({(dir / "up" / "x.zip").string(), "--name", "Sam"});
    EXPECT_EQ(r.exitCode, c.exitCode) << stderr_;
    EXPECT_TRUE(dir.Read("up/x.zip") == before);
    EXPECT_NE(stderr_.find(c.why), std::string::npos) << stderr_;
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find(c.why), std::string::npos) << LogLines().back();
    EXPECT_NE(LogLines().back().find(c.exitCode == 0 ? "the upload stays as it was" : "the upload is refused"),
              std::string::npos);
    ExpectNothingLeft();
  }
  // Nothing was unpacked anywhere: the escaping member's name is free.
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(dir / "tmp" / "escape"));
}

// Two uploads in one directory, processed at the same time for different
// uploaders on the same node: each archive names its own.
TEST_F(UploadStep, TwoUploadsAtOnceInOneDirectoryEachGetTheirUploader) {
  const std::string diz = std::string(200000, 'd') + "\r\n";
  Zip("one.zip", {{"FILE_ID.DIZ", diz}, {"ONE.EXE", Binary(300000)}});
  Zip("two.zip", {{"file_id.diz", diz}, {"TWO.EXE", Binary(300001)}});
  const std::vector<std::string> ann = {"--name", "Ann", "--location", "Rome"};
  const std::vector<std::string> bob = {"--name", "Bob", "--location", "Oslo"};
  std::vector<std::string> first = {(dir / "up" / "one.zip").string()};
  first.insert(first.end(), ann.begin(), ann.end());
  std::vector<std::string> second = {(dir / "up" / "two.zip").string()};
  second.insert(second.end(), bob.begin(), bob.end());
  testsupport::RunningProgram a = testsupport::StartProgram(Step(first));
  testsupport::RunningProgram b = testsupport::StartProgram(Step(second));
  EXPECT_EQ(testsupport::WaitProgram(a).exitCode, 0);
  EXPECT_EQ(testsupport::WaitProgram(b).exitCode, 0);
  EXPECT_TRUE(MemberOf("one.zip", "FILE_ID.DIZ") == Alone(diz, ann));
  EXPECT_TRUE(MemberOf("two.zip", "file_id.diz") == Alone(diz, bob));
  EXPECT_TRUE(MemberOf("one.zip", "ONE.EXE") == Binary(300000));
  EXPECT_TRUE(MemberOf("two.zip", "TWO.EXE") == Binary(300001));
  ExpectNothingLeft();
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const char* name : {"one.zip: merged BBS.ADD into FILE_ID.DIZ", "two.zip: merged BBS.ADD into file_id.diz"}) {
    EXPECT_TRUE(lines[0].find(name) != std::string::npos || lines[1].find(name) != std::string::npos) << name;
  }
}

// Links where the step would write are not followed: an upload that is a
// link is left alone, and a log that is a link is not written through.
TEST_F(UploadStep, LinksWhereTheStepWouldWriteAreNotFollowed) {
  Zip("real.zip", {{"FILE_ID.DIZ", "DEMO\r\n"}, {"A.EXE", Binary(1000)}});
  fs::rename(dir / "up" / "real.zip", dir / "real.zip");
  const std::string before = dir.Read("real.zip");
  fs::create_symlink(dir / "real.zip", dir / "up" / "x.zip");
  EXPECT_EQ(RunStep({(dir / "up" / "x.zip").string()}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "up" / "x.zip"));
  EXPECT_TRUE(dir.Read("real.zip") == before);
  EXPECT_NE(LogLines().back().find("x.zip: a link, not the upload itself; the upload stays as it was"),
            std::string::npos);

  dir.Write("elsewhere.log", "someone else's\n");
  fs::remove(dir / "upload.log");
  fs::create_symlink(dir / "elsewhere.log", dir / "upload.log");
  Zip("y.zip", {{"FILE_ID.DIZ", "DEMO\r\n"}});
  EXPECT_EQ(RunStep({(dir / "up" / "y.zip").string(), "--name", "Jane Caller"}).exitCode, 0);
  EXPECT_EQ(dir.Read("elsewhere.log"), "someone else's\n");
  EXPECT_NE(stderr_.find("upload: TACKON_LOG=" + (dir / "upload.log").string() + ": not a regular file: no log kept"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("upload: " + (dir / "up" / "y.zip").string() + ": merged BBS.ADD into FILE_ID.DIZ"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(MemberOf("y.zip", "FILE_ID.DIZ").find("Uploaded by Jane Caller"), std::string::npos);
  ExpectNothingLeft();
}

// A merge that fails after the text is out, or an upload that changes
// while it is merged: the upload as it was (or as the other writer left
// it), to the byte, and the reason said. The stand-in tackons spoil the
// text and end with the DOS error of a full disk, or merge and then find
// the upload written to by someone else.
TEST_F(UploadStep, AFailedMergeLeavesTheArchiveAsItWas) {
  fs::create_directories(dir / "bin");
  fs::copy_file(testsupport::ProgramPath("nodefile"), dir / "bin" / "nodefile");
  const std::string upload = (dir / "up" / "x.zip").string();
  const struct {
    const char* trace;
    std::string tackon;    // the stand-in's script
    std::string appended;  // what it adds to the upload itself
    std::string why;
  } cases[] = {
      {"a full disk", "printf 'half' > \"$2\"\nexit 101\n", "",
       "x.zip: tackon ended with 101 on FILE_ID.DIZ; the upload stays as it was"},
      {"the text kept", "exit 0\n", "", "x.zip: tackon did not change FILE_ID.DIZ; the upload stays as it was"},
      {"the upload written to meanwhile",
       "\"" + std::string(TACKON_BIN_DIR) + "/tackon\" \"$@\" || exit\nprintf 'more' >> " + Quoted(upload) + "\n",
       "more", "x.zip: it changed while it was merged; the upload stays as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    dir.Write("bin/tackon", "#!/bin/sh\n" + c.tackon);
    ASSERT_EQ(chmod((dir / "bin" / "tackon").c_str(), 0755), 0);
    Zip("x.zip", {{"FILE_ID.DIZ", "DEMO\r\n"}, {"A.EXE", Binary(1000)}});
    const std::string before = dir.Read("up/x.zip");
    ProgramRun run = Step({upload});
    for (auto& [name, value] : run.env) {
      if (name == "TACKON_BIN") value = (dir / "bin").string();
    }
    EXPECT_EQ(testsupport::RunProgram(run).exitCode, 0);
    EXPECT_TRUE(dir.Read("up/x.zip") == before + c.appended);
    ExpectNothingLeft();
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find(c.why), std::string::npos) << LogLines().back();
  }
}

// ---- the recipes of the sysop's manual, run as the boards run them --------

std::string ManualLine(const std::string& marker) {
  const std::string manual = testsupport::ReadFile(Source / "docs" / "sysop.md");
  const std::size_t at = manual.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = manual.rfind('\n', at) + 1;
  std::string line = manual.substr(start, manual.find('\n', at) - start);
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  return line;
}
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(UploadStep, SynchronetAndGenericRecipesRunTheStepAsWritten) {
  const std::string installed = "/usr/local/share/doc/tackon/examples/upload.sh";
  const struct {
    const char* trace;
    std::string marker;  // where the line starts in the manual
    std::string fileWord;
    std::vector<std::pair<std::string, std::string>> specifiers;
    std::vector<std::string> words;  // the uploader's words the line gives
  } cases[] = {
      {"Synchronet's testable file",
       installed + " %f",
       "%f",
       {{"%a", "Jane Caller"}, {"%#", "3"}, {"%t", "2700"}},
       {"--node", "3", "--name", "Jane Caller", "--time-left", "2700"}},
      {"an upload processor's command line",
       installed + " \"$FILE\"",
       "$FILE",
       {{"$NODE", "3"}, {"$NAME", "Jane Caller"}},
       {"--node", "3", "--name", "Jane Caller"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const std::string line = ManualLine(c.marker);
    ASSERT_FALSE(line.empty()) << "docs/sysop.md has no line with " << c.marker;
    for (const Upload& u : MakeUploads()) {
      std::string command = Replaced(line, installed, Script.string());
      command = Replaced(command, c.fileWord, (dir / "up" / u.file).string());
      for (const auto& [from, to] : c.specifiers) command = Replaced(command, from, to);
      ProgramRun run = Step({});
      run.args = {"-c", command};
      EXPECT_EQ(testsupport::RunProgram(run).exitCode, u.exitCode) << u.file << ": " << command;
      ExpectOutcome(u, c.words, "3");
      ExpectNothingLeft();
    }
  }
}

// ---- waiting on the clock -----------------------------------------------------

using UploadStepRealTime = UploadStep;

bool WaitForFile(const fs::path& path, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (fs::exists(path)) return true;
    usleep(10 * 1000);
  }
  return false;
}

// The ENiGMA½ module as the board runs it: loaded by the board's process,
// told of the upload while the file is still in the board's temporary
// directory, the file moved into its area a little later. The board's
// event bus and connection list are stood in for by the two things the
// module asks of them.
TEST_F(UploadStepRealTime, EnigmaModuleRunsTheStepOnTheStoredFile) {
  const testsupport::ShellResult node = testsupport::RunShell("command -v node");
  if (node.status != 0) GTEST_SKIP() << "no Node.js here to load the module";
  const fs::path board = dir / "board";
  fs::create_directories(board / "mods" / "tackon_upload");
  fs::create_directories(board / "core");
  fs::create_directories(board / "incoming");
  fs::create_directories(dir / "up");
  // The sysop's three lines, set for this test's directories.
  std::string module = testsupport::ReadFile(Source / "examples" / "enigma" / "tackon_upload" / "tackon_upload.js");
  module = Replaced(module, "'/usr/local/share/doc/tackon/examples/upload.sh'", "'" + Script.string() + "'");
  const std::string environment = "const Environment = { ADDFILE: '" + (dir / "BBS.ADD").string() + "', TACKON_LOG: '" +
                                  (dir / "upload.log").string() + "', TMPDIR: '" + (dir / "tmp").string() +
                                  "', TACKON_BIN: '" + TACKON_BIN_DIR + "' };";
  const std::size_t at = module.find("const Environment = ");
  ASSERT_NE(at, std::string::npos);
  module.replace(at, module.find('\n', at) - at, environment);
  testsupport::WriteFile(board / "mods" / "tackon_upload" / "tackon_upload.js", module);
  testsupport::WriteFile(board / "core" / "client_connections.js",
                         "exports.getConnectionByUserId = id => (id === 7 ? { node: 3 } : undefined);\n");
  testsupport::WriteFile(board / "board.js",
                         "const EventEmitter = require('events');\n"
                         "const fs = require('fs');\n"
                         "const events = new EventEmitter();\n"
                         "events.getSystemEvents = () => ({ UserUpload: 'user_upload' });\n"
                         "const [incoming, stored, ...names] = process.argv.slice(2);\n"
                         "require('./mods/tackon_upload/tackon_upload.js').moduleInitialize({ events }, err => {\n"
                         "  if (err) throw err;\n"
                         "  const user = { userId: 7, username: 'janec',\n"
                         "    getProperty: k => ({ real_name: 'Jane Caller', location: 'Lisbon' })[k] };\n"
                         "  const files = names.map(name => ({ filePath: incoming + '/' + name }));\n"
                         "  events.emit('user_upload', { user, files });\n"
                         "  setTimeout(() => {\n"
                         "    files.forEach((fileEntry, i) => {\n"
                         "      fileEntry.filePath = stored + '/' + names[i];\n"
                         "      fs.renameSync(incoming + '/' + names[i], fileEntry.filePath);\n"
                         "      fileEntry.fileId = i + 1;\n"
                         "    });\n"
                         "  }, 30);\n"
                         "});\n");
  // Every upload in one event, as a caller's batch of files comes; the
  // module starts the step on all of them at once.
  const std::vector<Upload> uploads = MakeUploads();
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", "mv \"$0\"/* incoming/ && exec node board.js incoming \"$0\" \"$@\"", (dir / "up").string()};
  for (const Upload& u : uploads) run.args.push_back(u.file);
  run.cwd = board;
  testsupport::RunningProgram started = testsupport::StartProgram(run);
  ProgramResult r;
  ASSERT_TRUE(testsupport::WaitProgramWithin(started, 120000, r));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const Upload& u : uploads)
    ExpectOutcome(u, {"--node", "3", "--name", "Jane Caller", "--location", "Lisbon"}, "3");
  ExpectNothingLeft();
}

// A signal in the middle of the merge: the step ends, the upload as it was
// and not refused, nothing left behind. The stand-in tackon spoils its
// text and then takes a moment, so the signal comes while it runs.
TEST_F(UploadStepRealTime, ASignalDuringTheMergeLeavesTheArchiveAsItWas) {
  fs::create_directories(dir / "bin");
  fs::copy_file(testsupport::ProgramPath("nodefile"), dir / "bin" / "nodefile");
  dir.Write("bin/tackon",
            "#!/bin/sh\nprintf 'half' > \"$2\"\n: > \"" + (dir / "merging").string() + "\"\nexec /bin/sleep 0.3\n");
  ASSERT_EQ(chmod((dir / "bin" / "tackon").c_str(), 0755), 0);
  for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signo);
    fs::remove(dir / "merging");
    Zip("x.zip", {{"FILE_ID.DIZ", "DEMO\r\n"}, {"A.EXE", Binary(1000)}});
    const std::string before = dir.Read("up/x.zip");
    ProgramRun run = Step({(dir / "up" / "x.zip").string()});
    for (auto& [name, value] : run.env) {
      if (name == "TACKON_BIN") value = (dir / "bin").string();
    }
    testsupport::RunningProgram started = testsupport::StartProgram(run);
    ASSERT_TRUE(WaitForFile(dir / "merging", 20000));
    kill(started.pid, signo);
    ProgramResult r;
    ASSERT_TRUE(testsupport::WaitProgramWithin(started, 20000, r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(dir.Read("up/x.zip") == before);
    ExpectNothingLeft();
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find("x.zip: ended by SIG"), std::string::npos) << LogLines().back();
    EXPECT_NE(LogLines().back().find("; the upload stays as it was"), std::string::npos);
  }
}

}  // namespace
