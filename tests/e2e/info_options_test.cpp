// --help, -h and --version of every program, as a sysop types them on a
// machine where nothing is set up: an empty directory, no settings in the
// environment. They answer on standard output with exit code 0 and leave
// the directory as it was; every other first word keeps its old meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The program run by a shell with nothing but PATH in its environment, in
// dir, standard input empty and standard error caught in a file elsewhere;
// standard output is read, or sent to stdoutTo when one is given.
Outcome RunBare(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::string& stdoutTo = "") {
  testsupport::TempDir errors;
  std::string command =
      "cd '" + dir.string() + "' && env -i PATH=/usr/bin:/bin '" + testsupport::ProgramPath(program).string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " </dev/null 2>'" + (errors / "stderr").string() + "'";
  if (!stdoutTo.empty()) command += " >'" + stdoutTo + "'";
  const testsupport::ShellResult shell = testsupport::RunShell(command);
  return {shell.status, shell.out, testsupport::ReadFile(errors / "stderr")};
}

bool IsEmptyDirectory(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

std::string Version(const std::string& program) { return program + " " + TACKON_VERSION + "\n"; }

struct HelpCase {
  const char* program;
  std::vector<const char*> mustSay;  // lines or words the help text holds
};

const std::vector<HelpCase> HelpCases = {
    {"tackon",
     {"  Usage: TACKON <Node> <Textfile> <Add-File> \n", "  Example: TACKON 1 PACK.TXT C:\\BBS\\ADDS\\BBS.ADD \n",
      "\nUPLOADER        TIME         AREA       NODE\n", "\n  SYSTEM ", "\n  TACKON_DRIVE_<X> ", "\n  TACKON_COM<n> ",
      "listen:[HOST:]PORT", ",utf8", ",wait=SECONDS", "\n  TACKON_DISPLAY ", "\n  TACKON_VIDEO ", "\n  TACKON_ROWS ",
      "\n  TACKON_SCREEN_DUMP "}},
    {"bulletin", {"Usage: BULLETIN <Node> <File>\n", "pause"}},
    {"nodefile", {"usage: nodefile show [--config|--door] FILE\n", "nodefile write", "Exit status"}},
    {"tackon-console", {"usage: tackon-console [--dir DIR] [--watch] [NODE]\n", "Ctrl-] d", "TACKON_CONSOLE"}},
};

TEST(InfoOptions, HelpAndVersionAnswerWithNothingSetUp) {
  for (const HelpCase& c : HelpCases) {
    SCOPED_TRACE(c.program);
    testsupport::TempDir dir;
    const Outcome help = RunBare(c.program, {"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* text : c.mustSay) EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    // A help text for a host terminal: its line ends, 80 columns.
    EXPECT_EQ(help.out.find('\r'), std::string::npos);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.back(), '\n');
    std::size_t start = 0;
    for (std::size_t end = help.out.find('\n'); end != std::string::npos; end = help.out.find('\n', start)) {
      EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
      start = end + 1;
    }

    const Outcome shortHelp = RunBare(c.program, {"-h"}, dir.path());
    EXPECT_EQ(shortHelp.exitCode, 0);
    EXPECT_EQ(shortHelp.out, help.out);

    const Outcome version = RunBare(c.program, {"--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, Version(c.program));
    EXPECT_EQ(version.err, "");

    // The option wins over the words that follow it.
    EXPECT_EQ(RunBare(c.program, {"--version", "1", "PACK.TXT", "BBS.ADD"}, dir.path()).out, Version(c.program));
    EXPECT_TRUE(IsEmptyDirectory(dir.path()));
  }
}

TEST(InfoOptions, OtherFirstWordsKeepTheirMeaning) {
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // found in standard output
    const char* err;  // found in standard error
  } cases[] = {
      {"DOS-style /? is a node word", "tackon", {"/?"}, 0, "Invalid Node Number!", ""},
      {"an option-like node word", "tackon", {"--helpme", "PACK.TXT", "BBS.ADD"}, 0, "Invalid Node Number!", ""},
      {"the option only as the first word", "tackon", {"1", "--help", "BBS.ADD"}, 0, "have enviroment SYSTEM set", ""},
      {"/? is too few words for bulletin", "bulletin", {"/?"}, 0, "Usage: BULLETIN <Node> <File>\n", ""},
      {"/? is no command of nodefile", "nodefile", {"/?"}, 2, "", "usage: nodefile show"},
      {"--help as nodefile's file name", "nodefile", {"show", "--help"}, 1, "", "cannot tell the record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const Outcome r = RunBare(c.program, c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("TACKON_COM<n>"), std::string::npos) << "took it for --help";
  }
}

// A help text that did not get out is no success: a full disk behind the
// redirection ends with 1 and says why.
TEST(InfoOptions, AnOutputThatCannotTakeTheTextFails) {
  for (const char* program : {"tackon", "bulletin", "nodefile", "tackon-console"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      testsupport::TempDir dir;
      const Outcome r = RunBare(program, {option}, dir.path(), "/dev/full");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, std::string(program) + ": cannot write to standard output: No space left on device\n");
    }
  }
}

}  // namespace
