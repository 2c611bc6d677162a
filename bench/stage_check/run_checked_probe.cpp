// Cases as bench/run-checked meets them in a benchmark program: one that
// measures and is right, one whose timed result is wrong (the benchmark
// reports it with SkipWithError), one that crashes, one that ends the
// process early with status 0. bench/stage_check/run_checked_test.sh makes
// programs of them with --probe_cases=REGEX, the cases a program has:
// --benchmark_filter and BENCHMARK_FILTER then narrow those as they narrow a
// real program's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

void Crashes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
  std::abort();
}

void ExitsEarly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
  std::exit(0);
}

void FineAfter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(10));
}

struct ProbeCase {
  const char* name;
  void (*run)(benchmark::State&);
  int arg;  // 0: none
};
// In the order a program runs them.
constexpr ProbeCase kCases[] = {
    {"Fine", CheckedSum, 100},     {"WrongResult", CheckedSum, 99}, {"Crashes", Crashes, 0},
    {"ExitsEarly", ExitsEarly, 0}, {"FineAfter", FineAfter, 0},
};

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kOption = "--probe_cases=";
  std::regex cases(".");
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kOption)) {
      cases = std::regex(std::string(arg.substr(kOption.size())));
    } else {
      args.push_back(argv[i]);
    }
  }
  for (const ProbeCase& c : kCases) {
    std::string name = c.arg != 0 ? std::string(c.name) + "/" + std::to_string(c.arg) : c.name;
    if (!std::regex_search(name, cases)) continue;
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(c.name, c.run);
    if (c.arg != 0) b->Arg(c.arg);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
