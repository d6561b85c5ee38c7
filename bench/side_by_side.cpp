// side_by_side: times whole commands against each other in one run, the
// way the merge and start-up goals are stated. Each command is started with
// posix_spawn and reaped with wait4, and the clock is read right before the
// spawn and right after the reap, so no shell, no clock process and no fork
// of this program's own sits inside a timed interval. The cases of a round
// run one after the other, the first case moving on by one each round, so a
// busy machine weighs on every case alike; a goal is a ratio of two cases'
// times taken round by round, judged on its median.
//
//   side_by_side [--rounds N] [--warmup N] [--sync] [--cold FILE]...
//                [--section NAME] [--goals FILE] [--csv FILE] [--cases FILE]
//                CASE... GOAL...
//   CASE: --case NAME [--dir DIR] [--before SHELL] [--check SHELL]
//         (--run PROG ARG... ';' | --run-out FILE PROG ARG... ';')...
//   GOAL: --ratio NAME/NAME<=LIMIT [--label TEXT]
//         --peak NAME<=KIB [--label TEXT]
//         --per-item A:N,B:N,C:N<=LIMIT [--label TEXT]
//
// The --run commands of a case are one command line joined by &&: all of
// them are inside its interval, and the first that fails ends the case with
// an error. --run-out sends the command's standard output to FILE (made or
// emptied), as "> FILE" would. --before runs before every timed command of
// the case and --check after it, both through sh in the case's directory and
// outside the interval; a check that fails, like a command that fails, is an
// error: a run that did not do its work must not pass as a fast one.
//
// --sync flushes every file system before each timed command, so no case
// pays for another's dirty pages. --cold empties the page cache before each
// timed command: all of it (vm.drop_caches) where this program may, else
// only the named files (posix_fadvise DONTNEED), and says which.
//
// --per-item compares what one more item costs (the CPU time of the case,
// user and system, less that of a case with fewer items, over the number of
// items more) between the upper pair of cases and the lower pair: a ratio
// near 1 says an item costs the same however many there are.
//
// Prints each case's times and peak memory, then each goal with the
// minimum, median and maximum of its ratio over the rounds; --goals appends
// the goal rows to a CSV file (the summary of make bench), --cases the
// cases' figures, --csv every timed command. Exit status: 0 when every goal is met, 1 when a goal
// is missed, 2 when a command or a check failed or the arguments are wrong.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/csv.h"

namespace {

using bench::CsvField;

struct Command {
  std::vector<std::string> argv;
  std::string out;  // standard output to this file; empty: inherited
};

struct Case {
  std::string name;
  std::string dir;
  std::string before;
  std::string check;
  std::vector<Command> commands;
  // One entry per timed round.
  std::vector<double> wall;
  std::vector<double> cpu;
  long peakKib = 0;
};

struct Goal {
  enum class Kind : uint8_t { Ratio, Peak, PerItem } kind = Kind::Ratio;
  std::string numerator;
  std::string denominator;  // Ratio only
  // PerItem: the three cases, fewest items first, and their item counts.
  std::vector<std::string> names;
  std::vector<double> items;
  double limit = 0;
  std::string label;
};

struct Options {
  int rounds = 30;
  int warmup = 2;
  bool sync = false;
  std::vector<std::string> coldFiles;
  bool cold = false;
  std::string section = "side_by_side";
  std::string goalsCsv;
  std::string csv;
  std::string casesCsv;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "side_by_side: %s\n", why.c_str());
  std::exit(2);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Starts one command; 0 on success, else the errno of the spawn.
int Spawn(const Command& command, const std::string& dir, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (!command.out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, command.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Reaps the command; true when it exited with 0.
bool Reap(pid_t pid, rusage& usage, const std::string& what) {
  int status = 0;
  pid_t got = 0;
  do {
    got = wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != pid) {
    std::fprintf(stderr, "side_by_side: %s: wait4: %s\n", what.c_str(), std::strerror(errno));
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "side_by_side: %s exited with %d\n", what.c_str(), WEXITSTATUS(status));
  } else {
    std::fprintf(stderr, "side_by_side: %s ended by signal %d\n", what.c_str(), WTERMSIG(status));
  }
  return false;
}

// Runs a helper step through sh, untimed.
bool Shell(const std::string& script, const std::string& dir, const std::string& what) {
  if (script.empty()) return true;
  pid_t pid = 0;
  const Command command{{"sh", "-c", script}, ""};
  if (const int error = Spawn(command, dir, pid)) {
    std::fprintf(stderr, "side_by_side: %s: %s\n", what.c_str(), std::strerror(error));
    return false;
  }
  rusage usage{};
  return Reap(pid, usage, what + " (" + script + ")");
}

enum class ColdWay : uint8_t { None, DropCaches, Fadvise };

// Empties the page cache of what the next command reads: everything when
// the kernel lets this process, else the named files.
ColdWay MakeCold(const std::vector<std::string>& files) {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    const bool dropped = write(fd, "3\n", 2) == 2;
    close(fd);
    if (dropped) return ColdWay::DropCaches;
  }
  for (const std::string& name : files) {
    const int f = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) continue;
    (void)fdatasync(f);
    (void)posix_fadvise(f, 0, 0, POSIX_FADV_DONTNEED);
    close(f);
  }
  return ColdWay::Fadvise;
}

// One timed command line of a case; false on any failure.
bool RunCase(Case& c, const Options& options, bool timed, ColdWay& coldWay) {
  if (!Shell(c.before, c.dir, c.name + ": --before")) return false;
  if (options.cold) {
    coldWay = MakeCold(options.coldFiles);
  } else if (options.sync) {
    sync();
  }
  double cpu = 0;
  long peak = 0;
  const double t0 = Now();
  for (const Command& command : c.commands) {
    pid_t pid = 0;
    if (const int error = Spawn(command, c.dir, pid)) {
      std::fprintf(stderr, "side_by_side: %s: cannot start %s: %s\n", c.name.c_str(), command.argv[0].c_str(),
                   std::strerror(error));
      return false;
    }
    rusage usage{};
    if (!Reap(pid, usage, c.name + ": " + command.argv[0])) return false;
    cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    peak = std::max(peak, usage.ru_maxrss);
  }
  const double wall = Now() - t0;
  if (!Shell(c.check, c.dir, c.name + ": --check")) return false;
  if (timed) {
    c.wall.push_back(wall);
    c.cpu.push_back(cpu);
    c.peakKib = std::max(c.peakKib, peak);
  }
  return true;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  const std::size_t n = v.size();
  s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return s;
}

Case* FindCase(std::vector<Case>& cases, const std::string& name) {
  for (Case& c : cases) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

double Number(const std::string& text, const std::string& what) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0') Usage("not a number in " + what + ": " + text);
  return value;
}

// NAME/NAME<=LIMIT or NAME<=LIMIT.
Goal ParseGoal(const std::string& text, Goal::Kind kind) {
  Goal goal;
  goal.kind = kind;
  const std::size_t le = text.find("<=");
  if (le == std::string::npos) Usage("a goal needs <=: " + text);
  std::string names = text.substr(0, le);
  goal.limit = Number(text.substr(le + 2), "goal " + text);
  if (kind == Goal::Kind::PerItem) {
    std::size_t from = 0;
    while (from <= names.size()) {
      const std::size_t comma = std::min(names.find(',', from), names.size());
      const std::string item = names.substr(from, comma - from);
      const std::size_t colon = item.rfind(':');
      if (colon == std::string::npos) Usage("--per-item wants NAME:COUNT: " + item);
      goal.names.push_back(item.substr(0, colon));
      goal.items.push_back(Number(item.substr(colon + 1), "--per-item " + text));
      from = comma + 1;
    }
    if (goal.names.size() != 3 || !(goal.items[0] < goal.items[1] && goal.items[1] < goal.items[2])) {
      Usage("--per-item wants three cases with growing counts: " + text);
    }
  } else if (kind == Goal::Kind::Ratio) {
    const std::size_t slash = names.find('/');
    if (slash == std::string::npos) Usage("a ratio goal is NAME/NAME<=LIMIT: " + text);
    goal.numerator = names.substr(0, slash);
    goal.denominator = names.substr(slash + 1);
  } else {
    goal.numerator = names;
  }
  return goal;
}

void Parse(int argc, char** argv, Options& options, std::vector<Case>& cases, std::vector<Goal>& goals) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  auto next = [&](const std::string& option) -> std::string {
    if (i + 1 >= args.size()) Usage(option + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--rounds") {
      options.rounds = static_cast<int>(Number(next(a), a));
    } else if (a == "--warmup") {
      options.warmup = static_cast<int>(Number(next(a), a));
    } else if (a == "--sync") {
      options.sync = true;
    } else if (a == "--cold") {
      options.cold = true;
      options.coldFiles.push_back(next(a));
    } else if (a == "--section") {
      options.section = next(a);
    } else if (a == "--goals") {
      options.goalsCsv = next(a);
    } else if (a == "--csv") {
      options.csv = next(a);
    } else if (a == "--cases") {
      options.casesCsv = next(a);
    } else if (a == "--case") {
      cases.push_back(Case{});
      cases.back().name = next(a);
    } else if (a == "--dir" || a == "--before" || a == "--check") {
      if (cases.empty()) Usage(a + " before any --case");
      const std::string value = next(a);
      if (a == "--dir") cases.back().dir = value;
      if (a == "--before") cases.back().before = value;
      if (a == "--check") cases.back().check = value;
    } else if (a == "--run" || a == "--run-out") {
      if (cases.empty()) Usage(a + " before any --case");
      Command command;
      if (a == "--run-out") command.out = next(a);
      while (++i < args.size() && args[i] != ";") command.argv.push_back(args[i]);
      if (i >= args.size()) Usage(a + " without its closing ';'");
      if (command.argv.empty()) Usage(a + " without a command");
      cases.back().commands.push_back(command);
    } else if (a == "--ratio") {
      goals.push_back(ParseGoal(next(a), Goal::Kind::Ratio));
    } else if (a == "--peak") {
      goals.push_back(ParseGoal(next(a), Goal::Kind::Peak));
    } else if (a == "--per-item") {
      goals.push_back(ParseGoal(next(a), Goal::Kind::PerItem));
    } else if (a == "--label") {
      if (goals.empty()) Usage("--label before any goal");
      goals.back().label = next(a);
    } else {
      Usage("unknown argument: " + a);
    }
  }
  if (cases.empty()) Usage("no --case");
  if (options.rounds < 1) Usage("--rounds must be at least 1");
  for (const Case& c : cases) {
    if (c.commands.empty()) Usage("case " + c.name + " has no --run");
  }
  for (Goal& g : goals) {
    if (g.kind != Goal::Kind::PerItem) g.names = {g.numerator, g.denominator};
    for (const std::string& name : g.names) {
      if (!name.empty() && std::none_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; })) {
        Usage("a goal names no case: " + name);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Case> cases;
  std::vector<Goal> goals;
  Parse(argc, argv, options, cases, goals);

  ColdWay coldWay = ColdWay::None;
  const int total = options.warmup + options.rounds;
  for (int round = 0; round < total; ++round) {
    const bool timed = round >= options.warmup;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[(k + static_cast<std::size_t>(round)) % cases.size()];
      if (!RunCase(c, options, timed, coldWay)) {
        std::fprintf(stderr, "side_by_side: %s: round %d failed\n", options.section.c_str(), round + 1);
        return 2;
      }
    }
  }

  std::printf("%-24s %10s %10s %10s %10s %10s\n", "case", "min ms", "median ms", "max ms", "cpu ms", "peak KiB");
  for (const Case& c : cases) {
    const Spread w = SpreadOf(c.wall);
    const Spread u = SpreadOf(c.cpu);
    std::printf("%-24s %10.3f %10.3f %10.3f %10.3f %10ld\n", c.name.c_str(), w.min * 1e3, w.median * 1e3, w.max * 1e3,
                u.median * 1e3, c.peakKib);
  }
  std::printf("(%d rounds after %d untimed, cases alternating%s%s)\n", options.rounds, options.warmup,
              options.sync ? ", file systems synced before each command" : "",
              coldWay == ColdWay::DropCaches ? ", page cache dropped before each command"
              : coldWay == ColdWay::Fadvise  ? ", the files evicted from the page cache before each command"
                                             : "");

  if (!options.casesCsv.empty()) {
    if (FILE* f = std::fopen(options.casesCsv.c_str(), "w")) {
      std::fprintf(f, "section,case,min_s,median_s,max_s,cpu_median_s,peak_kib,rounds\n");
      for (const Case& c : cases) {
        const Spread w = SpreadOf(c.wall);
        std::fprintf(f, "%s,%s,%.6f,%.6f,%.6f,%.6f,%ld,%zu\n", CsvField(options.section).c_str(),
                     CsvField(c.name).c_str(), w.min, w.median, w.max, SpreadOf(c.cpu).median, c.peakKib,
                     c.wall.size());
      }
      std::fclose(f);
    }
  }

  if (!options.csv.empty()) {
    if (FILE* f = std::fopen(options.csv.c_str(), "w")) {
      std::fprintf(f, "round,case,wall_s,cpu_s\n");
      for (const Case& c : cases) {
        for (std::size_t r = 0; r < c.wall.size(); ++r) {
          std::fprintf(f, "%zu,%s,%.6f,%.6f\n", r + 1, CsvField(c.name).c_str(), c.wall[r], c.cpu[r]);
        }
      }
      std::fclose(f);
    }
  }

  FILE* summary = options.goalsCsv.empty() ? nullptr : std::fopen(options.goalsCsv.c_str(), "a");
  bool allMet = true;
  for (const Goal& g : goals) {
    Spread s;
    std::string unit;
    std::string what;
    if (g.kind == Goal::Kind::Ratio) {
      const Case* a = FindCase(cases, g.numerator);
      const Case* b = FindCase(cases, g.denominator);
      std::vector<double> ratios;
      for (std::size_t r = 0; r < a->wall.size() && r < b->wall.size(); ++r) ratios.push_back(a->wall[r] / b->wall[r]);
      s = SpreadOf(ratios);
      unit = "x";
      what = g.numerator + " / " + g.denominator;
    } else if (g.kind == Goal::Kind::PerItem) {
      const Case* few = FindCase(cases, g.names[0]);
      const Case* more = FindCase(cases, g.names[1]);
      const Case* most = FindCase(cases, g.names[2]);
      std::vector<double> ratios, low, high;
      for (std::size_t r = 0; r < few->cpu.size(); ++r) {
        const double lower = (more->cpu[r] - few->cpu[r]) / (g.items[1] - g.items[0]);
        const double upper = (most->cpu[r] - more->cpu[r]) / (g.items[2] - g.items[1]);
        low.push_back(lower);
        high.push_back(upper);
        ratios.push_back(upper / lower);
      }
      s = SpreadOf(ratios);
      unit = "x";
      what = "cost of an item, " + g.names[1] + " to " + g.names[2] + " / " + g.names[0] + " to " + g.names[1];
      std::printf("cost of one item (CPU, median): %.3f us from %s to %s, %.3f us from %s to %s\n",
                  SpreadOf(low).median * 1e6, g.names[0].c_str(), g.names[1].c_str(), SpreadOf(high).median * 1e6,
                  g.names[1].c_str(), g.names[2].c_str());
    } else {
      const Case* a = FindCase(cases, g.numerator);
      s.min = s.median = s.max = static_cast<double>(a->peakKib);
      unit = "KiB";
      what = g.numerator + " peak memory";
    }
    const bool met = s.median <= g.limit;
    allMet = allMet && met;
    const std::string label = g.label.empty() ? what : g.label;
    std::printf("goal %-58s <= %-8g min %8.3f  median %8.3f  max %8.3f  %s\n", label.c_str(), g.limit, s.min, s.median,
                s.max, met ? "met" : "MISSED");
    if (summary != nullptr) {
      std::fprintf(summary, "%s,%s,%s,<=,%g,%.4f,%.4f,%.4f,%s\n", CsvField(options.section).c_str(),
                   CsvField(label).c_str(), unit.c_str(), g.limit, s.min, s.median, s.max, met ? "met" : "missed");
    }
  }
  if (summary != nullptr) std::fclose(summary);
  return allMet ? 0 : 1;
}
