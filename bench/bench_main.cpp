// main() of every Google Benchmark program here: runs the benchmarks as
// Google Benchmark's own main does, keeps what each run reported, then
// judges the goals of bench/goals.h. Google Benchmark itself exits with 0
// whatever its cases said; a benchmark that could not do its work or a goal
// that was missed must fail make bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/csv.h"
#include "bench/goals.h"

namespace bench {
namespace {

std::vector<GoalSpec>& Goals() {
  static std::vector<GoalSpec> goals;
  return goals;
}

// Figures of the runs, by function and counter; and the errors.
struct Seen {
  std::map<std::string, std::map<std::string, std::vector<double>>> figures;
  std::vector<std::string> errors;
};

class JudgingReporter : public benchmark::ConsoleReporter {
 public:
  explicit JudgingReporter(Seen& seen) : seen_(seen) {}
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) {
        seen_.errors.push_back(run.benchmark_name() + ": " + run.error_message);
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      auto& counters = seen_.figures[run.run_name.function_name];
      for (const auto& [name, counter] : run.counters) counters[name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(reports);
  }

 private:
  Seen& seen_;
};

struct Spread {
  double min = 0, median = 0, max = 0;
  bool found = false;
};

// The figure of a goal: its counter over the repetitions, or the counters
// a many-round benchmark set for it.
Spread FigureOf(const GoalSpec& goal, const Seen& seen) {
  Spread s;
  const auto function = seen.figures.find(goal.function);
  if (function == seen.figures.end()) return s;
  const auto& counters = function->second;
  if (const auto plain = counters.find(goal.counter); plain != counters.end() && !plain->second.empty()) {
    const std::vector<double>& v = plain->second;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    s.median = Median(v);
    s.found = true;
    return s;
  }
  const auto min = counters.find(goal.counter + "_min");
  const auto median = counters.find(goal.counter + "_median");
  const auto max = counters.find(goal.counter + "_max");
  if (min == counters.end() || median == counters.end() || max == counters.end() || min->second.empty()) return s;
  s.min = *std::min_element(min->second.begin(), min->second.end());
  s.median = Median(median->second);
  s.max = *std::max_element(max->second.begin(), max->second.end());
  s.found = true;
  return s;
}

std::string ProgramName(const char* argv0) {
  const std::string path = argv0;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool AddGoal(const GoalSpec& goal) {
  Goals().push_back(goal);
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const std::string program = ProgramName(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Seen seen;
  JudgingReporter reporter(seen);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool failed = !seen.errors.empty();
  for (const std::string& error : seen.errors) std::printf("ERROR %s\n", error.c_str());
  const char* results = std::getenv("BENCH_RESULTS");
  FILE* csv = results != nullptr ? std::fopen((std::string(results) + "/goals.csv").c_str(), "a") : nullptr;
  for (const GoalSpec& goal : Goals()) {
    // A goal of a benchmark left out by --benchmark_filter is not judged.
    const bool ran = seen.figures.count(goal.function) != 0 ||
                     std::any_of(seen.errors.begin(), seen.errors.end(),
                                 [&](const std::string& e) { return e.rfind(goal.function, 0) == 0; });
    if (!ran) continue;
    const Spread s = FigureOf(goal, seen);
    const double judged = goal.judge == Judge::Max ? s.max : s.median;
    const bool met = s.found && (goal.compare == Compare::AtMost ? judged <= goal.limit : judged >= goal.limit);
    failed = failed || !met;
    const char* op = goal.compare == Compare::AtMost ? "<=" : ">=";
    if (s.found) {
      std::printf("goal %-58s %s %-8g min %10.4g  median %10.4g  max %10.4g  %s%s\n", goal.label.c_str(), op,
                  goal.limit, s.min, s.median, s.max, met ? "met" : "MISSED",
                  goal.judge == Judge::Max ? " (judged on the maximum)" : "");
    } else {
      std::printf("goal %-58s %s %-8g no figure: MISSED\n", goal.label.c_str(), op, goal.limit);
    }
    if (csv != nullptr) {
      std::fprintf(csv, "%s,%s,%s,%s,%g,%.6g,%.6g,%.6g,%s\n", CsvField(program).c_str(), CsvField(goal.label).c_str(),
                   CsvField(goal.unit).c_str(), op, goal.limit, s.min, s.median, s.max, met ? "met" : "missed");
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return failed ? 1 : 0;
}
