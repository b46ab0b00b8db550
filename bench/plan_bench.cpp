// The ingest page's preview of a 100,000-file card, through the real program over the bridge as the
// page calls it: the first `plan_copy` (which walks the card) against `find <card> -printf '%s %T@
// %p\n'` over the same tree, interleaved round by round in a rotating order, then `plan_copy` again
// with the scan id the first one answered, which must be served from the scan cache without walking
// the card. Every walk issues a new scan id, so a reply with the same scan id proves no walk took
// place. Metadata is warm: the tree was just written and nothing is dropped between rounds.
// Last, what the scan cache keeps of this card: the packed scan's counted bytes and the heap it
// takes (malloc's in-use bytes before and after packing), beside the heap of the scan as clips.
//
// Each row: median and min–max wall seconds, the ratio to find, peak RSS (the program's high-water
// mark since it started), CPU seconds of the call (the program's threads, or find's),
// and the load average at the start of the row's first run.
//
// The card is a fake removable USB volume (the program's disk-facts and media-roots seams), so the
// build needs KELVARIN_TEST_HOOKS. Environment: KELVARIN_BENCH_ROUNDS (default 5),
// KELVARIN_BENCH_SCALE (factor on the 100,000 files), KELVARIN_BENCH_PLAN_BEFORE (another build of
// the program, say of the previous commit: its plans run in the same rounds).
//   bench_plan

#include "bench_support.hpp"
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include "core/media/classify.hpp"
#include "core/media/scanner.hpp"
#include "tasks/card_copy/packed_card_scan.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {

using kelvarin::bench::cpu_seconds;
using kelvarin::bench::load_now;
using kelvarin::bench::median;
using kelvarin::bench::minor_faults;
using kelvarin::bench::peak_rss_mib;
using kelvarin::bench::Run;
using kelvarin::bench::seconds_since;

constexpr int kClipsPerFolder = 125;   // each clip: a video and its sidecar, 250 files a folder
constexpr double kGoalRatio = 1.5;     // the first plan against find, warm
constexpr double kGoalKeptMib = 10;    // what the scan cache keeps of a 100,000-file card
constexpr double kMib = 1024.0 * 1024.0;

// Clips of 4 MiB to 2 GiB and sidecars of a few KiB; the clips are sparse, only their size matters.
void make_card(const fs::path& card, int folders)
{
    std::uint64_t state = 42;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int folder = 0; folder < folders; ++folder) {
        char name[32];
        std::snprintf(name, sizeof name, "%03dCANON", 100 + folder);
        const fs::path dir = card / "DCIM" / name;
        fs::create_directories(dir);
        for (int clip = 0; clip < kClipsPerFolder; ++clip) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "MVI_%05d", folder * kClipsPerFolder + clip);
            const bool photo = clip % 3 == 0;
            std::ofstream(dir / (std::string(stem) + (photo ? ".CR3" : ".MP4")), std::ios::binary).flush();
            fs::resize_file(dir / (std::string(stem) + (photo ? ".CR3" : ".MP4")),
                            (4ULL << 20) + next() % (photo ? (60ULL << 20) : (2ULL << 30)));
            std::ofstream sidecar(dir / (std::string(stem) + (photo ? ".JPG" : ".XML")), std::ios::binary);
            sidecar << std::string(1024 + next() % 8192, 's');
        }
    }
}

// find's listing, its output read through to the end as a scanner would; its CPU from wait4.
Run run_find(const fs::path& card, std::size_t& lines)
{
    Run run;
    run.load = load_now();
    int out[2];
    if (::pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string path = card.string();
    char* argv[] = {const_cast<char*>("find"), const_cast<char*>(path.c_str()), const_cast<char*>("-printf"),
                    const_cast<char*>("%s %T@ %p\n"), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    lines = 0;
    char buffer[1 << 16];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    ::close(out[0]);
    rusage usage {};
    int status = 0;
    if (spawned == 0)
        ::wait4(pid, &status, 0, &usage);
    run.seconds = seconds_since(start);
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                      + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // No peak RSS: a child's ru_maxrss keeps the high-water mark of the process it was spawned
    // from (this one, holding the card's data), not find's own.
    return run;
}

// One program with its project, planning the card over the bridge.
struct Planner {
    std::string label;
    std::unique_ptr<ProgramProcess> program;
    std::unique_ptr<BridgeSession> page;
    Json request;
    std::string scan_id;   // of the last walk
    std::uint64_t planned_files = 0;
    int walks_when_cached = 0;

    // Plans with `scan_id` (null: walk the card); false, with the reason on stderr, when it fails.
    bool plan(const Json& scan_id_argument, Run& run)
    {
        run.load = load_now();
        const double cpu_before = cpu_seconds(program->pid());
        const double faults_before = minor_faults(program->pid());
        const auto start = std::chrono::steady_clock::now();
        const auto reply = page->invoke("plan_copy", {{"req", request}, {"scanId", scan_id_argument}});
        run.seconds = seconds_since(start);
        run.cpu_seconds = cpu_seconds(program->pid()) - cpu_before;
        run.minor_faults = minor_faults(program->pid()) - faults_before;
        run.peak_mib = peak_rss_mib(program->pid());
        if (reply.status != 200) {
            std::fprintf(stderr, "%s plan_copy: %s\n", label.c_str(), reply.body.dump().c_str());
            return false;
        }
        planned_files = reply.body.value("fileCount", std::uint64_t{0});
        const std::string answered = reply.body.value("scanId", "");
        if (!scan_id_argument.is_null() && answered != scan_id)
            ++walks_when_cached;
        scan_id = answered;
        return true;
    }
};

std::unique_ptr<Planner> start_planner(std::string label, const fs::path& home, const fs::path& binary,
                                       const fs::path& media, const fs::path& facts, const fs::path& card,
                                       const fs::path& work)
{
    auto planner = std::make_unique<Planner>();
    planner->label = std::move(label);
    planner->program = std::make_unique<ProgramProcess>(
        home, std::vector<std::string>{"--headless"},
        std::vector<std::string>{"KELVARIN_TEST_MEDIA_ROOTS=" + media.string(),
                                 "KELVARIN_TEST_DISK_FACTS_ROOT=" + facts.string()},
        binary);
    const auto address = planner->program->wait_for_launch_address();
    if (address.empty()) {
        std::fprintf(stderr, "%s did not start: %s\n", planner->label.c_str(), planner->program->errors().c_str());
        return nullptr;
    }
    planner->page = std::make_unique<BridgeSession>(address);
    // A walk of a big card on a loaded machine outlasts the HTTP client's default of five seconds.
    if (planner->page->page().client)
        planner->page->page().client->set_read_timeout(std::chrono::minutes(5));
    fs::create_directories(work);
    const auto created = planner->page->invoke("create_project", {{"input",
                                                                   {{"name", "bench"},
                                                                    {"shootDate", "2026-03-01"},
                                                                    {"presetId", "builtin-photo"},
                                                                    {"ingestOrganization", "flat"},
                                                                    {"parentDir", work.string()},
                                                                    {"lang", "en"}}}});
    if (created.status != 200) {
        std::fprintf(stderr, "%s create_project: %s\n", planner->label.c_str(), created.body.dump().c_str());
        return nullptr;
    }
    planner->request = {{"projectId", created.body.value("id", "")},
                        {"mountPoint", card.string()},
                        {"cameraSlot", "A"},
                        {"verify", "full"},
                        {"lang", "en"}};
    return planner;
}

void print_header()
{
    std::printf("%-44s %9s %15s %8s %10s %7s %5s\n", "", "median s", "min-max s", "÷ find", "peak RSS", "CPU s",
                "load");
}

void print_row(const std::string& label, const std::vector<Run>& runs, double find_median)
{
    std::vector<double> seconds, cpu;
    double peak = 0;
    for (const auto& run : runs) {
        seconds.push_back(run.seconds);
        cpu.push_back(run.cpu_seconds);
        peak = std::max(peak, run.peak_mib);
    }
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    char spread[40];
    std::snprintf(spread, sizeof spread, "%.3f-%.3f", *low, *high);
    char ratio[16] = "";
    if (find_median > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", median(seconds) / find_median);
    char peak_text[24] = "-";
    if (peak > 0)
        std::snprintf(peak_text, sizeof peak_text, "%.1f MiB", peak);
    std::printf("%-44s %9.3f %15s %8s %10s %7.2f %5.1f\n", label.c_str(), median(seconds), spread, ratio, peak_text,
                median(cpu), runs.front().load);
}

// malloc's bytes in use (arenas and mapped blocks): what a structure built between two readings
// holds, whatever the allocator rounds up.
double heap_in_use()
{
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

}  // namespace

int main()
{
    const char* rounds_text = std::getenv("KELVARIN_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 5);
    const char* scale_text = std::getenv("KELVARIN_BENCH_SCALE");
    const double scale = scale_text ? std::atof(scale_text) : 1.0;
    const int folders = std::max(1, static_cast<int>(100'000 * scale) / (2 * kClipsPerFolder));
    const char* before_binary = std::getenv("KELVARIN_BENCH_PLAN_BEFORE");

    TempDir root;
    const fs::path base = fs::canonical(root.path());
    const fs::path media = base / "media";
    const fs::path card = media / "A001";
    DiskTree tree(base / "facts");
    tree.add_disk("sda", 8, 0, kSataBus);
    tree.add_partition("sda", "sda1", 8, 1, "work-volume");
    tree.add_disk("sdb", 8, 16, kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
    tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree.add_mount(card, 8, 17, "exfat", "/dev/sdb1");
    make_card(card, folders);

    std::vector<std::unique_ptr<Planner>> planners;
    planners.push_back(start_planner("plan_copy", base / "home", KELVARIN_BINARY, media, tree.root(), card, base / "work"));
    if (before_binary && *before_binary)
        planners.push_back(start_planner("plan_copy before", base / "home-before", before_binary, media, tree.root(), card,
                                         base / "work-before"));
    if (std::any_of(planners.begin(), planners.end(), [](const auto& p) { return !p; }))
        return 1;

    // Contenders of the first plan: find (index planners.size()) and each program, in an order
    // that rotates by round so that a change of load falls on all of them.
    const std::size_t contenders = planners.size() + 1;
    std::vector<Run> find_runs;
    std::vector<std::vector<Run>> first_runs(planners.size()), cached_runs(planners.size());
    std::size_t find_lines = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders; ++k) {
            const std::size_t who = (k + static_cast<std::size_t>(round)) % contenders;
            if (who == planners.size()) {
                find_runs.push_back(run_find(card, find_lines));
                continue;
            }
            Run run;
            if (!planners[who]->plan(nullptr, run))
                return 1;
            first_runs[who].push_back(run);
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < planners.size(); ++k) {
            auto& planner = *planners[(k + static_cast<std::size_t>(round)) % planners.size()];
            Run run;
            if (!planner.plan(planner.scan_id, run))
                return 1;
            cached_runs[(k + static_cast<std::size_t>(round)) % planners.size()].push_back(run);
        }
    }
    for (auto& planner : planners)
        planner->program->stop(SIGTERM);

    // What the scan cache keeps of this card, measured in this process on the same walk.
    auto classifier = core::MediaExtensionMap::defaults().compile();
    double clips_bytes = 0, packed_heap = 0;
    std::size_t packed_counted = 0;
    if (!classifier.is_error()) {
        const double before_scan = heap_in_use();
        auto scan = core::scanner::scan_card_root_with_classifier(card, core::scanner::kDefaultShootDayBoundary,
                                                                  *classifier);
        if (scan.is_error()) {
            std::fprintf(stderr, "scan: %s\n", scan.error().message().c_str());
            return 1;
        }
        clips_bytes = heap_in_use() - before_scan;
        const double before_pack = heap_in_use();
        auto packed = std::make_unique<tasks::PackedCardScan>(tasks::PackedCardScan::pack(*scan));
        packed_heap = heap_in_use() - before_pack;
        packed_counted = packed->kept_bytes();
    }

    auto seconds_of = [](const std::vector<Run>& runs) {
        std::vector<double> seconds;
        for (const auto& run : runs)
            seconds.push_back(run.seconds);
        return seconds;
    };
    const auto find_seconds = seconds_of(find_runs);
    const double find_median = median(find_seconds);
    const auto files = static_cast<double>(planners.front()->planned_files);
    std::printf("card: %d files in %d folders (find lists %zu entries), plan counts %llu files; metadata warm; "
                "%d rounds\n",
                folders * kClipsPerFolder * 2, folders, find_lines,
                static_cast<unsigned long long>(planners.front()->planned_files), rounds);
    print_header();
    print_row("find -printf '%s %T@ %p'", find_runs, 0);
    for (std::size_t i = 0; i < planners.size(); ++i)
        print_row(planners[i]->label + ", first (walks the card)", first_runs[i], find_median);
    for (std::size_t i = 0; i < planners.size(); ++i)
        print_row(planners[i]->label + ", same scan id (cached)", cached_runs[i], find_median);
    // The median answers the goal; the fastest against the fastest sits beside it because a walk
    // of this size is easily pushed by other work on the machine, and the best round of each shows
    // what the code costs when nothing interferes.
    const double find_fastest = *std::min_element(find_seconds.begin(), find_seconds.end());
    for (std::size_t i = 0; i < planners.size(); ++i) {
        const auto plan_seconds = seconds_of(first_runs[i]);
        std::printf("ratio first %s / find: %.2f (goal <= %.1f); fastest / fastest: %.2f\n", planners[i]->label.c_str(),
                    median(plan_seconds) / find_median, kGoalRatio,
                    *std::min_element(plan_seconds.begin(), plan_seconds.end()) / find_fastest);
    }
    // How many pages a plan touches afresh depends on what the allocator kept from the plans
    // before it; on this machine that moves a plan's CPU between runs of the same code.
    auto faults_of = [](const std::vector<Run>& runs) {
        std::vector<double> faults;
        for (const auto& run : runs)
            faults.push_back(run.minor_faults);
        return median(faults);
    };
    for (std::size_t i = 0; i < planners.size(); ++i)
        std::printf("%s: page faults a plan (median): first %.0f, cached %.0f\n", planners[i]->label.c_str(),
                    faults_of(first_runs[i]), faults_of(cached_runs[i]));
    for (const auto& planner : planners)
        std::printf("%s: walks during the %d cached plans: %d (goal: 0)\n", planner->label.c_str(), rounds,
                    planner->walks_when_cached);
    std::printf("%-44s %6.2f MiB counted, %6.2f MiB heap (%.0f bytes a file); as clips %.2f MiB heap "
                "(goal <= %.2f MiB for %.0f files: %.0f MiB per 100,000)\n",
                "kept per cached scan", static_cast<double>(packed_counted) / kMib, packed_heap / kMib,
                files > 0 ? packed_heap / files : 0, clips_bytes / kMib, kGoalKeptMib * files / 100'000, files, kGoalKeptMib);
    return 0;
}
