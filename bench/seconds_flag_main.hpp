#pragma once
// main() of the process benchmarks: one extra flag sets how long they watch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace vantrel::bench {

// Runs the registered benchmarks; `flag` (e.g. "--idle_seconds=") followed by
// a number sets `seconds`, every other argument goes to Google Benchmark.
inline int run_with_seconds_flag(int argc, char** argv, std::string_view flag, int& seconds) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.substr(0, flag.size()) == flag) seconds = std::atoi(argv[i] + flag.size());
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vantrel::bench
