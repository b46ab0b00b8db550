// A whole card-copy job through the real program, as the ingest page starts it: plan_copy and
// start_copy over the bridge, to the project's work folder and a backup folder, full verification,
// until the session's end is in the catalogue. Against it, on the same card and in the same rounds
// (interleaved, the order rotating each round):
//   tools, cold: the card's cached pages dropped (untimed), cp -r to both destinations, sync, the
//                cached pages of the card and both copies dropped (untimed), then xxhsum -H64 over
//                the card and both copies: the card read from the medium as a real card is, and
//                the reads a full verification makes, from the medium;
//   tools, hot:  the same without dropping the pages;
//   program before (with KELVARIN_BENCH_BEFORE_PROGRAM, the path of another build of the program,
//                say of the previous commit): the same job through that build, on its own copy of
//                the card, so a change is measured against what it replaced in the same rounds.
// The program's own card has its pages dropped (untimed) before each of its jobs, as the cold
// tools' card has: a card that was just inserted is not in the page cache.
// Each row prints its median with min–max, the load average at the start of its first run and,
// for the program, its peak RSS (the program's own high-water mark, idle included) and CPU time.
//
// TMPDIR decides where card and destinations live (a tmpfs or a disk). KELVARIN_BENCH_ROUNDS
// (default 5). KELVARIN_BENCH_SMALL_FILES (default 20000) files of KELVARIN_BENCH_SMALL_FILE_KIB
// (default 16) KiB, a thousand to a folder; KELVARIN_BENCH_CLIP_MB instead makes
// KELVARIN_BENCH_CLIPS (default 3) large clips of that many MiB together. KELVARIN_BENCH_VERIFY:
// the job's verification ("full" by default, or "quick"). KELVARIN_BENCH_FLUSH_DELAY_US: a disk
// whose flushes are slow, for the program and the tools alike (slow_flush.c, preloaded into the
// program and into the tools' copy and sync): every flushing call of theirs that many microseconds
// longer, and each row prints its flushing calls per job.
//   bench_program_card_job   (runs the program of its own build, which needs KELVARIN_TEST_HOOKS)

#include "bench_support.hpp"
#include "support/card_copy_program.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace kelvarin::testing;

namespace {

using kelvarin::bench::cpu_seconds;
using kelvarin::bench::load_now;
using kelvarin::bench::median;
using kelvarin::bench::peak_rss_mib;
using kelvarin::bench::Run;
using kelvarin::bench::seconds_since;
using kelvarin::bench::shell;
using kelvarin::bench::shell_quoted;
using kelvarin::bench::flushing_calls;
using kelvarin::bench::slow_flush_environment;
using kelvarin::bench::slow_flush_prefix;

using kelvarin::bench::write_random;

constexpr int kFilesPerFolder = 1000;
constexpr double kGoalRatioDisk = 1.5;   // the job against the cold tools, on a disk
constexpr double kGoalRatioTmpfs = 1.3;  // and in memory, where the program's own CPU is all there is
constexpr double kGoalRatioSlowFlush = 1.2;   // on a disk whose flushes are slow: as on this one

bool on_tmpfs(const fs::path& folder)
{
    struct statfs info {};
    return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}
constexpr double kGoalPeakMib = 64;      // the program's peak during the job

// Written back and dropped from the page cache, so the next read comes from the medium.
void drop_pages(const fs::path& root)
{
    ::sync();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

}  // namespace

int main()
{
    const char* rounds_text = std::getenv("KELVARIN_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 5);
    const char* small_text = std::getenv("KELVARIN_BENCH_SMALL_FILES");
    const char* clip_text = std::getenv("KELVARIN_BENCH_CLIP_MB");
    const int small_files = clip_text ? 0 : small_text ? std::atoi(small_text) : 20000;
    const char* clips_text = std::getenv("KELVARIN_BENCH_CLIPS");
    const int clips = clips_text ? std::max(1, std::atoi(clips_text)) : 3;
    const std::size_t clip_bytes = clip_text ? std::strtoull(clip_text, nullptr, 10) * 1024 * 1024 / clips : 0;
    const char* verify_text = std::getenv("KELVARIN_BENCH_VERIFY");
    const std::string verify = verify_text && *verify_text ? verify_text : "full";
    const char* delay_text = std::getenv("KELVARIN_BENCH_FLUSH_DELAY_US");
    // Microseconds added to every flushing call; none when negative.
    const long flush_delay_us = delay_text && *delay_text ? std::atol(delay_text) : -1;
    const bool flush_delay = flush_delay_us >= 0;
    const char* small_kib_text = std::getenv("KELVARIN_BENCH_SMALL_FILE_KIB");
    const std::size_t small_file_kib = small_kib_text ? std::max(1, std::atoi(small_kib_text)) : 16;
    const std::size_t small_file_bytes = small_file_kib * 1024;

    // The same card (same seed) for every program that copies it.
    std::uint64_t total = 0;
    auto make_card = [&](const fs::path& card) {
        std::mt19937_64 random(42);
        total = 0;
        if (small_files > 0) {
            for (int i = 0; i < small_files; ++i) {
                const auto folder = card / "DCIM" / (std::to_string(100 + i / kFilesPerFolder) + "KELVA");
                if (i % kFilesPerFolder == 0)
                    fs::create_directories(folder);
                write_random(folder / ("IMG_" + std::to_string(i) + ".JPG"), small_file_bytes, random);
                total += small_file_bytes;
            }
        } else {
            fs::create_directories(card / "CLIPS");
            for (int i = 0; i < clips; ++i) {
                write_random(card / "CLIPS" / fmt::format("C{}.MXF", i), clip_bytes, random);
                total += clip_bytes;
            }
        }
    };
    const char* before_binary = std::getenv("KELVARIN_BENCH_BEFORE_PROGRAM");
    std::optional<CardCopyProgram> before;
    std::map<std::string, CardCopyProgram*> programs;
    CardCopyProgram program;
    programs["program"] = &program;
    if (before_binary && *before_binary)
        programs["program before"] = &before.emplace();
    std::map<std::string, fs::path> logs;   // each program's flushing calls, with a slow disk
    for (auto& [row, copier] : programs) {
        make_card(copier->card());
        std::vector<std::string> environment;
        if (flush_delay) {
            logs[row] = copier->base() / "flushes.log";
            environment = slow_flush_environment(KELVARIN_SLOW_FLUSH_LIBRARY, flush_delay_us, logs[row]);
        }
        if (!copier->start(environment, row == "program" ? fs::path(KELVARIN_BINARY) : fs::path(before_binary))) {
            std::fprintf(stderr, "the %s did not start: %s\n", row.c_str(), copier->process().errors().c_str());
            return 1;
        }
    }
    const pid_t pid = program.process().pid();
    const double idle_mib = peak_rss_mib(pid);
    // The tools copy a card of their own, so dropping its pages for the cold row leaves every
    // program's card as that program's last job left it.
    const fs::path tools_card = program.base() / "tools card";
    const fs::path tools_base = program.base() / "tools";
    const fs::path tools_log = program.base() / "tools flushes.log";
    make_card(tools_card);

    std::map<std::string, std::vector<Run>> runs;
    std::map<std::string, std::vector<double>> flushes;   // per job
    std::vector<std::string> rows = {"program", "tools, cold", "tools, hot"};
    if (before)
        rows.insert(rows.begin() + 1, "program before");
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto& row = rows[(k + round) % rows.size()];
            Run run;
            ::sync();
            run.load = load_now();
            if (programs.count(row)) {
                auto& copier = *programs[row];
                const pid_t copier_pid = copier.process().pid();
                const auto project = copier.create_project("bench " + std::to_string(round));
                auto req = copier.request(project);
                req["verify"] = verify;
                const auto flushed_before = flush_delay ? flushing_calls(logs[row]) : 0;
                const auto backup = copier.backup_disk() / ("backup " + std::to_string(round));
                fs::create_directories(backup);
                req["backupDir"] = backup.string();
                drop_pages(copier.card());
                const double cpu_before = cpu_seconds(copier_pid);
                const auto start = std::chrono::steady_clock::now();
                const auto id = copier.start_copy(req);
                const auto status = id.empty() ? "not started" : copier.wait_until_finished(id, 3600);
                run.seconds = seconds_since(start);
                run.cpu_seconds = cpu_seconds(copier_pid) - cpu_before;
                run.peak_mib = peak_rss_mib(copier_pid);
                if (flush_delay)
                    flushes[row].push_back(static_cast<double>(flushing_calls(logs[row]) - flushed_before));
                if (status != "done") {
                    std::fprintf(stderr, "the job ended %s: %s\n", status.c_str(), copier.process().errors().c_str());
                    return 1;
                }
            } else {
                fs::remove_all(tools_base);
                fs::create_directories(tools_base / "d1");
                fs::create_directories(tools_base / "d2");
                ::sync();
                const auto& card = tools_card;
                if (row == "tools, cold")
                    drop_pages(card);
                const auto copy = "cp -r " + shell_quoted(card) + " " + shell_quoted(tools_base / "d1") + " && cp -r " +
                                  shell_quoted(card) + " " + shell_quoted(tools_base / "d2") + " && sync";
                auto start = std::chrono::steady_clock::now();
                const auto flushed_before = flush_delay ? flushing_calls(tools_log) : 0;
                if (!shell(flush_delay ? slow_flush_prefix(KELVARIN_SLOW_FLUSH_LIBRARY, flush_delay_us, tools_log) +
                                             "sh -c \"" + copy + "\""
                                       : copy))
                    return 1;
                run.seconds = seconds_since(start);
                if (flush_delay)
                    flushes[row].push_back(static_cast<double>(flushing_calls(tools_log) - flushed_before));
                if (row == "tools, cold") {
                    drop_pages(card);
                    drop_pages(tools_base);
                }
                start = std::chrono::steady_clock::now();
                if (!shell("find " + shell_quoted(card) + " " + shell_quoted(tools_base) +
                           " -type f -print0 | xargs -0 xxhsum -H64 > /dev/null 2>&1"))
                    return 1;
                run.seconds += seconds_since(start);
            }
            runs[row].push_back(run);
        }
    }
    fs::remove_all(tools_base);
    fs::remove_all(tools_card);
    fs::remove(tools_log);

    const auto flush_text = flush_delay ? fmt::format("; every flushing call {:g} ms longer", flush_delay_us / 1000.0) : "";
    if (small_files > 0)
        std::printf("card: %d files of %zu KiB (%.0f MB), two destinations, %s verification; %d rounds%s\n",
                    small_files, small_file_kib, total / 1e6, verify.c_str(), rounds, flush_text.c_str());
    else
        std::printf("card: %d clips, %.0f MB, two destinations, %s verification; %d rounds%s\n", clips, total / 1e6,
                    verify.c_str(), rounds, flush_text.c_str());
    std::printf("%-14s %9s %17s %7s %8s %11s%s\n", "", "median s", "min-max s", "load", "CPU s", "peak RSS",
                flush_delay ? "  flushing calls" : "");
    std::map<std::string, double> medians;
    for (const auto& row : rows) {
        std::vector<double> seconds, cpu;
        double peak = 0;
        for (const auto& run : runs[row]) {
            seconds.push_back(run.seconds);
            cpu.push_back(run.cpu_seconds);
            peak = std::max(peak, run.peak_mib);
        }
        medians[row] = median(seconds);
        std::printf("%-14s %9.2f %8.2f-%-8.2f %7.1f", row.c_str(), medians[row],
                    *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()),
                    runs[row].front().load);
        if (programs.count(row))
            std::printf(" %8.2f %7.1f MiB", median(cpu), peak);
        else if (flush_delay)
            std::printf(" %8s %11s", "", "");
        if (flush_delay)
            std::printf(" %15.0f", median(flushes[row]));
        std::printf("\n");
    }
    const double peak = runs["program"].back().peak_mib;
    const double goal_ratio = flush_delay ? kGoalRatioSlowFlush : on_tmpfs(program.base()) ? kGoalRatioTmpfs : kGoalRatioDisk;
    std::printf("ratio program / tools cold: %.2f (goal <= %.1f); / tools hot: %.2f\n",
                medians["program"] / medians["tools, cold"], goal_ratio, medians["program"] / medians["tools, hot"]);
    if (before)
        std::printf("ratio program before / tools cold: %.2f; / tools hot: %.2f; program / program before: %.2f\n",
                    medians["program before"] / medians["tools, cold"], medians["program before"] / medians["tools, hot"],
                    medians["program"] / medians["program before"]);
    std::printf("program peak RSS: %.1f MiB (goal <= %.0f), %.1f MiB idle before the first job\n", peak, kGoalPeakMib,
                idle_mib);
    // A card later in the day must cost no more than the first: the high-water mark after each job.
    std::printf("program peak RSS after each job:");
    for (const auto& run : runs["program"])
        std::printf(" %.1f", run.peak_mib);
    std::printf(" MiB\n");
    for (auto& [row, copier] : programs)
        copier->process().stop(SIGTERM);
    return 0;
}
