// The card copy against the plain tools a wrangler would otherwise use: the engine copies a set
// of large clips and small sidecars to two destinations in one read while hashing, the baseline
// runs `cp` once per destination and `xxhsum` over the source. Both read the same source tree in
// the same run, so their MB/s compare directly (the source is in the page cache for both after
// the first iteration).
//
// KELVARIN_BENCH_DIR (default: the temporary directory) holds the data; KELVARIN_BENCH_MB
// (default 768) sets its size.

#include "bench_support.hpp"
#include "core/pipeline/copy_run.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace kelvarin::core;

namespace {

using kelvarin::bench::shell_quoted;
using kelvarin::bench::write_random;

constexpr std::size_t kSmallFileBytes = 256 * 1024;
constexpr int kSmallFiles = 64;
constexpr int kLargeFiles = 3;

struct DataSet {
    fs::path base;
    fs::path source;
    pipeline::CopyPlan plan;
    std::uint64_t bytes = 0;
};

std::size_t megabytes()
{
    const char* text = std::getenv("KELVARIN_BENCH_MB");
    return text ? std::strtoul(text, nullptr, 10) : 768;
}

const DataSet& data_set()
{
    static DataSet data = [] {
        DataSet made;
        const char* dir = std::getenv("KELVARIN_BENCH_DIR");
        made.base = fs::path(dir ? dir : fs::temp_directory_path().c_str()) / "kelvarin-copy-bench";
        fs::remove_all(made.base);
        made.source = made.base / "card";
        fs::create_directories(made.source / "CLIPS");
        std::mt19937_64 random(42);
        auto total = megabytes() * 1024 * 1024;
        auto large = (total - kSmallFiles * kSmallFileBytes) / kLargeFiles;
        auto add = [&](const std::string& rel, std::size_t size) {
            write_random(made.source / rel, size, random);
            made.plan.files.push_back({rel, rel, std::nullopt, size});
            made.bytes += size;
        };
        for (int i = 0; i < kLargeFiles; ++i)
            add("CLIPS/A00" + std::to_string(i) + ".MOV", large);
        for (int i = 0; i < kSmallFiles; ++i)
            add("CLIPS/A00" + std::to_string(i) + ".XML", kSmallFileBytes);
        made.plan.source = made.source;
        made.plan.destinations = {made.base / "disk1", made.base / "disk2"};
        return made;
    }();
    return data;
}

void clear_destinations(const DataSet& data)
{
    fs::remove_all(data.base / "disk1");
    fs::remove_all(data.base / "disk2");
    fs::create_directories(data.base / "disk1");
    fs::create_directories(data.base / "disk2");
}

void BM_EngineCopyToTwoDestinations(benchmark::State& state)
{
    const auto& data = data_set();
    for (auto _ : state) {
        state.PauseTiming();
        clear_destinations(data);
        state.ResumeTiming();
        pipeline::Progress progress(data.bytes, data.plan.files.size());
        std::atomic<bool> cancel{false};
        // Published in batches, as the card copy publishes.
        auto outcome = pipeline::run_plan_for_verification(data.plan, progress, cancel, std::nullopt, std::nullopt,
                                                           verify::VerifyMode::None, pipeline::Publication::Together);
        if (outcome.is_error() || !outcome->failed_destinations.empty()) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

void BM_CpTwiceAndXxhsum(benchmark::State& state)
{
    const auto& data = data_set();
    auto command = "cp -r " + shell_quoted(data.source / "CLIPS") + " " + shell_quoted(data.base / "disk1") +
                   " && cp -r " + shell_quoted(data.source / "CLIPS") + " " + shell_quoted(data.base / "disk2") +
                   " && sync && xxhsum -H1 " + shell_quoted(data.source / "CLIPS") + "/* > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        clear_destinations(data);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp or xxhsum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

BENCHMARK(BM_EngineCopyToTwoDestinations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpTwiceAndXxhsum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
