// A user's file transfer through the real program, as the page makes it: plan_file_copy (the
// preview of every file answered to the page), start_file_copy, the run on the task worker while
// the page's event stream is open, until the page is told the task ended; the page's task list is
// asked for every 1.8 s meanwhile, as the page asks. KELVARIN_BENCH_FILES files of 4 KiB, five to
// a folder, to two destination folders, verify "none" as cp verifies nothing. Against it, on the
// same source and in the same rounds (interleaved, the order rotating each round): cp -r to both
// destinations, then sync. The source's pages are read into the cache before every run, for each
// contender alike.
//   program before (with KELVARIN_BENCH_BEFORE_PROGRAM, the path of another build of the program,
//                  say of the previous commit): the same transfer through that build.
// Each program is started once and runs every round's transfer, as a user's program runs one after
// another; its peak RSS is its own high-water mark (idle included), printed after each transfer.
// The program's time is the plan's answer plus the run: what the page waits for, without the time
// the page itself takes to read the answer.
//
// With KELVARIN_BENCH_IMPORT=1 the program's road is an asset import instead (plan_asset_import,
// start_asset_import) into a photo project made for each round, its one destination, against cp -r
// to one folder, then sync. With KELVARIN_BENCH_ONE_DESTINATION=1 a file transfer has one destination
// too (against cp -r to one folder, then sync): what an import costs beyond the same copy.
// After each import the project's page is read once (get_project_detail), as a user opens it: its
// recount of the folder the import just counted, where nothing changed since.
// TMPDIR decides where the source, the destinations and the program's home live. KELVARIN_BENCH_ROUNDS
// (default 3), KELVARIN_BENCH_FILES (default 20000).
//   bench_program_transfer   (runs the program of its own build, which needs KELVARIN_TEST_HOOKS)

#include "bench_support.hpp"
#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace kelvarin::testing;

namespace {

using kelvarin::bench::cpu_seconds;
using kelvarin::bench::load_now;
using kelvarin::bench::median;
using kelvarin::bench::peak_rss_mib;
using kelvarin::bench::seconds_since;
using kelvarin::bench::shell;
using kelvarin::bench::shell_quoted;
using kelvarin::bench::write_random;

constexpr std::size_t kFileBytes = 4 * 1024;
constexpr int kFilesPerFolder = 5;
constexpr double kGoalPeakMib = 64;
constexpr auto kRunLimit = std::chrono::hours(1);   // a failure limit, never a measure
constexpr auto kListingInterval = std::chrono::milliseconds(1800);

struct ProgramRun : bench::Run {
    double plan_seconds = 0;
    double page_seconds = 0;       // the project page's read after an import
    double page_cpu_seconds = 0;
};

// Every file's pages in the cache, as the suite's transfer rows leave their source.
void read_through(const fs::path& root)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::FILE* file = std::fopen(entry.path().c_str(), "rb");
        if (!file)
            continue;
        while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
        }
        std::fclose(file);
    }
}

// The page's event stream, read as fast as it comes on a thread of its own: a transfer sends
// several events per file, and only the end of each task is kept.
class TransferEvents {
public:
    explicit TransferEvents(const Launched& page)
        : client_("127.0.0.1", std::stoi(page.origin.substr(page.origin.rfind(':') + 1)))
    {
        // The program writes a keep-alive comment only every 15 s; a quiet stream is not a dead one.
        client_.set_read_timeout(std::chrono::seconds(60));
        reader_ = std::thread([this, path = events_path(page),
                               headers = httplib::Headers{{"Cookie", page.cookie}, {"Origin", page.origin}}] {
            client_.Get(path, headers, [this](const char* data, std::size_t length) { return take(data, length); });
            std::lock_guard held(mutex_);
            open_ = true;   // the stream ended: a waiting constructor goes on, and no end will come
            arrived_.notify_all();
        });
        // A stream opened after a task ended would never hear of its end.
        std::unique_lock held(mutex_);
        arrived_.wait_for(held, std::chrono::seconds(60), [&] { return open_; });
    }
    ~TransferEvents()
    {
        {
            std::lock_guard held(mutex_);
            stopping_ = true;
        }
        client_.stop();
        reader_.join();
    }
    TransferEvents(const TransferEvents&) = delete;
    TransferEvents& operator=(const TransferEvents&) = delete;

    // The state task `id` was announced to have ended in ("done", or the state and its snapshot),
    // or nothing when no end came within `limit`.
    std::optional<std::string> wait_for_end(const std::string& id, std::chrono::milliseconds limit)
    {
        std::unique_lock held(mutex_);
        if (!arrived_.wait_for(held, limit, [&] { return ended_.count(id) > 0; }))
            return std::nullopt;
        return ended_[id];
    }

private:
    bool take(const char* data, std::size_t length)
    {
        pending_.append(data, length);
        std::size_t from = 0;
        for (auto end = pending_.find("\n\n", from); end != std::string::npos; end = pending_.find("\n\n", from)) {
            const std::string_view frame(pending_.data() + from, end - from);
            from = end + 2;
            if (frame.starts_with("event: hello")) {
                std::lock_guard held(mutex_);
                open_ = true;
                arrived_.notify_all();
            }
            const auto at = frame.find("data: ");
            if (at == std::string_view::npos || frame.find("\"transfer://state\"") == std::string_view::npos)
                continue;
            const auto message = core::Json::parse(frame.substr(at + 6), nullptr, false);
            if (!message.is_object() || message.value("event", "") != "transfer://state")
                continue;
            const auto& payload = message["payload"];
            const auto state = payload.value("state", "");
            if (state == "queued" || state == "copying" || state == "verifying")
                continue;
            std::lock_guard held(mutex_);
            ended_[payload.value("id", "")] = state == "done" ? state : state + ": " + payload.dump();
            arrived_.notify_all();
        }
        pending_.erase(0, from);
        std::lock_guard held(mutex_);
        return !stopping_;
    }

    httplib::Client client_;
    std::string pending_;   // stream text not yet split into frames (the reader's own)
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, std::string> ended_;
    bool open_ = false;
    bool stopping_ = false;
    std::thread reader_;
};

// One running program with the page's session and event stream, on a fixed disk that holds
// every folder of the benchmark.
class TransferringProgram {
public:
    TransferringProgram(const fs::path& base, const std::string& name, const fs::path& binary)
        : home_(base / name), destinations_(base / (name + " destinations")), tree_(base / (name + " facts"))
    {
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        program_ = std::make_unique<ProgramProcess>(
            home_, std::vector<std::string>{"--headless"},
            std::vector<std::string>{"KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string()}, binary);
        const auto address = program_->wait_for_launch_address();
        if (address.empty())
            return;
        page_.emplace(address);
        events_.emplace(page_->page());
    }

    bool started() const { return events_.has_value(); }
    ProgramProcess& process() { return *program_; }

    // Fresh empty destinations for the next transfer (untimed): two folders, or for an import a new
    // project, whose id `project` then holds.
    std::vector<fs::path> fresh_destinations(bool import, bool one_destination, std::string& project)
    {
        fs::remove_all(destinations_);
        std::vector<fs::path> paths = {destinations_ / "d1"};
        if (!one_destination)
            paths.push_back(destinations_ / "d2");
        for (const auto& path : paths)
            fs::create_directories(path);
        if (!import)
            return paths;
        auto created = create_photo_project(*page_, fmt::format("导入 {}", ++projects_), destinations_);
        project = created.status == 200 ? created.body.value("id", "") : "";
        return {fs::path(created.body.value("rootPath", ""))};
    }

    // Plans and runs one transfer of `source` to `destinations` as the page does (an import into
    // `project` when one is given); answers the task's end state ("done" on success) with the plan's
    // and the whole road's seconds in `run`.
    std::string transfer(const fs::path& source, const std::vector<fs::path>& destinations, const std::string& project,
                         ProgramRun& run)
    {
        auto paths = core::Json::array();
        if (project.empty())
            for (const auto& destination : destinations)
                paths.push_back(destination.string());
        core::Json request = {{"req", {{"sources", {source.string()}}, {"destinations", paths}, {"verify", "none"}}}};
        if (!project.empty()) {
            request["req"]["projectId"] = project;
            request["req"]["splitFolders"] = false;
        }
        const auto road = project.empty() ? std::pair("/ipc/plan_file_copy", "start_file_copy")
                                          : std::pair("/ipc/plan_asset_import", "start_asset_import");
        const auto& page = page_->page();
        // Asked for as a browser's page asks, with the encodings it accepts.
        httplib::Headers headers = {{"Cookie", page.cookie},
                                    {"Origin", page.origin},
                                    {"X-Kelvarin-Token", page.token},
                                    {"Accept-Encoding", "gzip, deflate, br"}};
        page.client->set_read_timeout(kRunLimit);
        auto start = std::chrono::steady_clock::now();
        auto planned = page.client->Post(road.first, headers, request.dump(), "application/json");
        run.plan_seconds = seconds_since(start);
        if (!planned || planned->status != 200)
            return "not planned: " + (planned ? planned->body : std::string("no answer"));
        const auto preview = preview_fields(planned->body);
        if (!preview.is_object() || !preview.value("blockers", core::Json::array()).empty())
            return "blocked: " + preview.dump();

        start = std::chrono::steady_clock::now();
        auto started = page_->invoke(road.second, {{"previewId", preview["previewId"]}});
        if (started.status != 200)
            return "not started: " + started.body.dump();
        // The page lists the tasks every 1.8 s besides, to repair a lost event.
        const auto id = started.body.get<std::string>();
        const auto limit = std::chrono::steady_clock::now() + kRunLimit;
        std::optional<std::string> ended;
        while (!(ended = events_->wait_for_end(id, kListingInterval)) && std::chrono::steady_clock::now() < limit)
            if (page_->invoke("list_transfer_tasks").status != 200)
                return "the task list was refused";
        run.seconds = run.plan_seconds + seconds_since(start);
        return ended.value_or("no end within the limit");
    }

    // The project page's read of `project`, as the page asks for it: the seconds it took, or a
    // negative value when it was refused.
    double read_project_page(const std::string& project)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto read = page_->invoke("get_project_detail", {{"id", project}});
        return read.status == 200 ? seconds_since(start) : -1;
    }

private:
    // The preview's fields without its tree: the tree of every file is for the page to show, and as
    // JSON values it would take the benchmark hundreds of megabytes at 100,000 files.
    static core::Json preview_fields(const std::string& text)
    {
        return core::Json::parse(
            text,
            [](int depth, core::Json::parse_event_t event, core::Json& parsed) {
                return !(depth == 1 && event == core::Json::parse_event_t::key && parsed == "entries");
            },
            false);
    }

    fs::path home_;
    fs::path destinations_;
    DiskTree tree_;
    std::unique_ptr<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
    std::optional<TransferEvents> events_;
    int projects_ = 0;
};

}  // namespace

int main()
{
    const char* rounds_text = std::getenv("KELVARIN_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 3);
    const char* files_text = std::getenv("KELVARIN_BENCH_FILES");
    const int files = std::max(kFilesPerFolder, files_text ? std::atoi(files_text) : 20000);
    const char* before_binary = std::getenv("KELVARIN_BENCH_BEFORE_PROGRAM");
    const char* import_text = std::getenv("KELVARIN_BENCH_IMPORT");
    const bool import = import_text && std::string_view(import_text) == "1";
    const char* one_destination_text = std::getenv("KELVARIN_BENCH_ONE_DESTINATION");
    const bool one_destination = import || (one_destination_text && std::string_view(one_destination_text) == "1");

    TempDir root;
    const fs::path base = fs::canonical(root.path());
    const fs::path source = base / "source";
    std::mt19937_64 random(42);
    for (int i = 0; i < files; ++i) {
        const auto folder = source / fmt::format("folder-{:05}", i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            fs::create_directories(folder);
        write_random(folder / fmt::format("file-{}.bin", i), kFileBytes, random);
    }

    std::map<std::string, std::unique_ptr<TransferringProgram>> programs;
    programs["program"] = std::make_unique<TransferringProgram>(base, "program", KELVARIN_BINARY);
    if (before_binary && *before_binary)
        programs["program before"] = std::make_unique<TransferringProgram>(base, "program before", before_binary);
    for (auto& [row, program] : programs)
        if (!program->started()) {
            std::fprintf(stderr, "the %s did not start: %s\n", row.c_str(), program->process().errors().c_str());
            return 1;
        }
    const double idle_mib = peak_rss_mib(programs["program"]->process().pid());
    const fs::path tools = base / "tools";

    std::vector<std::string> rows = {"program", "cp -r + sync"};
    if (programs.count("program before"))
        rows.insert(rows.begin() + 1, "program before");
    std::map<std::string, std::vector<ProgramRun>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto& row = rows[(k + round) % rows.size()];
            ProgramRun run;
            if (programs.count(row)) {
                auto& program = *programs[row];
                std::string project;
                const auto destinations = program.fresh_destinations(import, one_destination, project);
                if (import && project.empty()) {
                    std::fprintf(stderr, "the %s made no project\n", row.c_str());
                    return 1;
                }
                ::sync();
                read_through(source);
                const pid_t pid = program.process().pid();
                run.load = load_now();
                const double cpu_before = cpu_seconds(pid);
                const auto ended = program.transfer(source, destinations, project, run);
                run.cpu_seconds = cpu_seconds(pid) - cpu_before;
                run.peak_mib = peak_rss_mib(pid);
                if (ended != "done") {
                    std::fprintf(stderr, "the %s's transfer ended %s\n%s\n", row.c_str(), ended.c_str(),
                                 program.process().errors().c_str());
                    return 1;
                }
                if (import) {
                    const double page_cpu_before = cpu_seconds(pid);
                    run.page_seconds = program.read_project_page(project);
                    run.page_cpu_seconds = cpu_seconds(pid) - page_cpu_before;
                    if (run.page_seconds < 0) {
                        std::fprintf(stderr, "the %s's project page was refused\n", row.c_str());
                        return 1;
                    }
                }
            } else {
                fs::remove_all(tools);
                fs::create_directories(tools / "d1");
                fs::create_directories(tools / "d2");
                ::sync();
                read_through(source);
                run.load = load_now();
                const auto start = std::chrono::steady_clock::now();
                const auto to_second = one_destination ? std::string()
                                              : " && cp -r " + shell_quoted(source) + " " + shell_quoted(tools / "d2") + "/";
                if (!shell("cp -r " + shell_quoted(source) + " " + shell_quoted(tools / "d1") + "/" + to_second + " && sync"))
                    return 1;
                run.seconds = seconds_since(start);
            }
            runs[row].push_back(run);
        }
    }
    fs::remove_all(tools);

    std::printf("source: %d files of 4 KiB in %d folders, %s, verify none; %d rounds\n", files,
                (files + kFilesPerFolder - 1) / kFilesPerFolder,
                import ? "imported into a photo project" : one_destination ? "one destination" : "two destinations", rounds);
    std::printf("%-16s %9s %17s %7s %8s %8s %11s\n", "", "median s", "min-max s", "load", "plan s", "CPU s",
                "peak RSS");
    std::map<std::string, double> medians;
    for (const auto& row : rows) {
        std::vector<double> seconds, plan, cpu;
        double peak = 0;
        for (const auto& run : runs[row]) {
            seconds.push_back(run.seconds);
            plan.push_back(run.plan_seconds);
            cpu.push_back(run.cpu_seconds);
            peak = std::max(peak, run.peak_mib);
        }
        medians[row] = median(seconds);
        std::printf("%-16s %9.3f %8.3f-%-8.3f %7.1f", row.c_str(), medians[row],
                    *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()),
                    runs[row].front().load);
        if (programs.count(row))
            std::printf(" %8.3f %8.2f %7.1f MiB", median(plan), median(cpu), peak);
        std::printf("\n");
    }
    std::printf("ratio program / cp -r + sync: %.2f\n", medians["program"] / medians["cp -r + sync"]);
    const int copies = files * (one_destination ? 1 : 2);
    for (const auto& row : rows)
        if (programs.count(row)) {
            std::vector<double> cpu;
            for (const auto& run : runs[row])
                cpu.push_back(run.cpu_seconds);
            std::printf("%s CPU per file and destination: %.0f us\n", row.c_str(), median(cpu) * 1e6 / copies);
        }
    if (import)
        for (const auto& row : rows)
            if (programs.count(row)) {
                std::vector<double> page, page_cpu;
                for (const auto& run : runs[row]) {
                    page.push_back(run.page_seconds);
                    page_cpu.push_back(run.page_cpu_seconds);
                }
                std::printf("%s project page after the import (its recount, nothing changed): %.3f s, CPU %.3f s\n",
                            row.c_str(), median(page), median(page_cpu));
            }
    if (programs.count("program before"))
        std::printf("ratio program before / cp -r + sync: %.2f; program / program before: %.2f\n",
                    medians["program before"] / medians["cp -r + sync"], medians["program"] / medians["program before"]);
    std::printf("program peak RSS: %.1f MiB (goal <= %.0f), %.1f MiB idle before the first transfer\n",
                runs["program"].back().peak_mib, kGoalPeakMib, idle_mib);
    std::printf("program peak RSS after each transfer:");
    for (const auto& run : runs["program"])
        std::printf(" %.1f", run.peak_mib);
    std::printf(" MiB\n");
    for (auto& [row, program] : programs)
        program->process().stop(SIGTERM);
    return 0;
}
