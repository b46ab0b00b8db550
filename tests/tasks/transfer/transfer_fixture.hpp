#pragma once
// A transfer service over a real catalogue file in a temp directory, a recording sink, and plans
// made from real source trees the way the planner makes them (identities read from the disk).

#include "core/transfer/identity.hpp"
#include "store/catalogue/db.hpp"
#include "store/transfer/transfer_record.hpp"
#include "support/test_support.hpp"
#include "tasks/transfer/transfer_execution.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <utility>
#include <vector>

namespace kelvarin::testing {

// The committed receipt of the planned file `source` at root `root`: found by its path, as a test
// names it.
inline std::optional<store::transfer::Receipt> receipt_at(const store::transfer::Record& record, std::size_t root,
                                                          const std::string& source)
{
    auto place = store::transfer::ReceiptKeys(record.plan).place_of(store::transfer::entry_key(root, source));
    return place.is_error() ? std::nullopt : record.completed.find(place->root, place->item);
}

class RecordingTransferSink final : public tasks::transfer::TransferSink {
public:
    void emit(std::string_view event, const store::transfer::TransferTaskSnapshot& snapshot) override
    {
        {
            std::lock_guard held(mutex);
            events.emplace_back(std::string(event), snapshot);
        }
        emitted.notify_all();
    }

    // Waits until task `id` has sent a state that is no longer active; false at the deadline.
    bool wait_for_end(std::string_view id, std::chrono::seconds deadline)
    {
        std::unique_lock held(mutex);
        return emitted.wait_for(held, deadline, [&] {
            return std::any_of(events.begin(), events.end(), [&](const auto& event) {
                return event.second.id == id && !store::transfer::active(event.second.state);
            });
        });
    }

    std::mutex mutex;
    std::condition_variable emitted;
    std::vector<std::pair<std::string, store::transfer::TransferTaskSnapshot>> events;
};

// One run of `record`, with the proofs at its roots read as the runner reads them.
inline Result<void> run_files(const tasks::transfer::TransferService& service, store::transfer::Record& record,
                              const std::atomic<bool>& cancel, tasks::transfer::ProgressSlot& slot)
{
    auto proofs = TRY(tasks::transfer::TransferProofs::read(service.db(), record));
    return tasks::transfer::execute_files(service, record, cancel, slot, proofs);
}

// Every volume is "vol" with plenty of room unless a test says otherwise.
inline tasks::transfer::TransferEnvironment test_transfer_environment(std::uint64_t free_bytes = 1ull << 40)
{
    tasks::transfer::TransferEnvironment environment;
    environment.volumes.volume_identity = [](const std::filesystem::path&, std::string_view) -> Result<std::string> {
        return std::string("vol");
    };
    environment.volumes.free_bytes = [free_bytes](const std::filesystem::path&) -> Result<std::uint64_t> {
        return free_bytes;
    };
    environment.hold_sleep_guard = false;
    return environment;
}

// The mark a transfer puts on a folder it is claiming, and a token as a stopped attempt left it.
inline constexpr const char* kTransferClaimXattr = "user.com.kelvarin.transfer-directory-claim";
inline constexpr std::string_view kTransferToken = "6f1c2a9e-3d4b-4c5a-9e8f-0a1b2c3d4e5f";

inline bool has_transfer_claim(const std::filesystem::path& path)
{
    char value[256];
    return ::getxattr(path.c_str(), kTransferClaimXattr, value, sizeof value) >= 0;
}

// The catalogue in `folder` as the program opens it, every table the program keeps: a transfer's
// save writes beside its own tables (the report list's outlines, the notification outbox).
inline store::Db open_test_catalogue(const std::filesystem::path& folder)
{
    auto connection = store::init_db(folder);
    EXPECT_OK(connection);
    return store::Db(connection.release_value());
}

// Runs `action` once, on the run's thread, at the n-th progress the run announces: a point a
// test can act at between two steps of a run.
class ProgressSinkHook final : public tasks::transfer::TransferSink {
public:
    ProgressSinkHook(int nth, std::function<void()> action) : left_(nth), action_(std::move(action)) {}
    void emit(std::string_view event, const store::transfer::TransferTaskSnapshot&) override
    {
        if (action_ && event == tasks::transfer::kProgressEvent && --left_ == 0)
            std::exchange(action_, {})();
    }

private:
    int left_;
    std::function<void()> action_;
};

// A file copy of everything below `source` (directories first, then their content, in name
// order) to `roots`, as the planner would store it.
inline store::transfer::Record plan_record(const std::filesystem::path& source,
                                           const std::vector<std::filesystem::path>& roots, std::string verify = "full")
{
    namespace fs = std::filesystem;
    store::transfer::Record record;
    auto& plan = record.plan;
    plan.verify = verify;
    plan.preview.preview_id = "preview";
    plan.preview.kind = "fileCopy";
    const auto top = source.filename().string();
    plan.source_directories.add(source.string(), core::transfer::read_identity(source).value());
    plan.items.add({source.string(), top, core::transfer::read_identity(source).value()});
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        auto identity = core::transfer::read_identity(path).value();
        plan.items.add({path.string(), top + "/" + fs::relative(path, source).string(), identity});
        if (identity.is_directory)
            plan.source_directories.add(path.string(), identity);
        else {
            plan.preview.files_total += 1;
            plan.preview.bytes_total += identity.length;
        }
    }
    for (const auto& root : roots) {
        plan.roots.push_back({root.string(), core::transfer::read_identity(root).value(), "vol"});
        plan.preview.destinations.push_back({root.string(), root.filename().string(), std::nullopt, 0});
    }
    auto& snapshot = record.snapshot;
    snapshot.id = "00000000-0000-4000-8000-000000000001";
    snapshot.kind = "fileCopy";
    snapshot.state = "queued";
    snapshot.verify = verify;
    snapshot.files_total = plan.preview.files_total;
    snapshot.bytes_total = plan.preview.bytes_total;
    snapshot.created_at = "2026-12-13T20:00:00+00:00";
    for (const auto& root : roots)
        snapshot.destinations.push_back({root.string(), root.filename().string(), "queued", 0, snapshot.bytes_total, 0,
                                         snapshot.files_total, std::nullopt, std::nullopt, std::nullopt});
    return record;
}

}  // namespace kelvarin::testing
