/*
 * Replays an strace recording of a program's file calls and works out which directory contents a
 * power cut could have left behind. RunTraced makes the recording; the RecordedRun constructor
 * feeds it line by line through Impl::Line and Impl::Call, which keep a simulated picture of
 * names, contents, descriptors and working directories and append an Op for each change, flush or
 * close under the roots. ForEachState then picks, for a cut after each recorded call, which name
 * changes and how many data changes survived, and Impl::Build turns a pick into a CutState. The
 * start image has to be taken before the program runs, since the replay and the built states begin
 * from it. Calls the replay cannot follow are collected as problems.
 */
#include "tests/support/power_cut.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tests/support/temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The pieces a write is torn into: the checks ask whether a file is whole,
// which any size of piece shows, and this one keeps a 1 MB copy at 16.
constexpr std::size_t WritePiece = std::size_t{64} * 1024;

// One spelling for a path, since paths are map keys here and compared as text: "/a/./b/" becomes
// "/a/b". Lexical normalising keeps a trailing slash, so it is taken off by hand, except from "/"
// itself. Links are not resolved; the roots go through canonical first for that.
std::string Normal(const fs::path& path) {
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Expects a path from Normal: "/a/b" gives "/a", while "/a" and a name without any slash both give
// "/".
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// FNV-1a over the bytes. The cast to uint8_t matters: a plain char may be signed, and a negative
// value would flip the high bits of the hash as well.
uint64_t HashBytes(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The calls' arguments, split at the commas that are not inside a string,
// a structure or an array.
std::vector<std::string> SplitArguments(std::string_view args) {
  // With the options of TraceOptions, the text -100, "\x61", 0x241, 0666 gives four arguments,
  // quotes left on for DecodeString, while an iovec array in brackets stays one argument however
  // many commas it holds.
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (quoted) {
      current.push_back(c);
      // The character after a backslash is copied unseen, so an escaped quote does not end the
      // string and expose the commas after it.
      if (c == '\\' && i + 1 < args.size()) {
        current.push_back(args[++i]);
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '[' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '}' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(current);
      current.clear();
      // strace writes ", " between arguments; the blank goes, as Number and the comparisons with
      // "NULL" work on the bare text.
      if (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    current.push_back(c);
  }
  // An empty list gives no arguments at all, but once a comma was seen the last one is kept even
  // when empty, so the positions Call counts on hold.
  if (!current.empty() || !out.empty()) out.push_back(current);
  return out;
}

// -1 marks a character that is no hex digit, which DecodeString takes as a reason to reject the
// whole string.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string argument in strace's hex form ("\x41\x42"); nullopt when the
// argument is no string or strace cut it short ("...").
std::optional<std::string> DecodeString(std::string_view arg) {
  if (arg.size() < 2 || arg.front() != '"') return std::nullopt;
  std::size_t end = arg.rfind('"');
  // The last quote is also the first: the string was opened and not closed. An empty string, "",
  // has its last quote at 1 and decodes to an empty result, which is not the same as nullopt.
  if (end == 0) return std::nullopt;
  // The dots count only after the closing quote, where strace puts them when it cut the data; dots
  // within the quotes are data.
  if (arg.substr(end + 1).find("...") != std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < end;) {
    // The second digit may fall on the closing quote at most. That quote is no hex digit, so an
    // escape broken off there is rejected below and nothing past the string is read.
    if (arg[i] == '\\' && i + 3 < end + 1 && arg[i + 1] == 'x') {
      const int hi = HexValue(arg[i + 2]), lo = HexValue(arg[i + 3]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "\x41" gives 4 * 16 + 1 = 65, the letter A.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 4;
    } else if (arg[i] == '\\' && i + 1 < end) {
      // Outside -xx's hex a few escapes may still show.
      const char e = arg[i + 1];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e);
      i += 2;
    } else {
      out.push_back(arg[i]);
      ++i;
    }
  }
  return out;
}

// Reads a number as strace prints it: base 0 takes decimal, 0x and leading-zero octal alike. An
// offset the kernel updated, "[5 => 9]", gives 5, the value before the call, which is what a
// replay needs. Text with no number at its start ("NULL", "?") and values out of range give
// nullopt; text after the digits is ignored.
std::optional<int64_t> Number(std::string_view arg) {
  std::string s(arg);
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  const std::size_t arrow = s.find(" => ");
  if (arrow != std::string::npos) s.resize(arrow);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow only through errno and leaves it alone on success, so an old error
  // would otherwise look like one of this number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (end == s.c_str() || errno != 0) return std::nullopt;
  return v;
}

// The data of a writev's or pwritev's vector: every iov_base in order.
std::optional<std::string> DecodeVector(std::string_view arg) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t base = arg.find("iov_base=", at);
    if (base == std::string_view::npos) break;
    std::size_t start = base + 9;
    // 9 is the length of "iov_base=". Anything but a quote there, such as a bare address, means
    // the data was not printed, and the whole vector is given up rather than decoded with a hole.
    if (start >= arg.size() || arg[start] != '"') return std::nullopt;
    std::size_t end = start + 1;
    while (end < arg.size() && arg[end] != '"') end += arg[end] == '\\' ? 2 : 1;
    if (end >= arg.size()) return std::nullopt;
    std::size_t after = end + 1;
    // strace puts the dots behind the closing quote, outside the piece handed to DecodeString, so
    // the cut has to be noticed here.
    if (arg.substr(after, 3) == "...") return std::nullopt;
    auto piece = DecodeString(arg.substr(start, after - start));
    if (!piece) return std::nullopt;
    out += *piece;
    at = after;
  }
  return out;
}

// Leaves the first 120 and the last 30 characters, so the call's name and its result both survive:
// a line of 200 loses the 50 in the middle and gets " ... " in their place.
std::string Shorten(std::string line) {
  if (line.size() > 160) line.replace(120, line.size() - 150, " ... ");
  return line;
}

// A path as strace's hex shows it, readable again, in a shortened line.
std::string Readable(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // Quoted strings are decoded one at a time and the text between them is copied as it is. The
    // end is clamped to the line, so a string that is not closed shows as "..." instead of reading
    // past the line.
    if (line[i] == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      const std::string_view view = line;
      const auto decoded = DecodeString(view.substr(i, std::min(end + 1, line.size()) - i));
      if (decoded && decoded->size() <= 200) {
        // Control characters would garble a report, and a long buffer would drown it: a string
        // with either is shown by its size only, as "<70000 bytes>".
        bool printable = std::all_of(decoded->begin(), decoded->end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 32 && c != 127; });
        out += printable ? "\"" + *decoded + "\"" : "\"<" + std::to_string(decoded->size()) + " bytes>\"";
      } else {
        out += decoded ? "\"<" + std::to_string(decoded->size()) + " bytes>\"" : "\"...\"";
      }
      i = end + 1;
      continue;
    }
    out.push_back(line[i++]);
  }
  return Shorten(out);
}

// What the replay keeps of a run. Reads, seeks and duplicated descriptors are missing because they
// change no disk state; they only move the simulated descriptors. Close is here because the ext4
// model ties a write-back to it.
enum class OpKind { Write, Truncate, Create, Link, Rename, Unlink, Mkdir, Rmdir, SyncFile, SyncDir, SyncAll, Close };

// Changes to directory entries. They are chosen apart from data changes when a state is built,
// because a file's bytes and its name can reach the disk at different times.
bool IsNameOp(OpKind kind) {
  return kind == OpKind::Create || kind == OpKind::Link || kind == OpKind::Rename || kind == OpKind::Unlink ||
         kind == OpKind::Mkdir || kind == OpKind::Rmdir;
}
bool IsDataOp(OpKind kind) { return kind == OpKind::Write || kind == OpKind::Truncate; }

// One step of the run in the order the trace gave it. The inode is an index into Impl's per-file
// vectors, not a number from the file system, and stays -1 where no followed file is concerned, as
// for Mkdir, Unlink or SyncDir.
struct Op {
  OpKind kind = OpKind::Write;
  int inode = -1;
  int64_t offset = 0;  // Write: where; Truncate: the new size
  std::string bytes;
  std::string path, path2;       // the name changed (Rename: from path to path2)
  std::string dir;               // SyncDir: the directory; name ops: the directory whose change it is
  bool overExisting = false;     // Rename: it replaced a file
  bool afterTruncation = false;  // Close: the file was cut to nothing since its last close
  std::string call;
  bool endsCall = true;  // false for the pieces of a write but its last
};

// What the kernel calls an open file description: position and append mode belong here, not to the
// descriptor, so copies made by dup or fork share them through the shared_ptr. Either inode or dir
// is set, not both.
struct OpenFile {
  int inode = -1;   // a regular file under the roots
  std::string dir;  // or a directory (its path), for flushes and relative names
  int64_t pos = 0;
  bool append = false;
};

// Close-on-exec belongs to the single descriptor, so two descriptors of one OpenFile may differ in
// it.
struct Descriptor {
  std::shared_ptr<OpenFile> file;
  bool closeOnExec = false;
};

// Holds descriptors only for files and directories under the roots; any other number is simply
// absent. An empty cwd stands for a directory that could not be followed.
struct Process {
  std::string cwd;
  std::map<int64_t, Descriptor> fds;
};

}  // namespace

const char* CutModelName(CutModel model) { return model == CutModel::Strict ? "strict" : "ext4-ordered"; }

// Null when the state has no such file. The pointer leads into the content cache of the
// RecordedRun that built the state, so it must not be used after that run is gone.
const std::string* CutState::File(const std::string& path) const {
  const auto it = files.find(path);
  return it == files.end() ? nullptr : it->second;
}

// Reads the contents of every regular file under the roots, and the directories with the roots
// themselves, which the iterator does not list. The keys are canonical, normalised paths, the form
// the replay uses. A root that does not exist makes canonical throw.
DirectoryImage TakeImage(const std::vector<fs::path>& roots) {
  DirectoryImage image;
  for (const fs::path& root : roots) {
    const std::string base = Normal(fs::canonical(root));
    image.dirs.insert(base);
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      const std::string path = Normal(entry.path());
      // Asked before the other two tests, because those follow a link and would take it for the
      // file or directory it points to.
      if (entry.is_symlink()) continue;
      if (entry.is_directory()) {
        image.dirs.insert(path);
      } else if (entry.is_regular_file()) {
        image.files[path] = ReadFile(entry.path());
      }
    }
  }
  return image;
}

// The replay's state and its result. A file is an index shared by content, startContent,
// cutToNothing and inodeName, and NewInode is what keeps the four equally long. The start* members
// stay as they were before the run, for Build to begin from; names, dirs and content move along
// with the trace. After the constructor only contentCache still changes.
struct RecordedRun::Impl {
  std::vector<std::string> roots;
  std::vector<std::string> problems;
  std::vector<Op> ops;
  // The names and contents before the run, and (while parsing) as the run
  // changes them.
  std::map<std::string, int> startNames;
  std::set<std::string> startDirs;
  std::vector<std::string> startContent;  // per inode
  std::map<std::string, int> names;
  std::set<std::string> dirs;
  std::vector<std::string> content;
  // Set when a file is cut to size 0 and cleared by its next close, which takes it over as
  // Op::afterTruncation.
  std::vector<bool> cutToNothing;
  std::vector<std::string> inodeName;  // the last name each file had, for reports
  std::map<int64_t, Process> processes;
  // The first half of a call that strace broke off to show another process, by pid, until its
  // "resumed" line comes.
  std::map<int64_t, std::string> unfinished;
  int64_t firstPid = -1;
  std::string firstCwd;

  // Enumeration's caches: a file's content after its first n data changes.
  std::vector<std::vector<std::size_t>> dataOps;  // per inode, op indices
  // Keyed by inode and number of data changes, with the content's hash beside it. States hold
  // pointers to these strings, so it has to be a container whose elements stay put while others
  // are added.
  mutable std::map<std::pair<int, std::size_t>, std::pair<std::string, uint64_t>> contentCache;

  // The slash after the root is checked too, so "/tmp/ab" does not count as lying under "/tmp/a".
  // An empty path, Resolve's sign for one not followed, is under no root.
  bool Under(const std::string& path) const {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      return path == root ||
             (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    });
  }

  // A pid not met before starts in the run's own directory with no followed descriptors.
  Process& Proc(int64_t pid) {
    auto it = processes.find(pid);
    if (it != processes.end()) return it->second;
    Process& p = processes[pid];
    p.cwd = firstCwd;
    return p;
  }

  // The absolute path a call names, relative to dirfd (AT_FDCWD or a
  // directory's descriptor); empty when it is relative to something not
  // followed (a directory outside the roots).
  std::string Resolve(Process& proc, int64_t dirfd, const std::string& name) {
    // An absolute name ignores dirfd, as the kernel does. An empty name gives the base itself.
    if (!name.empty() && name.front() == '/') return Normal(name);
    std::string base;
    if (dirfd == AT_FDCWD) {
      base = proc.cwd;
    } else {
      auto it = proc.fds.find(dirfd);
      if (it == proc.fds.end() || it->second.file->dir.empty()) return {};
      base = it->second.file->dir;
    }
    if (name.empty()) return base;
    return Normal(fs::path(base) / name);
  }

  // The content is copied first and moved second; the other way round the first vector would get
  // an emptied string. Indices are not reused, so an Op's inode still means the same file after an
  // unlink.
  int NewInode(std::string initial) {
    content.push_back(initial);
    startContent.push_back(std::move(initial));
    cutToNothing.push_back(false);
    inodeName.emplace_back("an unnamed file");
    return static_cast<int>(content.size()) - 1;
  }

  void Add(Op op, const std::string& line) {
    op.call = Readable(line);
    ops.push_back(std::move(op));
  }

  void Problem(const std::string& what, const std::string& line) { problems.push_back(what + ": " + Readable(line)); }

  // Brings the simulated content up to date at once, then records the write as pieces that a cut
  // can separate. The pieces carry the same call text, and only the last has endsCall set.
  void Write(int inode, int64_t offset, const std::string& bytes, const std::string& line) {
    std::string& c = content[static_cast<std::size_t>(inode)];
    const auto end = static_cast<std::size_t>(offset) + bytes.size();
    // A write beyond the end leaves a gap that reads as zero bytes. Growing first also keeps the
    // offset inside the string, as replace throws past its end.
    if (c.size() < end) c.resize(end, '\0');
    c.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    // A write reaches the disk in pieces: some first ones of it may be
    // there after a cut, as of the writes before it.
    const std::string call = Readable(line);
    std::size_t done = 0;
    // Entered once even for no bytes, so that an empty write still counts as a call.
    while (done < bytes.size() || (done == 0 && bytes.empty())) {
      const auto at = static_cast<std::size_t>(offset) + done;
      // Pieces end at multiples of WritePiece in the file, not in the buffer: 1000 bytes at offset
      // 65000 become 536 up to 65536 and then 464.
      const std::size_t piece = std::min(bytes.size() - done, WritePiece - at % WritePiece);
      Op op;
      op.kind = OpKind::Write;
      op.inode = inode;
      op.offset = static_cast<int64_t>(at);
      op.bytes = bytes.substr(done, piece);
      done += piece;
      op.endsCall = done == bytes.size();
      op.call = call;
      ops.push_back(std::move(op));
      if (bytes.empty()) break;
    }
  }

  // Used for growing as well, where the new part is zero bytes: Open, ftruncate and a plain
  // fallocate all come here. Only a cut to 0 raises the mark that the next close picks up.
  void Truncate(int inode, int64_t size, const std::string& line) {
    content[static_cast<std::size_t>(inode)].resize(static_cast<std::size_t>(size), '\0');
    if (size == 0) cutToNothing[static_cast<std::size_t>(inode)] = true;
    Op op;
    op.kind = OpKind::Truncate;
    op.inode = inode;
    op.offset = size;
    Add(std::move(op), line);
  }

  // Applies a name change to the simulated tree and records it. Create and Link bring the inode
  // along; for a rename it is looked up here from the old name, and the other kinds keep -1.
  void NameOp(OpKind kind, const std::string& path, const std::string& path2, int inode, const std::string& line) {
    Op op;
    op.kind = kind;
    op.path = path;
    op.path2 = path2;
    op.inode = inode;
    // A rename between two directories is booked whole on the target's directory, so a state shows
    // either both halves of it or neither.
    op.dir = ParentOf(kind == OpKind::Rename ? path2 : path);
    if (kind == OpKind::Create || kind == OpKind::Link) {
      names[path] = inode;
      inodeName[static_cast<std::size_t>(inode)] = path;
    }
    if (kind == OpKind::Unlink) names.erase(path);
    if (kind == OpKind::Mkdir) dirs.insert(path);
    if (kind == OpKind::Rmdir) dirs.erase(path);
    if (kind == OpKind::Rename) {
      // Has to be asked before the old name's entry is put over path2, after which the name would
      // exist in any case.
      op.overExisting = names.count(path2) != 0;
      if (names.count(path) != 0) {
        op.inode = names[path];
        names[path2] = names[path];
        names.erase(path);
        inodeName[static_cast<std::size_t>(op.inode)] = path + " (then " + path2 + ")";
      } else if (dirs.count(path) != 0) {
        // names holds files by their full paths, so a moved directory would need each path below
        // it rewritten; it is reported instead.
        Problem("a directory renamed", line);
      }
    }
    Add(std::move(op), line);
  }

  // Null for a descriptor that is not followed, such as standard output or a file outside the
  // roots; most callers then leave the call alone.
  std::shared_ptr<OpenFile> FileOf(Process& proc, int64_t fd) {
    auto it = proc.fds.find(fd);
    return it == proc.fds.end() ? nullptr : it->second.file;
  }

  // Called with a successful open's result, the new descriptor's number. Which case applies is
  // decided from the simulated tree as it stands at this point of the trace, so lines have to be
  // replayed in order.
  void Open(Process& proc, int64_t dirfd, const std::string& name, int64_t flags, int64_t result,
            const std::string& line) {
    const std::string path = Resolve(proc, dirfd, name);
    if (path.empty() || !Under(path)) return;
    auto file = std::make_shared<OpenFile>();
    // O_TMPFILE includes the bit of O_DIRECTORY, so all its bits are compared; a plain test for
    // non-zero would take any directory open for one. It comes before the directory test because
    // the path given with it names a directory. The file has no name until a link gives it one.
    const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    const int access = static_cast<int>(flags & O_ACCMODE);
    if (tmpfile) {
      file->inode = NewInode("");
    } else if (dirs.count(path) != 0) {
      file->dir = path;
    } else if (names.count(path) != 0) {
      file->inode = names[path];
      if ((flags & O_TRUNC) != 0 && access != O_RDONLY) Truncate(file->inode, 0, line);
    } else if ((flags & O_CREAT) != 0) {
      file->inode = NewInode("");
      startContent.back().clear();
      NameOp(OpKind::Create, path, {}, file->inode, line);
    } else {
      // A file the run did not make and the image does not hold: a
      // device, a socket or a link under the roots, nothing to follow.
      return;
    }
    file->append = (flags & O_APPEND) != 0;
    proc.fds[result] = {file, (flags & O_CLOEXEC) != 0};
  }

  // Replays one finished call by its name. The arguments are still text; num gives -1 and str an
  // empty string for what is missing or unreadable, and a descriptor of -1 is found in no table.
  // Names not listed fall through without effect.
  void Call(int64_t pid, const std::string& line, const std::string& name, const std::vector<std::string>& args,
            int64_t result) {
    Process& proc = Proc(pid);
    auto arg = [&](std::size_t i) -> std::string { return i < args.size() ? args[i] : std::string(); };
    auto num = [&](std::size_t i) -> int64_t { return Number(arg(i)).value_or(-1); };
    auto str = [&](std::size_t i) -> std::string { return DecodeString(arg(i)).value_or(std::string()); };
    if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
      // The child gets its own copy of the descriptor table and directory, but the copied entries
      // point to the same OpenFiles, so a write by either moves the position for both, as after a
      // fork.
      if (result > 0) processes[result] = proc;
      return;
    }
    if (result < 0) return;  // a call that failed changed nothing
    if (name == "execve") {
      // Descriptors without the close-on-exec mark live on in the new program with their
      // positions, which is how output redirected to a file is followed into it.
      for (auto it = proc.fds.begin(); it != proc.fds.end();) it = it->second.closeOnExec ? proc.fds.erase(it) : ++it;
      return;
    }
    if (name == "chdir") {
      proc.cwd = Resolve(proc, AT_FDCWD, str(0));
      return;
    }
    if (name == "fchdir") {
      auto file = FileOf(proc, num(0));
      if (file && !file->dir.empty()) proc.cwd = file->dir;
      else Problem("a change of directory to one not followed", line);
      return;
    }
    if (name == "open") return Open(proc, AT_FDCWD, str(0), num(1), result, line);
    if (name == "creat") return Open(proc, AT_FDCWD, str(0), O_CREAT | O_WRONLY | O_TRUNC, result, line);
    if (name == "openat") return Open(proc, num(0), str(1), num(2), result, line);
    if (name == "close") {
      auto it = proc.fds.find(num(0));
      if (it == proc.fds.end()) return;
      // Read before the erase, which may destroy the OpenFile when this was its last descriptor.
      const int inode = it->second.file->inode;
      proc.fds.erase(it);
      if (inode >= 0) {
        Op op;
        op.kind = OpKind::Close;
        op.inode = inode;
        op.afterTruncation = cutToNothing[static_cast<std::size_t>(inode)];
        cutToNothing[static_cast<std::size_t>(inode)] = false;
        Add(std::move(op), line);
      }
      return;
    }
    if (name == "dup" || name == "dup2" || name == "dup3" ||
        (name == "fcntl" && (num(1) == F_DUPFD || num(1) == F_DUPFD_CLOEXEC))) {
      auto it = proc.fds.find(num(0));
      if (it == proc.fds.end()) {
        // A dup2 onto a number in use closes what was there. When the source is not followed, the
        // number now means something not followed either, and later writes to it must not land in
        // the old file.
        proc.fds.erase(result);
        return;
      }
      Descriptor copy = it->second;
      // A duplicate does not inherit close-on-exec; it has the mark only if dup3 or
      // F_DUPFD_CLOEXEC asked for it.
      copy.closeOnExec = name == "fcntl" ? num(1) == F_DUPFD_CLOEXEC : name == "dup3" && (num(2) & O_CLOEXEC) != 0;
      proc.fds[result] = copy;
      return;
    }
    if (name == "fcntl") {
      auto file = FileOf(proc, num(0));
      // F_SETFL acts on the shared OpenFile and so on all its duplicates, F_SETFD below on this
      // one descriptor.
      if (file && num(1) == F_SETFL) file->append = (num(2) & O_APPEND) != 0;
      if (num(1) == F_SETFD) {
        auto it = proc.fds.find(num(0));
        if (it != proc.fds.end()) it->second.closeOnExec = (num(2) & FD_CLOEXEC) != 0;
      }
      return;
    }
    if (name == "read" || name == "readv") {
      // The bytes do not matter, but the position does: a later write through the same descriptor
      // starts where the read stopped.
      if (auto file = FileOf(proc, num(0))) file->pos += result;
      return;
    }
    if (name == "lseek") {
      if (auto file = FileOf(proc, num(0))) file->pos = result;
      return;
    }
    if (name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev" || name == "pwritev2") {
      auto file = FileOf(proc, num(0));
      if (!file) return;
      if (file->inode < 0) return Problem("a write to a directory", line);
      const bool vector = name != "write" && name != "pwrite64";
      const auto data = vector ? DecodeVector(arg(1)) : DecodeString(arg(1));
      // strace prints the buffer the program offered, while the result says how much was taken.
      // More data than the result is a short write, trimmed below; less means that the trace lacks
      // bytes, and the content would be wrong from here on.
      if (!data || static_cast<int64_t>(data->size()) < result) return Problem("a write whose data strace cut", line);
      // The names beginning with p carry their offset as the fourth argument and leave the
      // descriptor's position alone.
      const bool positioned = name[0] == 'p';
      int64_t at = positioned ? num(3) : file->pos;
      // Append mode writes at the end as it is at that moment, wherever the position stood.
      if (!positioned && file->append) at = static_cast<int64_t>(content[static_cast<std::size_t>(file->inode)].size());
      Write(file->inode, at, data->substr(0, static_cast<std::size_t>(result)), line);
      if (!positioned) file->pos = at + result;
      return;
    }
    if (name == "ftruncate" || name == "truncate") {
      int inode = -1;
      if (name == "ftruncate") {
        auto file = FileOf(proc, num(0));
        if (file) inode = file->inode;
      } else {
        const std::string path = Resolve(proc, AT_FDCWD, str(0));
        if (Under(path) && names.count(path) != 0) inode = names[path];
      }
      if (inode >= 0) Truncate(inode, num(1), line);
      return;
    }
    if (name == "fallocate") {
      auto file = FileOf(proc, num(0));
      if (!file || file->inode < 0) return;
      const std::size_t size = content[static_cast<std::size_t>(file->inode)].size();
      if (num(1) != 0) return Problem("a fallocate that is not a plain allocation", line);
      const int64_t end = num(2) + num(3);
      // A plain allocation past the end makes the file longer with zero bytes, which is what a
      // growing Truncate records; one within the size changes nothing that can be read.
      if (end > static_cast<int64_t>(size)) Truncate(file->inode, end, line);
      return;
    }
    // These calls copy inside the kernel, so the trace shows no data and the bytes come from the
    // source's simulated content. That is why the source has to be a followed file whenever the
    // target is one.
    if (name == "copy_file_range" || name == "sendfile") {
      const bool copy = name == "copy_file_range";
      auto in = FileOf(proc, num(copy ? 0 : 1));
      auto out = FileOf(proc, num(copy ? 2 : 0));
      const std::string inOffset = copy ? arg(1) : arg(2);
      const std::string outOffset = copy ? arg(3) : "NULL";
      // The target does not matter here, but a source read without an offset of its own still
      // moves on.
      if (!out || out->inode < 0) {
        if (in && inOffset == "NULL") in->pos += result;
        return;
      }
      if (!in || in->inode < 0) return Problem("a copy into a file from one not followed", line);
      const int64_t from = inOffset == "NULL" ? in->pos : Number(inOffset).value_or(-1);
      const int64_t to = outOffset == "NULL" ? out->pos : Number(outOffset).value_or(-1);
      if (from < 0 || to < 0) return Problem("a copy at an offset not understood", line);
      const std::string& source = content[static_cast<std::size_t>(in->inode)];
      if (from + result > static_cast<int64_t>(source.size())) return Problem("a copy past the source's end", line);
      // The substr is a copy made before Write runs, so copying within one file does not read
      // bytes that the same copy has already changed.
      Write(out->inode, out->append ? static_cast<int64_t>(content[static_cast<std::size_t>(out->inode)].size()) : to,
            source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(result)), line);
      if (inOffset == "NULL") in->pos += result;
      if (outOffset == "NULL") out->pos = to + result;
      return;
    }
    if (name == "rename" || name == "renameat" || name == "renameat2") {
      const bool at = name != "rename";
      const std::string from = Resolve(proc, at ? num(0) : AT_FDCWD, str(at ? 1 : 0));
      const std::string to = Resolve(proc, at ? num(2) : AT_FDCWD, str(at ? 3 : 1));
      // An exchange changes two names in one step, which a single Rename op with one source and
      // one target cannot express.
      if (name == "renameat2" && (num(4) & 2) != 0) return Problem("a rename that exchanges", line);
      // Both ends outside are ignored without a word, and both inside make an Op. With one end
      // inside, a file would appear or vanish with contents that are not known here.
      if (Under(from) != Under(to)) return Problem("a rename into or out of the roots", line);
      if (Under(from)) NameOp(OpKind::Rename, from, to, -1, line);
      return;
    }
    if (name == "link" || name == "linkat") {
      const bool at = name == "linkat";
      const std::string source = str(at ? 1 : 0);
      const std::string target = Resolve(proc, at ? num(2) : AT_FDCWD, str(at ? 3 : 1));
      if (!Under(target)) return;
      int inode = -1;
      // A file opened with O_TMPFILE has no name to link from, so programs reach it by its
      // descriptor: through /proc/self/fd/<n>, whose prefix is 14 characters long, or with an
      // empty source name and the descriptor as dirfd.
      if (source.rfind("/proc/self/fd/", 0) == 0) {
        auto file = FileOf(proc, Number(source.substr(14)).value_or(-1));
        if (file) inode = file->inode;
      } else if (at && source.empty()) {
        auto file = FileOf(proc, num(0));
        if (file) inode = file->inode;
      } else {
        const std::string from = Resolve(proc, at ? num(0) : AT_FDCWD, source);
        if (names.count(from) != 0) inode = names[from];
      }
      if (inode < 0) return Problem("a link to a file not followed", line);
      NameOp(OpKind::Link, target, {}, inode, line);
      return;
    }
    if (name == "symlink" || name == "symlinkat") {
      const std::string target =
          Resolve(proc, name == "symlinkat" ? num(1) : AT_FDCWD, str(name == "symlinkat" ? 2 : 1));
      // TakeImage leaves links out and the simulated tree has no place for them, so one made by
      // the run can only be reported.
      if (Under(target)) Problem("a symbolic link made", line);
      return;
    }
    if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
      const bool at = name == "unlinkat";
      const std::string path = Resolve(proc, at ? num(0) : AT_FDCWD, str(at ? 1 : 0));
      if (!Under(path)) return;
      const bool dir = name == "rmdir" || (at && (num(2) & AT_REMOVEDIR) != 0);
      if (dir) {
        NameOp(OpKind::Rmdir, path, {}, -1, line);
      } else if (names.count(path) != 0) {
        NameOp(OpKind::Unlink, path, {}, -1, line);
      }
      return;
    }
    if (name == "mkdir" || name == "mkdirat") {
      const bool at = name == "mkdirat";
      const std::string path = Resolve(proc, at ? num(0) : AT_FDCWD, str(at ? 1 : 0));
      if (Under(path)) NameOp(OpKind::Mkdir, path, {}, -1, line);
      return;
    }
    if (name == "fsync" || name == "fdatasync") {
      auto file = FileOf(proc, num(0));
      if (!file) return;
      Op op;
      // Flushing a file secures its data and flushing a directory its names, so the two become
      // different ops. fdatasync is treated just like fsync.
      op.kind = file->inode >= 0 ? OpKind::SyncFile : OpKind::SyncDir;
      op.inode = file->inode;
      op.dir = file->dir;
      Add(std::move(op), line);
      return;
    }
    // Stands for a flush of everything under the roots: ForEachState lets it raise the lower limit
    // of all files and all directories.
    if (name == "sync" || name == "syncfs") {
      Op op;
      op.kind = OpKind::SyncAll;
      Add(std::move(op), line);
      return;
    }
    // sync_file_range starts a write-back and guarantees nothing; the
    // rest are followed only for where they leave a descriptor.
  }

  // Takes one line of the trace apart: pid, call name, arguments, result. Lines without a leading
  // pid are passed over.
  void Line(const std::string& raw) {
    std::size_t at = 0;
    while (at < raw.size() && raw[at] >= '0' && raw[at] <= '9') ++at;
    if (at == 0) return;
    const int64_t pid = std::strtoll(raw.substr(0, at).c_str(), nullptr, 10);
    if (firstPid < 0) firstPid = pid;
    while (at < raw.size() && raw[at] == ' ') ++at;
    std::string line = raw.substr(at);
    static const std::string Unfinished = " <unfinished ...>";
    if (line.size() >= Unfinished.size() &&
        line.compare(line.size() - Unfinished.size(), Unfinished.size(), Unfinished) == 0) {
      unfinished[pid] = line.substr(0, line.size() - Unfinished.size());
      return;
    }
    if (line.rfind("<... ", 0) == 0) {
      const std::size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos) return;
      // The halves join to a normal line: write(3, "\x41", 1 and then <... write resumed>) = 1
      // give write(3, "\x41", 1) = 1; 9 is the length of " resumed>". The call takes effect here,
      // at its end, so ops stand in the order in which calls finished.
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    // Notes of strace about a process's end or a signal, not calls.
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) return;
    const std::size_t open = line.find('(');
    if (open == std::string::npos) return;
    const std::string name = line.substr(0, open);
    // The closing parenthesis of the arguments: the last ") = " outside
    // a string.
    std::size_t close = std::string::npos;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = open; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') quoted = true;
      else if (c == '(' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == ']' || c == '}') {
        // The scan begins on the opening parenthesis, which makes the depth 1, so the one that
        // brings it back to 0 closes the arguments. Those inside structures or strings do not.
        if (--depth == 0 && c == ')') {
          close = i;
          break;
        }
      }
    }
    if (close == std::string::npos) return Problem("a line not understood", line);
    const std::size_t equals = line.find(" = ", close);
    if (equals == std::string::npos) return;  // a call that never returned (the process ended in it)
    const std::string_view view = line;
    // Only the first word after the equals sign: "-1 ENOENT (No such file or directory)" gives -1,
    // which Call then treats as a failure. A "?" gives no number and the line is dropped.
    const auto result = Number(view.substr(equals + 3, line.find(' ', equals + 3) - equals - 3));
    if (!result) return;
    Call(pid, line, name, SplitArguments(view.substr(open + 1, close - open - 1)), *result);
  }

  // The state after the first k calls, holding the name changes for which
  // named(op index) says so and, of each file, its first data[inode] data
  // changes.
  CutState Build(std::size_t k, const std::function<bool(std::size_t)>& named, const std::vector<std::size_t>& data,
                 uint64_t& hash) const {
    // Starts from the names before the run and replays just the chosen name changes among the
    // first k ops. Names and data meet only at the end, where each surviving name gets its file's
    // content at the chosen count, so a file can show up empty or half written. The data vector
    // needs an entry for every inode.
    std::map<std::string, int> n = startNames;
    CutState state;
    state.dirs = startDirs;
    for (std::size_t i = 0; i < k; ++i) {
      const Op& op = ops[i];
      if (!IsNameOp(op.kind) || !named(i)) continue;
      switch (op.kind) {
        case OpKind::Create:
        case OpKind::Link: n[op.path] = op.inode; break;
        case OpKind::Unlink: n.erase(op.path); break;
        case OpKind::Mkdir: state.dirs.insert(op.path); break;
        case OpKind::Rmdir: state.dirs.erase(op.path); break;
        case OpKind::Rename:
          // The old name may be missing because the creation that made it was not chosen; the
          // rename then has nothing to move and leaves the target as it was.
          if (n.count(op.path) != 0) {
            n[op.path2] = n[op.path];
            n.erase(op.path);
          }
          break;
        default: break;
      }
    }
    // The hash covers paths, contents and directories but not the cut or the choice, so two cuts
    // that leave the same tree get the same value and ForEachState visits it once. The containers
    // are sorted, which fixes the order of mixing.
    hash = 1469598103934665603ULL;
    for (const auto& [path, inode] : n) {
      const auto& entry = Content(inode, data[static_cast<std::size_t>(inode)]);
      state.files[path] = &entry.first;
      hash = (hash ^ HashBytes(path)) * 1099511628211ULL;
      hash = (hash ^ entry.second) * 1099511628211ULL;
    }
    for (const std::string& dir : state.dirs) hash = (hash ^ HashBytes(dir)) * 7ULL;
    state.afterCalls = static_cast<std::size_t>(std::count_if(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(k),
                                                              [](const Op& op) { return op.endsCall; }));
    state.lastCall = k == 0 ? "(before the run)" : ops[k - 1].call;
    return state;
  }

  // Built by recursion from the content one change earlier, each step cached: asking for 5 changes
  // after 4 applies one op only. A count of 0 is the content before the run. The returned
  // reference stays valid for as long as the Impl lives.
  const std::pair<std::string, uint64_t>& Content(int inode, std::size_t count) const {
    const auto key = std::make_pair(inode, count);
    auto it = contentCache.find(key);
    if (it != contentCache.end()) return it->second;
    std::string c;
    if (count == 0) {
      c = startContent[static_cast<std::size_t>(inode)];
    } else {
      c = Content(inode, count - 1).first;
      const Op& op = ops[dataOps[static_cast<std::size_t>(inode)][count - 1]];
      if (op.kind == OpKind::Truncate) {
        c.resize(static_cast<std::size_t>(op.offset), '\0');
      } else {
        const auto end = static_cast<std::size_t>(op.offset) + op.bytes.size();
        if (c.size() < end) c.resize(end, '\0');
        c.replace(static_cast<std::size_t>(op.offset), op.bytes.size(), op.bytes);
      }
    }
    // Taken before the string is moved into the cache.
    const uint64_t hash = HashBytes(c);
    return contentCache.emplace(key, std::make_pair(std::move(c), hash)).first->second;
  }

  // How many of an inode's data changes come before op index limit.
  std::size_t DataBefore(int inode, std::size_t limit) const {
    // The list holds op indices in rising order, so the lower bound is the count of those below
    // the limit: for 2, 5 and 9 and a limit of 5 it is 1, as op 5 itself does not come before it.
    const auto& list = dataOps[static_cast<std::size_t>(inode)];
    return static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), limit) - list.begin());
  }
};

namespace {

// The combinations of the choices to build: all of them when there are
// few, else each choice alone with the others at their least and at their
// most.
std::vector<std::vector<std::size_t>> Combinations(const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  // Both ends of a range belong to it: 0 to 2 with 1 to 2 makes 3 * 2 = 6 picks. Leaving the loop
  // at the first product above the limit also keeps the multiplication from overflowing.
  constexpr std::size_t AllUpTo = 512;
  std::size_t product = 1;
  for (const auto& [lo, hi] : ranges) {
    product *= hi - lo + 1;
    if (product > AllUpTo) break;
  }
  std::vector<std::vector<std::size_t>> out;
  if (product <= AllUpTo) {
    std::vector<std::size_t> pick;
    for (const auto& r : ranges) pick.push_back(r.first);
    // Counts like an odometer with the first range turning fastest; it ends when every range has
    // wrapped back to its start. With no ranges at all it still gives one empty pick, so a cut
    // that leaves nothing to choose yields its one state.
    for (;;) {
      out.push_back(pick);
      std::size_t d = 0;
      for (; d < ranges.size(); ++d) {
        if (pick[d] < ranges[d].second) {
          ++pick[d];
          break;
        }
        pick[d] = ranges[d].first;
      }
      if (d == ranges.size()) break;
    }
    return out;
  }
  // Ten ranges of two values would make 1024 picks; here they make 2 * 10 * 2 = 40. Some of these
  // are equal, which does no harm as ForEachState drops repeated states by their hash.
  for (const bool most : {false, true}) {
    std::vector<std::size_t> base;
    for (const auto& r : ranges) base.push_back(most ? r.second : r.first);
    for (std::size_t d = 0; d < ranges.size(); ++d) {
      for (std::size_t v = ranges[d].first; v <= ranges[d].second; ++v) {
        std::vector<std::size_t> pick = base;
        pick[d] = v;
        out.push_back(pick);
      }
    }
  }
  return out;
}

}  // namespace

// Numbers the files of the start image first, so that the trace can refer to them, then replays
// the trace line by line. The roots and the directory must exist, or canonical throws. They are
// made canonical because the image's keys are, and a root reached through a link would match none
// of them.
RecordedRun::RecordedRun(const std::string& straceOutput, const DirectoryImage& start,
                         const std::vector<fs::path>& roots, const fs::path& cwd)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  for (const fs::path& root : roots) m.roots.push_back(Normal(fs::canonical(root)));
  m.firstCwd = Normal(fs::canonical(cwd));
  for (const auto& [path, bytes] : start.files) {
    const int inode = m.NewInode(bytes);
    m.startNames[path] = inode;
    m.inodeName.back() = path;
  }
  m.startDirs = start.dirs;
  m.names = m.startNames;
  m.dirs = m.startDirs;
  std::size_t at = 0;
  while (at < straceOutput.size()) {
    std::size_t end = straceOutput.find('\n', at);
    if (end == std::string::npos) end = straceOutput.size();
    m.Line(straceOutput.substr(at, end - at));
    at = end + 1;
  }
  // Sorted out only after the whole trace, when the number of files is final. Pushing in op order
  // keeps each list rising, which the binary search in DataBefore relies on.
  m.dataOps.assign(m.content.size(), {});
  for (std::size_t i = 0; i < m.ops.size(); ++i) {
    if (IsDataOp(m.ops[i].kind)) m.dataOps[static_cast<std::size_t>(m.ops[i].inode)].push_back(i);
  }
}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
RecordedRun::~RecordedRun() = default;

// Calls the replay met but could not fully follow. With an entry here, the built states may differ
// from what the run really did.
const std::vector<std::string>& RecordedRun::problems() const { return impl_->problems; }
// A write torn into several pieces counts once, by its last piece, and flushes and closes count
// too. CutState::afterCalls is counted the same way.
std::size_t RecordedRun::CallCount() const {
  return static_cast<std::size_t>(
      std::count_if(impl_->ops.begin(), impl_->ops.end(), [](const Op& op) { return op.endsCall; }));
}
const std::string& RecordedRun::Call(std::size_t index) const {
  for (const Op& op : impl_->ops) {
    // The index goes down only at ops that end a call, since the && stops before the decrement
    // otherwise. Counting is from 0: a state from ForEachState with afterCalls of 3 has Call(2) as
    // its lastCall. Past the end it throws.
    if (op.endsCall && index-- == 0) return op.call;
  }
  throw std::out_of_range("no such call");
}

// The tree with nothing lost: all name changes and all data changes. Comparing it with an image
// taken after the run shows whether the replay understood the trace. The contents are copied, so
// the image may outlive the run.
DirectoryImage RecordedRun::Final() const {
  const Impl& m = *impl_;
  std::vector<std::size_t> all;
  for (const auto& list : m.dataOps) all.push_back(list.size());
  uint64_t hash = 0;
  const CutState state = m.Build(
      m.ops.size(), [](std::size_t) { return true; }, all, hash);
  DirectoryImage image;
  for (const auto& [path, bytes] : state.files) image.files[path] = *bytes;
  image.dirs = state.dirs;
  return image;
}

// Visits each distinct state once and returns how many there were. The hashes seen are kept across
// all cuts, so a tree that several cuts can leave is reported with the first cut and choice that
// gave it, and a later cut may bring no visit at all. Under Strict every file and every directory
// loses changes on its own; the other model commits name changes in one common order.
std::size_t RecordedRun::ForEachState(CutModel model, const std::function<void(const CutState&)>& visit) const {
  const Impl& m = *impl_;
  std::unordered_set<uint64_t> seen;
  const std::size_t inodes = m.content.size();
  for (std::size_t k = 0; k <= m.ops.size(); ++k) {
    // A cut within a call is a cut after it with only some of its pieces.
    if (k > 0 && !m.ops[k - 1].endsCall) continue;
    // The last flush of each file, of each directory, and of anything,
    // before the cut.
    std::vector<std::size_t> fileFlushed(inodes, 0);
    std::map<std::string, std::size_t> dirFlushed;
    std::size_t anyFlushed = 0, allFlushed = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const Op& op = m.ops[i];
      // Stored as index plus one, so that 0 can mean not flushed yet and the value serves directly
      // as the limit for DataBefore.
      if (op.kind == OpKind::SyncFile) fileFlushed[static_cast<std::size_t>(op.inode)] = i + 1;
      if (op.kind == OpKind::SyncDir) dirFlushed[op.dir] = i + 1;
      if (op.kind == OpKind::SyncFile || op.kind == OpKind::SyncDir || op.kind == OpKind::SyncAll) anyFlushed = i + 1;
      if (op.kind == OpKind::SyncAll) allFlushed = i + 1;
    }
    // For each file the least and the most data changes that may be on disk. With writes at ops 2,
    // 3 and 6, an fsync at op 4 and a cut at k = 8, the flush makes the least 2 and the most is 3.
    std::vector<std::size_t> dataLo(inodes), dataHi(inodes);
    for (std::size_t i = 0; i < inodes; ++i) {
      dataHi[i] = m.DataBefore(static_cast<int>(i), k);
      dataLo[i] = m.DataBefore(static_cast<int>(i), std::max(fileFlushed[i], allFlushed));
    }
    std::vector<std::size_t> nameOps;
    for (std::size_t i = 0; i < k; ++i) {
      if (IsNameOp(m.ops[i].kind)) nameOps.push_back(i);
    }

    auto emit = [&](const std::function<bool(std::size_t)>& named, const std::vector<std::size_t>& data,
                    const std::string& choice) {
      uint64_t hash = 0;
      CutState state = m.Build(k, named, data, hash);
      // Tested before the visitor is called, so a repeated tree costs a Build but no check.
      if (!seen.insert(hash).second) return;
      state.choice = choice;
      if (!state.choice.empty() && state.choice.back() == ';') state.choice.pop_back();
      visit(state);
    };
    auto describe = [&](const std::vector<std::size_t>& data) {
      std::string out;
      for (std::size_t i = 0; i < inodes; ++i) {
        // A file with no choice open and nothing missing is left out of the text; the others
        // appear as "1/3 data changes of" and the file's name.
        if (dataLo[i] == dataHi[i] && data[i] == dataHi[i]) continue;
        out += " " + std::to_string(data[i]) + "/" + std::to_string(dataHi[i]) + " data changes of " + m.inodeName[i] +
               ";";
      }
      return out;
    };

    if (model == CutModel::Strict) {
      // Each directory's name changes, some first ones of them.
      std::map<std::string, std::vector<std::size_t>> byDir;
      for (const std::size_t i : nameOps) byDir[m.ops[i].dir].push_back(i);
      std::vector<std::string> dirNames;
      std::vector<std::pair<std::size_t, std::size_t>> ranges;
      for (const auto& [dir, list] : byDir) {
        // Only a flush of this very directory or of everything counts here; flushing a file in it
        // does not secure its name under Strict. With name changes at ops 1, 4 and 7 and a flush
        // at op 5, the first two are certain and the range is 2 to 3.
        const std::size_t flushed = std::max(dirFlushed.count(dir) ? dirFlushed[dir] : 0, allFlushed);
        const auto lo = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), flushed) - list.begin());
        dirNames.push_back(dir);
        ranges.emplace_back(lo, list.size());
      }
      std::vector<int> fileDims;
      for (std::size_t i = 0; i < inodes; ++i) {
        // A file with a single possible count gets no range, which keeps the product in
        // Combinations small; it takes its count from dataHi below.
        if (dataLo[i] < dataHi[i]) {
          fileDims.push_back(static_cast<int>(i));
          ranges.emplace_back(dataLo[i], dataHi[i]);
        }
      }
      for (const auto& pick : Combinations(ranges)) {
        std::map<std::string, std::size_t> dirCount;
        std::string choice;
        // A pick lists the directories first, in the order of dirNames, and then the files in the
        // order of fileDims.
        for (std::size_t d = 0; d < dirNames.size(); ++d) {
          dirCount[dirNames[d]] = pick[d];
          if (pick[d] != byDir[dirNames[d]].size()) {
            choice += " " + std::to_string(pick[d]) + "/" + std::to_string(byDir[dirNames[d]].size()) +
                      " name changes in " + dirNames[d] + ";";
          }
        }
        std::vector<std::size_t> data = dataHi;
        for (std::size_t f = 0; f < fileDims.size(); ++f)
          data[static_cast<std::size_t>(fileDims[f])] = pick[dirNames.size() + f];
        // A name change is held when its place in its own directory's list is below the count
        // picked for that directory, so what survives is the beginning of the list, without gaps.
        auto named = [&](std::size_t i) {
          const auto& list = byDir[m.ops[i].dir];
          const auto pos = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), i) - list.begin());
          return pos < dirCount[m.ops[i].dir];
        };
        emit(named, data, choice + describe(data));
      }
    } else {
      // The journal's commits: some first name changes of all, at least
      // those before the last flush of anything.
      const auto lo =
          static_cast<std::size_t>(std::lower_bound(nameOps.begin(), nameOps.end(), anyFlushed) - nameOps.begin());
      // Each round takes one more name change as committed, whichever directory it is in. A flush
      // of any file or directory raises the start, because it commits the journal and with it
      // every name change before it.
      for (std::size_t committed = lo; committed <= nameOps.size(); ++committed) {
        // The op index just behind the last committed name change, or 0 for none, so that "i <
        // lastCommitted" selects exactly the committed ones.
        const std::size_t lastCommitted = committed == 0 ? 0 : nameOps[committed - 1] + 1;
        std::vector<std::size_t> least = dataLo;
        // A rename over a file brings the renamed file's earlier data with
        // it; a close after a truncation does once anything later commits.
        for (std::size_t i = 0; i < k; ++i) {
          const Op& op = m.ops[i];
          // With the new file written at ops 3 and 4 and renamed over the old one at op 5, any
          // state that shows the rename has both writes. The max keeps a higher limit that a flush
          // already set.
          if (op.kind == OpKind::Rename && op.overExisting && i < lastCommitted && op.inode >= 0) {
            auto& l = least[static_cast<std::size_t>(op.inode)];
            l = std::max(l, m.DataBefore(op.inode, i));
          }
          // Both comparisons ask for something strictly after this close: a committed name change
          // or a flush at a later op. Until then the file may still be found cut short.
          if (op.kind == OpKind::Close && op.afterTruncation && (lastCommitted > i + 1 || anyFlushed > i + 1)) {
            auto& l = least[static_cast<std::size_t>(op.inode)];
            l = std::max(l, m.DataBefore(op.inode, i));
          }
        }
        std::vector<int> fileDims;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t i = 0; i < inodes; ++i) {
          if (least[i] < dataHi[i]) {
            fileDims.push_back(static_cast<int>(i));
            ranges.emplace_back(least[i], dataHi[i]);
          }
        }
        const std::string choice =
            committed == nameOps.size()
                ? std::string()
                : " " + std::to_string(committed) + "/" + std::to_string(nameOps.size()) + " name changes committed;";
        for (const auto& pick : Combinations(ranges)) {
          std::vector<std::size_t> data = dataHi;
          for (std::size_t f = 0; f < fileDims.size(); ++f) data[static_cast<std::size_t>(fileDims[f])] = pick[f];
          emit([&](std::size_t i) { return i < lastCommitted; }, data, choice + describe(data));
        }
      }
    }
  }
  return seen.size();
}

// Line and the decoders depend on this form of output: -f with -o puts the pid in front of each
// line, -xx gives strings in hex, -X raw gives flags as numbers that Number can read, and
// abbrev=none prints vectors in full. Writes of up to 67108864 bytes are shown whole; longer ones
// are cut and end up as problems. A question mark before a call lets strace accept a name that the
// machine's architecture does not have.
std::vector<std::string> TraceOptions(const fs::path& output) {
  return {"-f",
          "-qq",
          "-X",
          "raw",
          "-xx",
          "-s",
          "67108864",
          "-e",
          "abbrev=none",
          "-e",
          "signal=none",
          "-o",
          output.string(),
          "-e",
          std::string("trace=?open,openat,?creat,read,readv,write,writev,pwrite64,pwritev,?pwritev2,lseek,close,") +
              "dup,?dup2,dup3,fcntl,ftruncate,truncate,fallocate,copy_file_range,sendfile,?rename,renameat," +
              "?renameat2,?link,linkat,?symlink,symlinkat,?unlink,unlinkat,?rmdir,?mkdir,mkdirat,fsync,fdatasync," +
              "sync_file_range,syncfs,sync,chdir,fchdir,clone,?clone3,?fork,?vfork,execve"};
}

// Runs the same program with the same settings, but as strace's child. The extra options go before
// the "--" and so reach strace; everything after it is the program and its own arguments.
ProgramResult RunTraced(const ProgramRun& run, const fs::path& output, const std::vector<std::string>& extra) {
  ProgramRun traced = run;
  traced.program = "/usr/bin/strace";
  // A sanitizer's leak check stops the program with ptrace, which strace
  // holds already: under strace it is left out (the other runs keep it).
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Put behind the options already set in this process's environment, so that those stay in force
  // alongside it.
  traced.env.emplace_back("ASAN_OPTIONS", std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0");
  traced.args = TraceOptions(output);
  traced.args.insert(traced.args.end(), extra.begin(), extra.end());
  traced.args.emplace_back("--");
  traced.args.push_back(ProgramPath(run.program).string());
  traced.args.insert(traced.args.end(), run.args.begin(), run.args.end());
  return RunProgram(traced);
}

// Tells whether traced tests can run on this machine; why is filled in only when they cannot.
bool TracingWorks(std::string& why) {
  if (!fs::exists("/usr/bin/strace")) {
    why = "strace is not installed (sh setup.sh check)";
    return false;
  }
  // Being installed is not enough, as a container may forbid ptrace, so a real trace of a trivial
  // command is tried. The shell echoes its exit status after the output, and "=0" in the text
  // means that it worked.
  const ShellResult r = RunShell("/usr/bin/strace -qq -o /dev/null -e trace=getpid true 2>&1; echo \"=$?\"");
  if (r.out.find("=0") == std::string::npos) {
    why = "strace cannot trace here: " + r.out;
    return false;
  }
  return true;
}

// Hands over the lines without their pid, for checks that look at the calls themselves. Lines
// holding nothing but digits and blanks are skipped, and a last line without a newline is still
// delivered. Calls that strace broke in two arrive as two lines, since they are not joined here as
// in Impl::Line.
void ForEachTracedLine(const std::string& trace, const std::function<void(const std::string&)>& each) {
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    const std::size_t start = line.find_first_not_of("0123456789 ");
    if (start != std::string::npos) each(line.substr(start));
  }
}

}  // namespace testsupport
