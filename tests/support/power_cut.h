// What a power cut may leave of a real run's files. A run of a built
// program is recorded by strace (every call that changes a file or a
// directory, with its data, and every flush), the calls are replayed onto
// a model of the directories the run works in, started from what they held
// before it, and after each call the states the disk may hold are built
// under a model of what reaches the disk when:
//
//   Strict       only what a flush guaranteed: the data of a file once the
//                file is flushed (fsync, fdatasync), a name once the
//                directory that holds it is. Anything not yet guaranteed
//                may or may not be there: of each file's unflushed writes
//                and truncations some first ones, in order; of each
//                directory's unflushed name changes (creations, links,
//                renames, removals) some first ones, in order. A rename
//                between directories counts as a change of the directory it
//                goes to.
//   Ext4Ordered  ext4 in its default data=ordered mode with delayed
//                allocation, as its documentation describes it: name
//                changes are committed by the journal in the order they
//                were made (some first ones of all of them); a flush of any
//                file commits the journal, so every earlier name change with
//                it; a file's data reaches the disk in the order it was
//                written and never as stale blocks, some first writes of
//                it, all those before its own flush; a rename over an
//                existing file brings the renamed file's data written
//                before it to the disk with it (auto_da_alloc), and so does
//                a close after the file was truncated, once anything later
//                is committed.
//
// Both tear a write into pieces of 64 KiB (at file offsets that are
// multiples of it), some first ones of which may be on the disk: a cut in
// the middle of a call. Both err towards allowing more states than a disk
// would leave, so a run that keeps its promises under them keeps them on
// the disk. A file system other than the run's own (a text on another one) is
// modelled as a disk of the same kind, cut at the same instant.
//
// The states of one crash point are every combination of those choices
// when there are few; when there are many, every choice of each file and
// directory with all the others at their least and, again, at their most
// (the combinations that break an order are those).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace testsupport {

// The regular files (path to content) and directories under some roots.
struct DirectoryImage {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
};

// What the roots hold now, by absolute, normalised paths.
DirectoryImage TakeImage(const std::vector<std::filesystem::path>& roots);

enum class CutModel { Strict, Ext4Ordered };
const char* CutModelName(CutModel model);

// One state a power cut may leave.
struct CutState {
  std::size_t afterCalls = 0;  // the recorded calls made before the cut
  std::string lastCall;        // the last of them, as strace showed it
  std::string choice;          // which unguaranteed changes it holds
  std::map<std::string, const std::string*> files;
  std::set<std::string> dirs;

  // The content at path, or nullptr when the state has no file there.
  const std::string* File(const std::string& path) const;
};

// A recorded run, replayed.
class RecordedRun {
 public:
  // The strace output of a run (the options of TraceOptions), replayed onto
  // start, the image of roots before the run; cwd is the run's directory.
  // A call the replay does not understand on a file under the roots fails
  // the parse (problems() says which).
  RecordedRun(const std::string& straceOutput, const DirectoryImage& start,
              const std::vector<std::filesystem::path>& roots, const std::filesystem::path& cwd);
  ~RecordedRun();
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;

  // Calls under the roots the replay could not follow; empty when it
  // followed them all.
  const std::vector<std::string>& problems() const;
  // The recorded changes and flushes under the roots, in order.
  std::size_t CallCount() const;
  const std::string& Call(std::size_t index) const;
  // Every call replayed: what the roots hold when the run is over.
  DirectoryImage Final() const;
  // Visits every distinct state a cut may leave under model, at every
  // point of the run (before the first call to after the last); returns
  // how many there were.
  std::size_t ForEachState(CutModel model, const std::function<void(const CutState&)>& visit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// strace's options for a recording the replay reads: children followed,
// numbers raw, strings whole in hex, the calls that change files and
// directories, flush them, or move a descriptor's position.
std::vector<std::string> TraceOptions(const std::filesystem::path& output);

// A run of a built program under strace, writing its record to output;
// extra goes to strace before the program (fault injections).
ProgramResult RunTraced(const ProgramRun& run, const std::filesystem::path& output,
                        const std::vector<std::string>& extra = {});

// Whether strace can trace here (it is installed and ptrace is allowed).
bool TracingWorks(std::string& why);

// Each line of a recording that holds something after its process id,
// handed to each from that point (a call's name, or strace's "<...",
// "+++" and "---" lines), in order.
void ForEachTracedLine(const std::string& trace, const std::function<void(const std::string&)>& each);

}  // namespace testsupport
