// The transfer's side of the benchmark suite (bench/run): one file transfer per call, on data the
// suite makes, timed by the suite exactly like the `cp -r` + `sync` it is compared with.
//   bench_transfer <catalogue folder> <source folder> <destination>...
// The transfer is planned by the planner, saved and run by the runner exactly as a queued task is
// (destination folders claimed a batch at a time, files copied and published in batches with
// their receipts saved before publication, the record saved to the catalogue in the catalogue
// folder, opened as the program opens it). KELVARIN_BENCH_VERIFY (default "none", as `cp` verifies nothing) is the transfer's
// verify mode. Like the program, it first bounds its heap as the program does and raises its
// descriptor limit as far as the program asks.
// Exits 0 when the transfer ended done, 1 otherwise.

#include "core/transfer/planner.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/free_memory.hpp"
#include "store/catalogue/db.hpp"
#include "store/transfer/transfer_record.hpp"
#include "tasks/transfer/transfer_runner.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

class NoSink final : public tasks::transfer::TransferSink {
public:
    void emit(std::string_view, const store::transfer::TransferTaskSnapshot&) override {}
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "transfer: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return fail("usage: bench_transfer <catalogue folder> <source folder> <destination>...");
    platform::bound_heap_arenas();
    platform::raise_descriptor_limit();
    const fs::path catalogue_folder = argv[1];
    const char* verify_text = std::getenv("KELVARIN_BENCH_VERIFY");

    auto connection = store::init_db(catalogue_folder);
    if (connection.is_error())
        return fail(connection.error().message());
    tasks::transfer::TransferEnvironment environment;
    environment.volumes.volume_identity = [](const fs::path&, std::string_view) -> Result<std::string> {
        return std::string("bench-volume");
    };
    environment.hold_sleep_guard = false;
    auto service = tasks::transfer::TransferService::setup(store::Db(connection.release_value()),
                                                           std::make_shared<NoSink>(), environment);
    if (service.is_error())
        return fail(service.error().message());

    core::transfer::TransferRequest request;
    request.sources = {argv[2]};
    for (int at = 3; at < argc; ++at)
        request.destinations.emplace_back(argv[at]);
    request.verify = verify_text ? verify_text : "none";
    auto plan = core::transfer::plan(request, nullptr, environment.volumes);
    if (plan.is_error())
        return fail(plan.error().message());
    auto record = tasks::transfer::new_task_record(plan.release_value());
    // Set out and saved as a queued task is before its run.
    tasks::transfer::forget_preview_tree(record);
    if (auto saved = service->persist(record); saved.is_error())
        return fail(saved.error().message());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    tasks::transfer::run_transfer(*service, record, cancel, {});
    if (record.snapshot.state != "done") {
        // A run whose files failed says so per file, not in the task's own message.
        const auto& failed = record.snapshot.failed;
        const auto why = record.snapshot.message ? *record.snapshot.message
                         : failed.empty()        ? std::string()
                                                 : fmt::format("{} files failed, the first at {}: {}", failed.size(),
                                                               failed.front().destination, failed.front().reason);
        return fail("ended " + record.snapshot.state + ": " + why);
    }
    return 0;
}
