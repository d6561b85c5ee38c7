// The goals of a Google Benchmark program, and its main(), which judges
// them: a goal names a benchmark function and one of its counters, a limit
// and how the figure is judged. After every benchmark has run, main()
// prints each goal with the minimum, median and maximum of its figure (over
// the repetitions of the benchmark, or, for a benchmark that measures many
// rounds in one run, from its counters NAME_min, NAME_median and NAME_max),
// appends the rows to $BENCH_RESULTS/goals.csv when that is set, and exits
// non-zero when a goal is missed, a goal's figure is missing, or any
// benchmark reported an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Compare : uint8_t { AtMost, AtLeast };
// Which figure is held against the limit: the median for a rate or a share
// of a core, the maximum where every round must keep the limit (how long a
// key waits).
enum class Judge : uint8_t { Median, Max };

struct GoalSpec {
  std::string function;  // the benchmark function, as registered
  std::string counter;
  Compare compare = Compare::AtMost;
  double limit = 0;
  std::string label;  // what the goal is, as the summary shows it
  std::string unit;   // of the figure
  Judge judge = Judge::Median;
};

// Registers a goal; returns true, for use in a namespace-scope initialiser.
bool AddGoal(const GoalSpec& goal);

// The median of the figures: the middle one, or the mean of the two in the
// middle when their number is even; 0 when there are none. main() judges
// with it and a many-round benchmark's NAME_median counter is made with it,
// so a goal's median means the same however its figure was measured.
double Median(std::vector<double> v);

}  // namespace bench
