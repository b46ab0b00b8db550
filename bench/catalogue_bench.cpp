// Catalogue reads through the real program, as pages make them: the program (headless, in a
// temporary home) starts on a catalogue of 2,000 card-copy reports (or KELVARIN_BENCH_REPORTS) in 40
// projects, made as the program makes it (the projects and one card copy through its bridge, that
// copy's row then cloned with new ids, projects and times) before it starts, and answers over the
// bridge
//   list_projects, get_dashboard_stats, the reports dialog's first page of list_task_reports
//   (100 reports, as the dialog asks), the first page of one project's reports (as a project's
//   dialog asks), the first page of a date range that holds every report, the first page of one
//   result (every report "done") and the whole unpaged list,
// each from one client and from 8 clients at once (8 connections, each calling back to back). The
// rounds interleave every command and client count, the order rotating each round. Each row prints
// the per-call wall time (median, min–max over all calls of all rounds), the 8-client median against
// the one-client median, the program's CPU time per call, its peak RSS and the load at the row's
// first batch; then the program's resident size at rest before the calls and after them.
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
#include "core/encoding/time_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/report/task_report.hpp"
#include "store/catalogue/db.hpp"
#include "support/bridge_client.hpp"
#include "support/card_copy_program.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"
#include "tasks/card_copy/terminal_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

using kelvarin::bench::cpu_seconds;
using kelvarin::bench::load_now;
using kelvarin::bench::median;
using kelvarin::bench::peak_rss_mib;
using kelvarin::bench::resident_mib;

constexpr int kDefaultReports = 2000;
constexpr int kProjects = 40;
constexpr int kCallsPerClient = 20;
constexpr int kManyClients = 8;
constexpr int kLedgerFiles = 20000;
// Program CPU per first page, at 2,000 reports and at 20,000.
constexpr double kGoalFirstPageCpuMs = 10;
constexpr double kGoalFirstPageCpuMsLarge = 20;
constexpr double kGoalManyClientsRatio = 2;
// How long the program is left alone before its resident size at rest is read: after the calls,
// past the rest after which it closes its idle catalogue readers.
constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kSettleAfterReads = store::ReadConnectionPool::kRestAfter + std::chrono::seconds(1);

// How many card-copy reports the catalogue holds: KELVARIN_BENCH_REPORTS, default 2,000.
int report_count()
{
    static const int count = [] {
        const char* text = std::getenv("KELVARIN_BENCH_REPORTS");
        return text && std::atoi(text) > 0 ? std::atoi(text) : kDefaultReports;
    }();
    return count;
}

// A column's value as a row holds it.
using Value = std::variant<std::monostate, std::int64_t, std::string>;

Result<void> bind_value(store::Statement& statement, int at, const Value& value)
{
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return statement.bind(at, *number);
    if (const auto* text = std::get_if<std::string>(&value))
        return statement.bind(at, *text);
    return statement.bind(at, nullptr);
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes)
{
    for (const auto& [from, to] : changes)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// Clones the card copy `first` of `catalogue` into `report_count()` card copies: copy n starts (and
// ends) n quarters of an hour before the first, in project n of `projects` (in turn), under a new
// id; its id, project (id, name and folder) and times change in every text of its row, written as
// the program writes them, every other column as the program wrote the first.
Result<void> clone_card_copies(const fs::path& catalogue, const std::string& first,
                               const std::vector<std::string>& projects)
{
    auto db = TRY(store::Connection::open(catalogue, store::OpenMode::ReadWrite));
    std::vector<std::string> columns;
    {
        auto described = TRY(db.prepare("SELECT name FROM pragma_table_info('copy_sessions')"));
        while (TRY(described.step()))
            columns.push_back(TRY(described.text(0)));
    }
    std::vector<Value> original;
    {
        auto row = TRY(db.prepare(fmt::format("SELECT {} FROM copy_sessions WHERE id=?1", fmt::join(columns, ","))));
        TRY(row.bind(1, first));
        if (!TRY(row.step()))
            return AppError::other("the card copy is not in the catalogue");
        for (int at = 0; at < static_cast<int>(columns.size()); ++at) {
            if (row.is_null(at))
                original.emplace_back();
            else if (auto number = row.int64(at); !number.is_error())
                original.emplace_back(*number);
            else
                original.emplace_back(TRY(row.text(at)));
        }
    }
    const auto column_text = [&](std::string_view name) {
        const auto at = std::find(columns.begin(), columns.end(), name) - columns.begin();
        return std::get<std::string>(original[static_cast<std::size_t>(at)]);
    };
    std::map<std::string, std::pair<std::string, std::string>> named;   // id: name, folder
    {
        auto rows = TRY(db.prepare("SELECT id, name, root_path FROM projects"));
        while (TRY(rows.step()))
            named[TRY(rows.text(0))] = {TRY(rows.text(1)), TRY(rows.text(2))};
    }
    const auto first_project = column_text("project_id");
    const auto started = TRY(core::parse_rfc3339(column_text("started_at")));
    const auto finished = TRY(core::parse_rfc3339(column_text("finished_at")));

    auto transaction = TRY(db.begin_immediate());
    std::string places;
    for (std::size_t at = 1; at <= columns.size(); ++at)
        places += fmt::format("{}?{}", at == 1 ? "" : ",", at);
    auto insert = TRY(db.prepare(
        fmt::format("INSERT INTO copy_sessions ({}) VALUES ({})", fmt::join(columns, ","), places)));
    for (int n = 1; n < report_count(); ++n) {
        const auto& project = projects[static_cast<std::size_t>(n) % projects.size()];
        const auto earlier = std::chrono::minutes(15 * n);
        // The folder before the name: the folder is named after the project.
        const std::vector<std::pair<std::string, std::string>> changes = {
            {column_text("started_at"), core::format_rfc3339_local(started - earlier)},
            {column_text("finished_at"), core::format_rfc3339_local(finished - earlier)},
            {first, core::Uuid::random_v4().hyphenated()},
            {named[first_project].second, named[project].second},
            {named[first_project].first, named[project].first},
            {first_project, project},
        };
        insert.reset();
        for (std::size_t at = 0; at < columns.size(); ++at) {
            const auto* text = std::get_if<std::string>(&original[at]);
            TRY(bind_value(insert, static_cast<int>(at) + 1, text ? Value(replaced(*text, changes)) : original[at]));
        }
        TRY(insert.run());
    }
    return transaction.commit();
}

// The catalogue the programs start on, as the program writes it: 40 photo projects and one card
// copy of a card of 24 photos (full verification), made by this build's program through its bridge
// as the pages make them; that copy's row is then cloned into `report_count()` card copies across
// the projects. The maker's folders (the projects' own) stay while the programs serve copies of it.
struct Made {
    std::unique_ptr<kelvarin::testing::CardCopyProgram> maker;
    std::vector<std::string> projects;
};

std::optional<Made> make_catalogue()
{
    Made made{std::make_unique<kelvarin::testing::CardCopyProgram>(), {}};
    auto& program = *made.maker;
    if (!program.start()) {
        std::fprintf(stderr, "the program did not start: %s\n", program.process().errors().c_str());
        return std::nullopt;
    }
    for (int p = 0; p < kProjects; ++p)
        made.projects.push_back(program.create_project(fmt::format("Project {:03}", p)));
    program.put_photos(24);
    const auto first = program.start_copy(program.request(made.projects.front()));
    if (first.empty() || program.wait_until_finished(first) != "done") {
        std::fprintf(stderr, "the card copy did not end done\n");
        return std::nullopt;
    }
    // A clean quit leaves the whole catalogue in its file.
    program.process().stop(SIGTERM);
    if (auto cloned = clone_card_copies(program.catalogue(), first, made.projects); cloned.is_error()) {
        std::fprintf(stderr, "the card copies were not cloned: %s\n", cloned.error().message().c_str());
        return std::nullopt;
    }
    return made;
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
    auto report = core::report::TaskReport::make("cardCopy", session.id, "done");
    report.project_id = session.project_id;
    report.started_at = session.started_at;
    report.finished_at = session.finished_at;
    session.report_json = core::report::task_report_json_text(report);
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

std::optional<Served> serve(const fs::path& root, const fs::path& catalogue, const fs::path& binary, std::string label)
{
    const auto data = root / "data" / "com.kelvarin.desktop";
    fs::create_directories(data);
    fs::copy_file(catalogue, data / catalogue.filename());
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
    const auto made = make_catalogue();
    if (!made)
        return 1;

    // This build, and another one in the same rounds when KELVARIN_BENCH_BEFORE_PROGRAM names it.
    std::vector<Served> programs;
    for (auto [label, binary] : {std::pair<std::string, const char*>{"", KELVARIN_BINARY},
                                 {", before", std::getenv("KELVARIN_BENCH_BEFORE_PROGRAM")}}) {
        if (binary == nullptr || *binary == '\0')
            continue;
        auto served = serve(root.path() / (label.empty() ? "program" : "before"), made->maker->catalogue(), binary, label);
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
         fmt::format(R"({{"filter":{{"projectId":"{}"}},"page":{{"offset":0,"limit":100}}}})", made->projects[7])},
        // A date range holding every report: its total is counted, not read.
        {"list_task_reports, a range's first page", "list_task_reports",
         R"({"filter":{"from":"2000-01-01T00:00:00Z","until":"2099-12-31T23:59:59Z"},"page":{"offset":0,"limit":100}})"},
        // Filtered by result, every report matching: read down the kept outlines by state and time.
        {"list_task_reports, one result's first page", "list_task_reports",
         R"({"filter":{"state":"done"},"page":{"offset":0,"limit":100}})"},
        {"list_task_reports, every report", "list_task_reports", R"({"filter":{}})"},
    };
    // Some commands alone (one, for a profile of it): KELVARIN_BENCH_COMMAND names their rows, ';' between.
    if (const char* only = std::getenv("KELVARIN_BENCH_COMMAND")) {
        const auto named = ";" + std::string(only) + ";";
        std::erase_if(commands, [&](const Command& command) { return named.find(";" + command.row + ";") == std::string::npos; });
    }
    const std::vector<std::size_t> client_counts = {1, kManyClients};
    std::this_thread::sleep_for(kSettle);
    std::map<std::string, double> rest_before;
    for (auto& served : programs)
        rest_before[served.label] = resident_mib(served.process->pid());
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
    std::this_thread::sleep_for(kSettleAfterReads);
    std::map<std::string, double> peaks;
    std::map<std::string, double> rest_after;
    for (auto& served : programs) {
        peaks[served.label] = peak_rss_mib(served.process->pid());
        rest_after[served.label] = resident_mib(served.process->pid());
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
    for (const auto& served : programs)
        std::printf("program%s: %.1f MiB at rest before the calls, peak %.1f MiB, %.1f MiB at rest after them\n",
                    served.label.c_str(), rest_before[served.label], peaks[served.label], rest_after[served.label]);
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
