// A file transfer of 10,000 small files (4–64 KiB, in 100 folders) to one destination against
// `cp -r` and `sync` on the same data, in one run. The transfer is planned by the planner and
// run by the runner exactly as a queued task is (directory claims, batches of files copied and
// published together with their receipts saved before publication, verification, the record
// saved to a catalogue file).
// Prints both times and the ratio.
//
// KELVARIN_BENCH_DIR (default: the temporary directory) holds the data; KELVARIN_BENCH_FILES
// (default 10000) the file count; KELVARIN_BENCH_VERIFY (default "none", as `cp` verifies
// nothing) the transfer's verify mode; KELVARIN_BENCH_DESTINATIONS (default 1) how many
// destinations receive the data (`cp -r` copies to each, then one `sync`);
// KELVARIN_BENCH_SHAPE "deep" spreads the files over chains of six nested folders, one chain per
// six files (1,500 files: 1,500 folders), where the folders' claims rather than the files' bytes
// are most of the work.

#include "core/transfer/planner.hpp"
#include "store/transfer/transfer_record.hpp"
#include "tasks/transfer/transfer_runner.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

class NoSink final : public tasks::transfer::TransferSink {
public:
    void emit(std::string_view, const store::transfer::TransferTaskSnapshot&) override {}
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main()
{
    const char* dir = std::getenv("KELVARIN_BENCH_DIR");
    const char* count_text = std::getenv("KELVARIN_BENCH_FILES");
    const char* verify_text = std::getenv("KELVARIN_BENCH_VERIFY");
    const int files = count_text ? std::atoi(count_text) : 10000;
    const std::string verify = verify_text ? verify_text : "none";
    const char* destinations_text = std::getenv("KELVARIN_BENCH_DESTINATIONS");
    const int destinations = destinations_text ? std::max(1, std::atoi(destinations_text)) : 1;
    const char* shape_text = std::getenv("KELVARIN_BENCH_SHAPE");
    const bool deep = shape_text && std::string_view(shape_text) == "deep";
    constexpr int kChainDepth = 6;
    const int chains = std::max(1, files / kChainDepth);
    const fs::path base = fs::path(dir ? dir : fs::temp_directory_path().c_str()) / "kelvarin-transfer-bench";
    fs::remove_all(base);
    const fs::path source = base / "source";
    std::mt19937_64 random(26);
    std::uniform_int_distribution<std::size_t> size_of(4 * 1024, 64 * 1024);
    std::uint64_t total = 0;
    std::vector<char> bytes(64 * 1024);
    if (deep)
        for (int chain = 0; chain < chains; ++chain) {
            auto folder = source / ("chain-" + std::to_string(chain));
            for (int level = 1; level < kChainDepth; ++level)
                folder /= "level-" + std::to_string(level);
            fs::create_directories(folder);
        }
    for (int i = 0; i < files; ++i) {
        auto folder = source / ("folder-" + std::to_string(i / 100));
        if (deep) {
            folder = source / ("chain-" + std::to_string(i % chains));
            for (int level = 1; level <= i % kChainDepth; ++level)
                folder /= "level-" + std::to_string(level);
        }
        fs::create_directories(folder);
        const auto size = size_of(random);
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        std::ofstream(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        total += size;
    }
    std::vector<std::string> transfer_roots;
    for (int d = 0; d < destinations; ++d) {
        transfer_roots.push_back((base / ("transfer-" + std::to_string(d))).string());
        fs::create_directories(transfer_roots.back());
        fs::create_directories(base / ("cp-" + std::to_string(d)));
    }
    std::system("sync");

    auto connection = store::Connection::open(base / "kelvarin.db", store::OpenMode::ReadWriteCreate);
    if (connection.is_error())
        return fail(connection.error().message());
    (void)connection->execute_batch("PRAGMA journal_mode=WAL");
    tasks::transfer::TransferEnvironment environment;
    environment.volumes.volume_identity = [](const fs::path&, std::string_view) -> Result<std::string> {
        return std::string("bench-volume");
    };
    environment.hold_sleep_guard = false;
    auto service = tasks::transfer::TransferService::setup(store::Db(connection.release_value()),
                                                           std::make_shared<NoSink>(), environment);
    if (service.is_error())
        return fail(service.error().message());

    const auto transfer_start = std::chrono::steady_clock::now();
    core::transfer::TransferRequest request;
    request.sources = {source.string()};
    request.destinations = transfer_roots;
    request.verify = verify;
    auto plan = core::transfer::plan(request, nullptr, environment.volumes);
    if (plan.is_error())
        return fail(plan.error().message());
    const double planning = seconds_since(transfer_start);
    auto record = tasks::transfer::new_task_record(plan.release_value());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    tasks::transfer::run_transfer(*service, record, cancel, {});
    std::system("sync");
    const double transfer = seconds_since(transfer_start);
    if (record.snapshot.state != "done")
        return fail("transfer ended " + record.snapshot.state + ": " + record.snapshot.message.value_or(""));

    const auto tools_start = std::chrono::steady_clock::now();
    std::string command;
    for (int d = 0; d < destinations; ++d)
        command += "cp -r '" + source.string() + "' '" + (base / ("cp-" + std::to_string(d))).string() + "/' && ";
    command += "sync";
    if (std::system(command.c_str()) != 0)
        return fail("cp failed");
    const double tools = seconds_since(tools_start);

    std::printf("%d files%s, %.1f MB, %d destination(s), verify %s\n", files,
                deep ? (", " + std::to_string(chains * (kChainDepth)) + " nested folders").c_str() : "",
                static_cast<double>(total) / 1e6, destinations, verify.c_str());
    std::printf("transfer (plan %.2f s + run + sync): %.2f s\n", planning, transfer);
    std::printf("cp -r + sync:                        %.2f s\n", tools);
    std::printf("ratio: %.2f\n", transfer / tools);
    fs::remove_all(base);
    return 0;
}
