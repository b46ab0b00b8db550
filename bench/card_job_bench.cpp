// A whole card-copy job against the plain tools on the same data, in one run: the job copies a
// card-like tree (a few large clips and a few hundred small sidecars) to two destinations with
// full verification (the card read again, both copies read back), writes the manifests and
// reports and syncs; the baseline runs `cp -r` to both destinations, `sync`, and `xxhsum -H64`
// over the source and both copies. Prints both times, the ratio, the job's MB/s and its peak RSS.
//
// KELVARIN_BENCH_DIR (default: the temporary directory) holds the data; KELVARIN_BENCH_MB
// (default 3072) the size of the large clips together. KELVARIN_BENCH_SMALL_FILES=N makes the card
// N files of 16 KiB instead (stills and sidecars, a thousand to a folder), the case where the
// per-file cost and not the bytes decide. KELVARIN_BENCH_JOB_ONLY=1 leaves out the tools, for
// counting the job's own system calls (strace -f -c).

#include "bench_support.hpp"
#include "tasks/runner.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

using kelvarin::bench::shell_quoted;
using kelvarin::bench::write_random;

constexpr int kLargeClips = 3;
constexpr int kSidecars = 300;
constexpr std::size_t kSidecarBytes = 48 * 1024;
constexpr int kSmallFilesPerFolder = 1000;
constexpr std::size_t kSmallFileBytes = 16 * 1024;


double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    const char* dir = std::getenv("KELVARIN_BENCH_DIR");
    const char* mb = std::getenv("KELVARIN_BENCH_MB");
    const std::size_t large_bytes = (mb ? std::strtoul(mb, nullptr, 10) : 3072) * 1024 * 1024 / kLargeClips;
    const fs::path base = fs::path(dir ? dir : fs::temp_directory_path().c_str()) / "kelvarin-card-job-bench";
    fs::remove_all(base);
    const fs::path card = base / "card";
    fs::create_directories(card / "CLIPS");
    fs::create_directories(card / "SIDECARS");

    tasks::CopyJob job;
    job.id = "bench";
    job.project_id = "bench";
    job.card_label = "A001";
    job.camera_slot = "A";
    job.mount_point = card;
    job.verify_mode = core::verify::VerifyMode::Full;
    job.reports_dir = "REPORTS";
    std::mt19937_64 random(42);
    std::uint64_t total = 0;
    auto add = [&](const std::string& rel, std::size_t size) {
        write_random(card / rel, size, random);
        job.files.push_back({rel, "A/" + rel, std::nullopt, size});
        total += size;
    };
    const char* small = std::getenv("KELVARIN_BENCH_SMALL_FILES");
    const int small_files = small ? std::atoi(small) : 0;
    if (small_files > 0) {
        for (int i = 0; i < small_files; ++i) {
            auto folder = "DCIM/" + std::to_string(100 + i / kSmallFilesPerFolder) + "KELVA";
            if (i % kSmallFilesPerFolder == 0)
                fs::create_directories(card / folder);
            add(folder + "/IMG_" + std::to_string(i) + ".JPG", kSmallFileBytes);
        }
    } else {
        for (int i = 0; i < kLargeClips; ++i)
            add("CLIPS/C" + std::to_string(i) + ".MXF", large_bytes);
        for (int i = 0; i < kSidecars; ++i)
            add("SIDECARS/S" + std::to_string(i) + ".XML", kSidecarBytes);
    }
    for (auto name : {"job1", "job2", "cp1", "cp2"})
        fs::create_directories(base / name);
    job.destinations = {{base / "job1", "工作盘"}, {base / "job2", "备份盘"}};

    // The job, as the worker runs it.
    tasks::JobContext context;
    context.job = std::make_shared<const tasks::CopyJob>(job);
    context.cancel = std::make_shared<std::atomic<bool>>(false);
    context.progress = std::make_shared<core::pipeline::Progress>(total, job.files.size());
    context.verify_progress = std::make_shared<core::pipeline::Progress>(total * 3, job.files.size() * 3);
    context.on_state = [](tasks::TaskState, std::vector<tasks::DestStatus>) {};
    tasks::RunnerServices services;
    services.eject = [](const fs::path&) { return Result<void>(); };
    std::system("sync");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    auto end = tasks::run_job(context, services);
    const double job_seconds = seconds_since(start);
    if (end.state != tasks::TaskState::Done) {
        std::fprintf(stderr, "the job did not finish: %s\n", end.message.value_or("").c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double job_cpu = (usage.ru_utime.tv_sec - before.ru_utime.tv_sec + usage.ru_stime.tv_sec -
                            before.ru_stime.tv_sec) +
                           (usage.ru_utime.tv_usec - before.ru_utime.tv_usec + usage.ru_stime.tv_usec -
                            before.ru_stime.tv_usec) / 1e6;

    if (std::getenv("KELVARIN_BENCH_JOB_ONLY")) {
        fs::remove_all(base);
        std::printf("job:   %.2f s  (%.2f s of CPU), peak RSS %.1f MiB\n", job_seconds, job_cpu, usage.ru_maxrss / 1024.0);
        return 0;
    }
    std::system("sync");
    start = std::chrono::steady_clock::now();
    const std::string tools = "cp -r " + shell_quoted(card) + " " + shell_quoted(base / "cp1") + " && cp -r " +
                              shell_quoted(card) + " " + shell_quoted(base / "cp2") + " && sync && find " +
                              shell_quoted(card) + " " + shell_quoted(base / "cp1") + " " + shell_quoted(base / "cp2") +
                              " -type f -print0 | xargs -0 xxhsum -H64 > /dev/null";
    if (std::system(tools.c_str()) != 0) {
        std::fprintf(stderr, "the tools failed\n");
        return 1;
    }
    const double tools_seconds = seconds_since(start);
    fs::remove_all(base);

    if (small_files > 0)
        std::printf("data:  %d files of 16 KiB, %.0f MB in all, two destinations, full verification\n", small_files,
                    total / 1e6);
    else
        std::printf("data:  %d clips of %.0f MB and %d sidecars, %.0f MB in all, two destinations, full verification\n",
                    kLargeClips, large_bytes / 1e6, kSidecars, total / 1e6);
    std::printf("job:   %.2f s  (%.1f MB/s of card data, %.2f s of CPU)\n", job_seconds, total / 1e6 / job_seconds,
                job_cpu);
    std::printf("tools: %.2f s  (cp -r twice, sync, xxhsum -H64 over source and both copies)\n", tools_seconds);
    std::printf("ratio: %.2f  (job time / tools time)\n", job_seconds / tools_seconds);
    std::printf("peak RSS: %.1f MiB (%.1f MiB before the job started)\n", usage.ru_maxrss / 1024.0,
                before.ru_maxrss / 1024.0);
    return 0;
}
