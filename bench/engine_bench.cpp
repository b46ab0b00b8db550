// The engine's side of the benchmark suite (bench/run): one engine operation per call, on data
// that bench/run makes, so that the suite can time it exactly like the plain tools it is compared
// with (the same process start, the same wall clock, peak RSS and CPU from the same wait4).
//   bench_engine copy <source folder> <destination>...   every file below the folder, durable
//   bench_engine verify <xxhsum -H64 list> <root>...     full read-back, roots in parallel
//   bench_engine scan <card>                             the card walk and clip grouping
// Exits 0 on success, 1 when the operation failed or found a problem.

#include "core/media/classify.hpp"
#include "core/media/scanner.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/verify/destination_verification.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin::core;

namespace {

int copy(const fs::path& source, std::vector<fs::path> destinations)
{
    pipeline::CopyPlan plan;
    plan.source = source;
    plan.destinations = std::move(destinations);
    std::uint64_t bytes = 0;
    std::vector<pipeline::PlannedFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file())
            continue;
        auto rel = entry.path().lexically_relative(source).generic_string();
        files.push_back({rel, rel, std::nullopt, entry.file_size()});
        bytes += entry.file_size();
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    for (const auto& file : files)
        plan.files.push_back(file);
    pipeline::Progress progress(bytes, plan.files.size());
    std::atomic<bool> cancel{false};
    // Published in batches, as the card copy publishes.
    auto outcome = pipeline::run_plan_for_verification(plan, progress, cancel, std::nullopt, std::nullopt,
                                                       verify::VerifyMode::None, pipeline::Publication::Together);
    if (outcome.is_error()) {
        std::fprintf(stderr, "copy: %s\n", outcome.error().message().c_str());
        return 1;
    }
    bool landed = outcome->failed_destinations.empty() && outcome->files.size() == plan.files.size();
    for (std::size_t i = 0; landed && i < plan.destinations.size(); ++i)
        landed = outcome->tally(i, plan.files).copied == plan.files.size();
    if (!landed) {
        for (std::size_t i = 0; i < plan.destinations.size(); ++i)
            for (const auto& [file, reason] : outcome->tally(i, plan.files).failures)
                std::fprintf(stderr, "copy: %s → %s: %s\n", file.c_str(), plan.destinations[i].c_str(), reason.c_str());
        std::fprintf(stderr, "copy: a file did not land on every destination\n");
        return 1;
    }
    return 0;
}

// Reads "<16 hex digits>  <relative path>" lines, as `xxhsum -H64` prints them.
std::vector<verify::VerifyTarget> read_list(const fs::path& list, const fs::path& first_root)
{
    std::vector<verify::VerifyTarget> targets;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 19)
            continue;
        std::uint64_t digest = 0;
        std::from_chars(line.data(), line.data() + 16, digest, 16);
        auto rel = line.substr(18);
        targets.push_back({digest, rel, fs::file_size(first_root / rel)});
    }
    return targets;
}

int verify_roots(const fs::path& list, const std::vector<fs::path>& roots)
{
    auto targets = read_list(list, roots.front());
    std::uint64_t bytes = 0;
    for (const auto& target : targets)
        bytes += target.size;
    pipeline::Progress progress(bytes * roots.size(), targets.size() * roots.size());
    std::atomic<bool> cancel{false};
    std::vector<bool> passed(roots.size(), false);
    std::vector<std::thread> passes;
    for (std::size_t i = 0; i < roots.size(); ++i)
        passes.emplace_back([&, i] {
            auto report = verify::verify_dest(roots[i], targets, verify::VerifyMode::Full, &progress, cancel);
            passed[i] = report.has_value() && report->issues.empty() && report->file_count == targets.size();
        });
    for (auto& pass : passes)
        pass.join();
    if (std::find(passed.begin(), passed.end(), false) != passed.end()) {
        std::fprintf(stderr, "verify: a destination did not pass\n");
        return 1;
    }
    return 0;
}

int scan(const fs::path& card)
{
    auto classifier = MediaExtensionMap::defaults().compile();
    auto scanned = scanner::scan_card_root_with_classifier(card, scanner::kDefaultShootDayBoundary, *classifier);
    if (scanned.is_error()) {
        std::fprintf(stderr, "scan: %s\n", scanned.error().message().c_str());
        return 1;
    }
    std::size_t files = 0;
    for (const auto& clip : scanned->clips)
        files += clip.files.size();
    std::printf("%zu clips, %zu files\n", scanned->clips.size(), files);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "copy")
        return copy(args[1], std::vector<fs::path>(args.begin() + 2, args.end()));
    if (args.size() >= 3 && args[0] == "verify")
        return verify_roots(args[1], std::vector<fs::path>(args.begin() + 2, args.end()));
    if (args.size() == 2 && args[0] == "scan")
        return scan(args[1]);
    std::fprintf(stderr, "usage: bench_engine copy <source> <destination>... | verify <list> <root>... | scan <card>\n");
    return 2;
}
