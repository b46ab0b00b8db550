// The ingest page's preview of a 10,000-file card, through the real program over the bridge as the
// page calls it: the first `plan_copy` (which walks the card) against `find <card> -printf '%s %T@
// %p\n'` over the same tree, interleaved round by round, then `plan_copy` again with the scan id
// the first one answered, which must be served from the scan cache without walking the card.
// Every walk issues a new scan id, so a reply with the same scan id proves no walk took place.
// Metadata is warm: the tree was just written and nothing is dropped between rounds.
//
// The card is a fake removable USB volume (the program's disk-facts and media-roots seams), so the
// build needs KELVARIN_TEST_HOOKS. KELVARIN_BENCH_ROUNDS (default 5) sets the rounds.
//   bench_plan

#include "bench_support.hpp"
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {

using kelvarin::bench::median;

constexpr int kFolders = 40;
constexpr int kClipsPerFolder = 125;   // each clip: a video and its sidecar, so 10,000 files

// Clips of 4 MiB to 2 GiB and sidecars of a few KiB; the clips are sparse, only their size matters.
void make_card(const fs::path& card)
{
    std::uint64_t state = 42;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int folder = 0; folder < kFolders; ++folder) {
        char name[32];
        std::snprintf(name, sizeof name, "%03dCANON", 100 + folder);
        const fs::path dir = card / "DCIM" / name;
        fs::create_directories(dir);
        for (int clip = 0; clip < kClipsPerFolder; ++clip) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "MVI_%04d", folder * kClipsPerFolder + clip);
            const bool photo = clip % 3 == 0;
            std::ofstream(dir / (std::string(stem) + (photo ? ".CR3" : ".MP4")), std::ios::binary).flush();
            fs::resize_file(dir / (std::string(stem) + (photo ? ".CR3" : ".MP4")),
                            (4ULL << 20) + next() % (photo ? (60ULL << 20) : (2ULL << 30)));
            std::ofstream sidecar(dir / (std::string(stem) + (photo ? ".JPG" : ".XML")), std::ios::binary);
            sidecar << std::string(1024 + next() % 8192, 's');
        }
    }
}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The wall time of the find listing, its output read through to the end as a scanner would.
double time_find(const fs::path& card, std::size_t& lines)
{
    const std::string command = "find '" + card.string() + "' -printf '%s %T@ %p\\n'";
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[1 << 16];
    lines = 0;
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe))
        lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    pclose(pipe);
    return milliseconds_since(start);
}

void print_rounds(const char* label, const std::vector<double>& values)
{
    std::printf("%-30s", label);
    for (double value : values)
        std::printf(" %8.1f", value);
    std::printf("   median %8.1f ms\n", median(values));
}

}  // namespace

int main()
{
    const char* rounds_text = std::getenv("KELVARIN_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 5);

    TempDir root;
    const fs::path base = fs::canonical(root.path());
    const fs::path media = base / "media";
    const fs::path card = media / "A001";
    const fs::path work = base / "work";
    fs::create_directories(work);
    DiskTree tree(base / "facts");
    tree.add_disk("sda", 8, 0, kSataBus);
    tree.add_partition("sda", "sda1", 8, 1, "work-volume");
    tree.add_disk("sdb", 8, 16, kUsbBus, true);
    tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
    tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    tree.add_mount(card, 8, 17, "exfat", "/dev/sdb1");
    make_card(card);

    ProgramProcess program(base / "home", {"--headless"},
                           {"KELVARIN_TEST_MEDIA_ROOTS=" + media.string(),
                            "KELVARIN_TEST_DISK_FACTS_ROOT=" + tree.root().string()});
    const auto address = program.wait_for_launch_address();
    if (address.empty()) {
        std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
        return 1;
    }
    BridgeSession page(address);
    const auto created = page.invoke("create_project", {{"input",
                                                         {{"name", "bench"},
                                                          {"shootDate", "2026-03-01"},
                                                          {"presetId", "builtin-photo"},
                                                          {"ingestOrganization", "flat"},
                                                          {"parentDir", work.string()},
                                                          {"lang", "en"}}}});
    if (created.status != 200) {
        std::fprintf(stderr, "create_project: %s\n", created.body.dump().c_str());
        return 1;
    }
    const Json request = {{"projectId", created.body.value("id", "")},
                          {"mountPoint", card.string()},
                          {"cameraSlot", "A"},
                          {"verify", "full"},
                          {"lang", "en"}};

    std::vector<double> find_ms, plan_ms;
    std::size_t find_lines = 0;
    std::uint64_t planned_files = 0;
    std::string scan_id;
    for (int round = 0; round < rounds; ++round) {
        find_ms.push_back(time_find(card, find_lines));
        const auto start = std::chrono::steady_clock::now();
        const auto reply = page.invoke("plan_copy", {{"req", request}, {"scanId", nullptr}});
        plan_ms.push_back(milliseconds_since(start));
        if (reply.status != 200) {
            std::fprintf(stderr, "plan_copy: %s\n", reply.body.dump().c_str());
            return 1;
        }
        planned_files = reply.body.value("fileCount", std::uint64_t{0});
        scan_id = reply.body.value("scanId", "");
    }

    // A walk always issues a new scan id: every scan id other than the one asked for is a walk.
    std::vector<double> cached_ms;
    int walks = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = page.invoke("plan_copy", {{"req", request}, {"scanId", scan_id}});
        cached_ms.push_back(milliseconds_since(start));
        if (reply.status != 200) {
            std::fprintf(stderr, "plan_copy (cached): %s\n", reply.body.dump().c_str());
            return 1;
        }
        if (reply.body.value("scanId", "") != scan_id)
            ++walks;
    }

    std::printf("card: %d files in %d folders (find lists %zu entries), plan counts %llu files; metadata warm\n",
                kFolders * kClipsPerFolder * 2, kFolders, find_lines, static_cast<unsigned long long>(planned_files));
    print_rounds("find -printf", find_ms);
    print_rounds("plan_copy, first (walks)", plan_ms);
    std::printf("ratio plan_copy / find: %.2fx (goal <= 1.5x)\n", median(plan_ms) / median(find_ms));
    print_rounds("plan_copy, same scan id", cached_ms);
    std::printf("walks during the %d cached plans: %d (goal: 0, each under 50 ms)\n", rounds, walks);
    program.stop(SIGTERM);
    return 0;
}
