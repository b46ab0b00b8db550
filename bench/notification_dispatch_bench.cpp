// One reconciliation pass of the notification dispatcher over an outbox whose rows have all
// finished, with 10 and with 10,000 of them. Once the ledger has been through the outbox once, a
// pass reads only the rows that can still change, so both cost the same: the fixed price of
// taking the ledger's locks, not a price per row ever written.
//
// KELVARIN_BENCH_DIR (default: the temporary directory) holds the catalogue and the ledger. The
// first, importing pass writes a durable record per row (two flushes each); to keep the set-up
// of 10,000 rows short it runs in memory-backed /dev/shm when there is one, and the ledger it
// built is copied beside the catalogue before the measured passes.

#include "store/catalogue/db.hpp"
#include "store/notification/notification_dispatch_runtime.hpp"
#include "store/notification/notification_outbox.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

fs::path bench_root(std::int64_t rows)
{
    const char* dir = std::getenv("KELVARIN_BENCH_DIR");
    return fs::path(dir ? dir : fs::temp_directory_path().c_str()) /
           ("kelvarin-dispatch-bench-" + std::to_string(rows));
}

constexpr std::string_view kIdentifier = "com.kelvarin.desktop";

// Where the first pass builds the ledger: memory-backed when the machine has /dev/shm.
fs::path seeding_root(const fs::path& root, std::int64_t rows)
{
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec))
        return root;
    auto seed = fs::path("/dev/shm") / ("kelvarin-dispatch-seed-" + std::to_string(rows));
    fs::remove_all(seed, ec);
    fs::create_directories(seed);
    return seed;
}

// A catalogue with `rows` finished rows: most accepted, every tenth switched off by the user.
store::Db finished_outbox(const fs::path& root, std::int64_t rows, std::int64_t now)
{
    auto connection = store::init_db(root);
    if (connection.is_error())
        throw std::runtime_error(connection.error().message());
    auto transaction = connection->begin_immediate();
    for (std::int64_t i = 0; i < rows; ++i) {
        const auto key = store::notification_event_key("fileCopy", "task-" + std::to_string(i), "1", "done");
        (void)store::enqueue(*connection, key, "fileCopy", "task-" + std::to_string(i), "done", now);
        auto finished = i % 10 == 0 ? connection->execute("UPDATE local_notification_outbox SET status='suppressed',"
                                                          "last_error_code='notificationsDisabled' WHERE event_key=?1",
                                                          key)
                                    : connection->execute("UPDATE local_notification_outbox SET status='accepted',"
                                                          "accepted_epoch=?2 WHERE event_key=?1",
                                                          key, now);
        if (finished.is_error())
            throw std::runtime_error(finished.error().message());
    }
    (void)transaction->commit();
    return store::Db(connection.release_value());
}

void BM_ReconcilePassOverFinishedRows(benchmark::State& state)
{
    const auto rows = state.range(0);
    const auto root = bench_root(rows);
    fs::remove_all(root);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    auto db = finished_outbox(root, rows, now);
    const auto ledger_directory = root / store::kDispatchLedgerDirectoryName;
    // The first pass imports the older outbox; what is measured is every pass after it.
    {
        const auto seed_root = seeding_root(root, rows);
        store::DispatchRuntime seeding(
            std::make_shared<store::DispatchLedger>(seed_root / store::kDispatchLedgerDirectoryName, std::string(kIdentifier)));
        if (auto first = seeding.bootstrap_and_reconcile(db, now); first.is_error()) {
            state.SkipWithError(first.error().message().c_str());
            return;
        }
        if (seed_root != root) {
            fs::copy(seed_root / store::kDispatchLedgerDirectoryName, ledger_directory, fs::copy_options::recursive);
            fs::remove_all(seed_root);
        }
    }
    store::DispatchRuntime runtime(std::make_shared<store::DispatchLedger>(ledger_directory, std::string(kIdentifier)));
    for (auto _ : state) {
        auto pass = runtime.bootstrap_and_reconcile(db, now);
        if (pass.is_error()) {
            state.SkipWithError(pass.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(pass);
    }
    state.counters["rows"] = static_cast<double>(rows);
    fs::remove_all(root);
}
BENCHMARK(BM_ReconcilePassOverFinishedRows)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
