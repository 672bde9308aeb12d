// Two passes timed by turns, the fastest of each kept: on a machine shared
// with other work the speed drifts over seconds, and passes that alternate
// see the same conditions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace portlog::bench {

// Runs `b` for at least `seconds`, or once in a smoke run (PORTLOG_BENCH_SMOKE
// set: the benchmarks are only checked to work).
inline benchmark::internal::Benchmark* min_time(benchmark::internal::Benchmark* b, double seconds) {
  static const bool smoke = std::getenv("PORTLOG_BENCH_SMOKE") != nullptr;
  return smoke ? b->Iterations(1) : b->MinTime(seconds);
}

// Sets the counters `first_ns` and `second_ns`, per `items`, and `ratio`,
// the first's time over the second's.
template <typename First, typename Second>
void by_turns(benchmark::State& state, double items, First&& first, Second&& second) {
  using Clock = std::chrono::steady_clock;
  double best_first = 1e300, best_second = 1e300;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    first();
    const auto t1 = Clock::now();
    second();
    const auto t2 = Clock::now();
    best_first = std::min(best_first, std::chrono::duration<double, std::nano>(t1 - t0).count());
    best_second = std::min(best_second, std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  state.counters["first_ns"] = best_first / items;
  state.counters["second_ns"] = best_second / items;
  state.counters["ratio"] = best_first / best_second;
}

}  // namespace portlog::bench
