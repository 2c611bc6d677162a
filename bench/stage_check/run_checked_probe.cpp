// Cases as bench/run-checked meets them in a benchmark program: one that
// measures and is right, one whose timed result is wrong (the benchmark
// reports it with SkipWithError), one that crashes, one that ends the
// process early with status 0. bench/stage_check/run_checked_test.sh picks
// them with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

unsigned sum(unsigned n) {
  unsigned s = 0;
  for (unsigned i = 1; i <= n; i++) s += i;
  return s;
}

// The sum of 1..n checked against that of 1..100: right for Fine, wrong
// for WrongResult.
void CheckedSum(benchmark::State& state) {
  for (auto _ : state) {
    unsigned s = sum(static_cast<unsigned>(state.range(0)));
    benchmark::DoNotOptimize(s);
    if (s != 5050) {
      state.SkipWithError("the sum is wrong");
      break;
    }
  }
}
BENCHMARK(CheckedSum)->Name("Fine")->Arg(100);
BENCHMARK(CheckedSum)->Name("WrongResult")->Arg(99);

void Crashes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
  std::abort();
}
BENCHMARK(Crashes);

void ExitsEarly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
  std::exit(0);
}
BENCHMARK(ExitsEarly);

void FineAfter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
}
BENCHMARK(FineAfter);

}  // namespace

BENCHMARK_MAIN();
