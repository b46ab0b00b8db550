// Catalogue reads through the real program, as pages make them: the program (headless, in a
// temporary home) starts on a catalogue of 2,000 card-copy reports (or KELVARIN_BENCH_REPORTS) in 40 projects, made here before
// it starts, and answers over the bridge
//   list_projects, get_dashboard_stats, the reports dialog's first page of list_task_reports
//   (100 reports, as the dialog asks), the first page of one project's reports (as a project's
//   dialog asks) and the whole unpaged list,
// each from one client and from 8 clients at once (8 connections, each calling back to back). The
// rounds interleave every command and client count, the order rotating each round. Each row prints
// the per-call wall time (median, min–max over all calls of all rounds), the 8-client median against
// the one-client median, the program's CPU time per call, its peak RSS and the load at the row's
// first batch.
//
// Then the ledger: the end of a 20,000-file card job is written by the code the program runs at a
// job's end, on a real catalogue file, with SQLite's commit hook counting the commits it makes.
//
// Not a test: nothing fails on a time.
//   bench_catalogue   (runs the program of its own build; KELVARIN_BENCH_ROUNDS, default 5;
//                      KELVARIN_BENCH_REPORTS, the card-copy reports, default 2,000;
//                      KELVARIN_BENCH_COMMAND=<row>[;<row>...] measures those rows' commands alone;
//                      KELVARIN_BENCH_BEFORE_PROGRAM=<another build of the program> serves its own copy
//                      of the catalogue in the same rounds, its rows marked ", before")

#include "bench_support.hpp"
#include "core/report/task_report.hpp"
#include "store/catalogue/db.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/terminal_record.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

using kelvarin::bench::cpu_seconds;
using kelvarin::bench::load_now;
using kelvarin::bench::median;
using kelvarin::bench::peak_rss_mib;

constexpr int kDefaultReports = 2000;
constexpr int kProjects = 40;
constexpr int kCallsPerClient = 20;
constexpr int kManyClients = 8;
constexpr int kLedgerFiles = 20000;
// Program CPU per first page, at 2,000 reports and at 20,000.
constexpr double kGoalFirstPageCpuMs = 10;
constexpr double kGoalFirstPageCpuMsLarge = 20;
constexpr double kGoalManyClientsRatio = 2;

// A finished card copy to two destinations with its manifests, as a job stores it (~1.4 KB).
std::string stored_report(int index, const std::string& project_id, const std::string& started_at)
{
    auto report = core::report::TaskReport::make("cardCopy", fmt::format("session-{:05}", index), "done");
    report.project_id = project_id;
    report.project_name = "Project " + project_id;
    report.source_label = fmt::format("CARD-{:04} · A", index % 97);
    report.started_at = started_at;   // a card copy's record has no creation time of its own
    report.finished_at = started_at;
    report.duration_secs = 600;
    report.source_files = 1200;
    report.source_bytes = 64'000'000'000ULL;
    report.verify_mode = "full";
    for (const auto* label : {"work", "backup"}) {
        core::report::ReportDestination destination;
        destination.label = label;
        destination.path = fmt::format("/media/editor/{}/Projects/{}/Footage/Day {:02}/A{:03}", label, project_id,
                                       index % 30, index % 1000);
        destination.state = "done";
        destination.copied_files = 1200;
        destination.skipped_files = 0;
        destination.renamed_files = 0;
        destination.completed_files = 1200;
        destination.processed_bytes = 64'000'000'000ULL;
        destination.progress_bytes = 64'000'000'000ULL;
        destination.verification = "passed";
        destination.verify_description = "xxHash64 of every file read back from the destination";
        report.mhl_paths.push_back(destination.path + "/ascmhl/0001_A" + std::to_string(index) + ".mhl");
        report.destinations.push_back(std::move(destination));
    }
    return core::report::task_report_json_text(report);
}

// How many card-copy reports the catalogue holds: KELVARIN_BENCH_REPORTS, default 2,000.
int report_count()
{
    static const int count = [] {
        const char* text = std::getenv("KELVARIN_BENCH_REPORTS");
        return text && std::atoi(text) > 0 ? std::atoi(text) : kDefaultReports;
    }();
    return count;
}

// The catalogue the program starts on.
bool make_catalogue(const fs::path& data_directory, const fs::path& project_roots)
{
    auto connection = store::init_db(data_directory);
    if (connection.is_error())
        return false;
    auto& db = *connection;
    auto transaction = db.begin_immediate();
    if (transaction.is_error())
        return false;
    for (int p = 0; p < kProjects; ++p) {
        const auto id = fmt::format("project-{:03}", p);
        fs::create_directories(project_roots / id);
        if (db.execute("INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
                       "total_bytes, total_files, created_at) VALUES (?1, ?2, '2026-03-01', ?3, 'builtin-video', "
                       "'Video', 'video', 'active', 0, 0, ?4)",
                       id, "Project " + id, (project_roots / id).string(),
                       fmt::format("2026-0{}-01T09:00:00Z", 1 + p % 9))
                .is_error())
            return false;
    }
    using namespace std::chrono;
    for (int i = 0; i < report_count(); ++i) {
        const auto project_id = fmt::format("project-{:03}", i % kProjects);
        // One a quarter of an hour from the first of March 2026.
        const auto started_at = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                            sys_seconds(sys_days(2026y / March / 1)) + minutes(15 * i));
        if (db.execute("INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, "
                       "finished_at, file_count, total_bytes, verify_mode, verify_result, destinations, status, "
                       "report_json) VALUES (?1, ?2, 'card', 'CARD', 'A', ?3, ?3, 1200, 64000000000, 'full', "
                       "'passed', '[]', 'done', ?4)",
                       fmt::format("session-{:05}", i), project_id, started_at,
                       stored_report(i, project_id, started_at))
                .is_error())
            return false;
    }
    return !transaction->commit().is_error();
}

struct Command {
    std::string row;
    std::string name;
    std::string arguments;
};

struct Batch {
    std::vector<double> call_ms;
    double cpu_seconds = 0;
    double load = 0;
};

httplib::Headers page_headers(const kelvarin::testing::Launched& page)
{
    return {{"Cookie", page.cookie}, {"Origin", page.origin}, {"X-Kelvarin-Token", page.token}};
}

// `clients` connections, each making `kCallsPerClient` calls back to back, all at once.
std::optional<Batch> call_batch(std::vector<std::unique_ptr<httplib::Client>>& connections, std::size_t clients,
                                const Command& command, const httplib::Headers& headers, pid_t program)
{
    Batch batch;
    batch.load = load_now();
    std::vector<std::vector<double>> times(clients);
    std::atomic<bool> failed = false;
    std::atomic<std::size_t> ready = 0;
    const double cpu_before = cpu_seconds(program);
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            ++ready;
            while (ready.load() < clients)   // every client starts together
                std::this_thread::yield();
            for (int i = 0; i < kCallsPerClient && !failed; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                auto answer = connections[c]->Post("/ipc/" + command.name, headers, command.arguments,
                                                   "application/json");
                const auto took = std::chrono::steady_clock::now() - begin;
                if (!answer || answer->status != 200) {
                    std::fprintf(stderr, "%s failed: %s\n", command.name.c_str(),
                                 answer ? answer->body.substr(0, 300).c_str() : "no answer");
                    failed = true;
                    return;
                }
                times[c].push_back(std::chrono::duration<double, std::milli>(took).count());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    if (failed)
        return std::nullopt;
    batch.cpu_seconds = cpu_seconds(program) - cpu_before;
    for (auto& client_times : times)
        batch.call_ms.insert(batch.call_ms.end(), client_times.begin(), client_times.end());
    return batch;
}

int commits_seen = 0;

int count_commit(void*)
{
    ++commits_seen;
    return 0;   // let it commit
}

// The end of a card job whose 20,000 files all copied, written by the code the program runs at a
// job's end, on a real catalogue file; answers the commits made and the ledger rows found after.
std::pair<int, long> ledger_commits(const fs::path& directory)
{
    auto opened = store::init_db(directory);
    if (opened.is_error())
        return {-1, 0};
    auto& connection = *opened;
    if (connection.execute("INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, "
                           "created_at) VALUES ('p', 'P', '2026-03-01', '/p', 'builtin-video', 'Video', 'video', "
                           "'2026-03-01T09:00:00Z')")
            .is_error())
        return {-1, 0};

    tasks::SessionRecord session;
    session.id = "session-ledger";
    session.project_id = "p";
    session.card_id = "card-ledger";
    session.card_label = "CARD";
    session.camera_slot = "A";
    session.started_at = "2026-03-01T10:00:00Z";
    session.finished_at = "2026-03-01T10:20:00Z";
    session.file_count = kLedgerFiles;
    session.total_bytes = std::uint64_t{kLedgerFiles} * 16384;
    session.verify_mode = "full";
    session.destinations = "[]";
    session.failed_files = "[]";
    session.report_json = stored_report(0, "p", session.started_at);
    auto outcome = std::make_shared<core::pipeline::CopyOutcome>();
    core::pipeline::PlannedFiles planned;
    for (int i = 0; i < kLedgerFiles; ++i) {
        const auto path = fmt::format("DCIM/{}KELVA/IMG_{}.JPG", 100 + i / 1000, i);
        outcome->files.emplace_back(planned.size(), core::pipeline::DestOutcomes{core::pipeline::DestOutcome::copied(path)},
                                    0x9e3779b97f4a7c15ULL * (i + 1));
        planned.add(path, path, core::FileTime{1772355600 + i, 0}, 16384);
    }
    session.outcome = outcome;
    session.planned = &planned;
    session.ledger = true;
    tasks::TaskSnapshot snapshot;
    snapshot.id = session.id;
    snapshot.state = tasks::TaskState::Done;
    tasks::TerminalRecord record{snapshot, std::nullopt, 1772356800, session.finished_at, &session};

    commits_seen = 0;
    sqlite3_commit_hook(connection.handle(), count_commit, nullptr);
    auto stored = tasks::store_terminal_state(connection, record);
    sqlite3_commit_hook(connection.handle(), nullptr, nullptr);
    if (stored.is_error()) {
        std::fprintf(stderr, "the job's end was not stored: %s\n", stored.error().message().c_str());
        return {-1, 0};
    }
    auto rows = connection.prepare("SELECT count(*) FROM copied_files WHERE session_id = 'session-ledger'");
    long count = 0;
    if (!rows.is_error() && !rows->step().is_error()) {
        auto value = rows->int64(0);
        count = value.is_error() ? 0 : static_cast<long>(*value);
    }
    return {commits_seen, count};
}

// A program serving its own copy of the catalogue, with the 8 kept-alive connections its clients use.
struct Served {
    std::string label;   // "" for this build, ", before" for KELVARIN_BENCH_BEFORE_PROGRAM
    std::unique_ptr<kelvarin::testing::ProgramProcess> process;
    httplib::Headers headers;
    std::vector<std::unique_ptr<httplib::Client>> connections;
};

std::optional<Served> serve(const fs::path& root, const fs::path& binary, std::string label)
{
    if (!make_catalogue(root / "data" / "com.kelvarin.desktop", root / "projects")) {
        std::fprintf(stderr, "the catalogue could not be made\n");
        return std::nullopt;
    }
    Served served{std::move(label), std::make_unique<kelvarin::testing::ProgramProcess>(
                                        root, std::vector<std::string>{"--headless"}, std::vector<std::string>{}, binary),
                  {}, {}};
    const auto address = served.process->wait_for_launch_address();
    if (address.empty()) {
        std::fprintf(stderr, "%s did not start: %s\n", binary.c_str(), served.process->errors().c_str());
        return std::nullopt;
    }
    const auto page = kelvarin::testing::open_launch_address(address);
    served.headers = page_headers(page);
    const auto port = std::stoi(page.origin.substr(page.origin.rfind(':') + 1));
    for (int c = 0; c < kManyClients; ++c) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);   // as browsers do
        client->set_read_timeout(std::chrono::seconds(600));
        served.connections.push_back(std::move(client));
    }
    return served;
}

}  // namespace

int main()
{
    const char* rounds_text = std::getenv("KELVARIN_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text ? std::atoi(rounds_text) : 5);
    kelvarin::testing::TempDir root;

    // This build, and another one in the same rounds when KELVARIN_BENCH_BEFORE_PROGRAM names it.
    std::vector<Served> programs;
    for (auto [label, binary] : {std::pair<std::string, const char*>{"", KELVARIN_BINARY},
                                 {", before", std::getenv("KELVARIN_BENCH_BEFORE_PROGRAM")}}) {
        if (binary == nullptr || *binary == '\0')
            continue;
        auto served = serve(root.path() / (label.empty() ? "program" : "before"), binary, label);
        if (!served)
            return 1;
        programs.push_back(std::move(*served));
    }

    std::vector<Command> commands = {
        {"list_projects", "list_projects", "{}"},
        {"get_dashboard_stats", "get_dashboard_stats", R"({"year":2026})"},
        {"list_task_reports, first page", "list_task_reports",
         R"({"filter":{},"page":{"offset":0,"limit":100}})"},
        {"list_task_reports, one project's first page", "list_task_reports",
         R"({"filter":{"projectId":"project-007"},"page":{"offset":0,"limit":100}})"},
        {"list_task_reports, every report", "list_task_reports", R"({"filter":{}})"},
    };
    // Some commands alone (one, for a profile of it): KELVARIN_BENCH_COMMAND names their rows, ';' between.
    if (const char* only = std::getenv("KELVARIN_BENCH_COMMAND")) {
        const auto named = ";" + std::string(only) + ";";
        std::erase_if(commands, [&](const Command& command) { return named.find(";" + command.row + ";") == std::string::npos; });
    }
    const std::vector<std::size_t> client_counts = {1, kManyClients};
    // Every command once from each connection first: pools, caches and connections warm.
    for (auto& served : programs)
        for (const auto& command : commands)
            if (!call_batch(served.connections, kManyClients, command, served.headers, served.process->pid()))
                return 1;

    using Row = std::tuple<std::string, std::string, std::size_t>;   // program, command, clients
    std::map<Row, std::vector<Batch>> results;
    const std::size_t contenders = programs.size() * commands.size() * client_counts.size();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders; ++k) {
            const auto which = (k + static_cast<std::size_t>(round)) % contenders;
            auto& served = programs[which % programs.size()];
            const auto& command = commands[which / programs.size() / client_counts.size()];
            const auto clients = client_counts[which / programs.size() % client_counts.size()];
            auto batch = call_batch(served.connections, clients, command, served.headers, served.process->pid());
            if (!batch)
                return 1;
            results[{served.label, command.row, clients}].push_back(std::move(*batch));
        }
    }
    std::map<std::string, double> peaks;
    for (auto& served : programs) {
        peaks[served.label] = peak_rss_mib(served.process->pid());
        served.process->stop(SIGTERM);
    }

    std::printf("catalogue: %d card-copy reports in %d projects; %d calls per client per round, %d rounds\n", report_count(),
                kProjects, kCallsPerClient, rounds);
    std::printf("%-52s %9s %17s %8s %11s %9s %6s\n", "per call", "median ms", "min-max ms", "8 ÷ 1", "CPU ms/call",
                "peak RSS", "load");
    std::map<Row, double> medians;
    for (const auto& command : commands) {
        for (const auto& served : programs) {
            for (auto clients : client_counts) {
                const Row row{served.label, command.row, clients};
                const auto& batches = results[row];
                std::vector<double> calls;
                double cpu = 0;
                for (const auto& batch : batches) {
                    calls.insert(calls.end(), batch.call_ms.begin(), batch.call_ms.end());
                    cpu += batch.cpu_seconds;
                }
                const auto middle = median(calls);
                medians[row] = middle;
                const auto label =
                    fmt::format("{}, {} client{}{}", command.row, clients, clients == 1 ? "" : "s", served.label);
                const auto ratio = clients == 1
                                       ? std::string()
                                       : fmt::format("{:.2f}", middle / medians[{served.label, command.row, 1}]);
                std::printf("%-52s %9.2f %8.2f-%-8.2f %8s %11.2f %5.1f MiB %6.1f\n", label.c_str(), middle,
                            *std::min_element(calls.begin(), calls.end()),
                            *std::max_element(calls.begin(), calls.end()), ratio.c_str(),
                            cpu * 1000 / static_cast<double>(calls.size()), peaks[served.label], batches.front().load);
            }
        }
    }
    std::printf("goals: list_task_reports first page <= %.0f ms of program CPU at %d reports, <= %.0f ms at 20000 "
                "(KELVARIN_BENCH_REPORTS=20000); each command with %d clients <= %.0fx its one-client time\n",
                kGoalFirstPageCpuMs, kDefaultReports, kGoalFirstPageCpuMsLarge, kManyClients, kGoalManyClientsRatio);

    const auto [commits, rows] = ledger_commits(root.path() / "ledger");
    if (commits < 0)
        return 1;
    std::printf("ledger of a %d-file card at the job's end: %d commit%s, %ld ledger rows (goal: one commit)\n",
                kLedgerFiles, commits, commits == 1 ? "" : "s", rows);
    return 0;
}
