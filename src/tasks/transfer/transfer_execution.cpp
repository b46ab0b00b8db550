#include "tasks/transfer/transfer_execution.hpp"

#include "core/descriptor_budget.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/disproved/disproved_verdicts.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/source_failure.hpp"
#include "core/verify/destination_verification.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/free_memory.hpp"
#include "store/owned_paths/copy_admission.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/transfer/asset_rows.hpp"
#include "tasks/transfer/folder_claims.hpp"
#include "tasks/transfer/publication_recovery.hpp"
#include "tasks/transfer/run_failures.hpp"
#include "tasks/transfer/transfer_partial_scope.hpp"
#include "tasks/transfer/transfer_proofs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <variant>

namespace kelvarin::tasks::transfer {

namespace {

using core::StableDirectoryGuard;
using core::transfer::TransferItem;
using store::transfer::entry_key;
using store::transfer::FailedFile;
using store::transfer::Receipt;
using store::transfer::RecordMap;
namespace pipeline = core::pipeline;
namespace verify = core::verify;

// Between two saves of the whole record at least this much time passes while files are copied,
// and at least thirty times as long as the last save took: the record of a large transfer is
// megabytes, and saving it must not become the run's main work (a thirtieth of the run at most).
// Nothing a stop must find depends on these saves: receipts are saved one by one before their
// files appear, and a retry settles them from there, whatever this interval. The saves only fold
// those entries into the record, so that a record read after a stop has few left to replay: a
// few seconds' worth is still few, and a transfer of seconds is saved at its start and end only.
constexpr auto kWholeRecordInterval = std::chrono::seconds(5);
constexpr int kSaveCostFactor = 30;

// Whether the root's path no longer leads to the folder pinned at the start. A replaced root
// takes no more files of this run: from then on its guard is the failure every later file
// records there, while the run's other roots go on.
bool root_replaced(std::vector<RootGuard>& guards, const Record& record, std::size_t root)
{
    const auto* pinned = std::get_if<std::shared_ptr<const StableDirectoryGuard>>(&guards[root]);
    if (!pinned)
        return true;
    if (!(*pinned)->revalidate(record.plan.roots[root].path).is_error())
        return false;
    // Said as the user sees it: a folder deleted or moved away reads so, not as a new identity.
    guards[root] = root_moved_away(record, root).value_or(std::string(kRootReplaced));
    return true;
}

// Why a root found replaced takes no more files: the text its guard now holds.
std::string lost_root_reason(const std::vector<RootGuard>& guards, std::size_t root)
{
    const auto* text = std::get_if<std::string>(&guards[root]);
    return text ? *text : std::string(kRootReplaced);
}

// Whether each root's path still leads to the planned folder, looked up once between two copy
// runs instead of once per file and root: this thread writes nothing at the roots between two
// runs, and the run that copies a batch checks every root again before it writes
// (`root_replaced`) and while it writes (the engine's destination check), so a root replaced
// after its look-up still takes none of the batch.
class RootChecks {
public:
    explicit RootChecks(std::size_t roots) : verdicts_(roots) {}

    // `root_moved_away`, once until the next `forget`.
    const std::optional<std::string>& why_not(const Record& record, std::size_t root)
    {
        auto& verdict = verdicts_[root];
        if (!verdict)
            verdict = root_moved_away(record, root);
        return *verdict;
    }

    // After a copy run or a round of folders: the roots are looked up again.
    void forget()
    {
        for (auto& verdict : verdicts_)
            verdict.reset();
    }

private:
    std::vector<std::optional<std::optional<std::string>>> verdicts_;
};

// Persists and announces the record as the run goes: the whole record when forced or when its
// interval has passed, the snapshot after every step while it names few failures.
class RunPublisher {
public:
    explicit RunPublisher(const TransferService& service) : service_(service) {}

    Result<void> publish(const Record& record, std::string_view event, bool force = false)
    {
        Result<void> persisted;
        const auto now = std::chrono::steady_clock::now();
        if (force || now >= next_save_) {
            persisted = service_.persist(record);
            const auto took = std::chrono::steady_clock::now() - now;
            next_save_ = now + std::max<std::chrono::steady_clock::duration>(kWholeRecordInterval, took * kSaveCostFactor);
        }
        if (force) {
            TRY(service_.remember(record, event));
            unannounced_ = 0;
        } else if (++unannounced_ > record.snapshot.failed.size() / kFailuresPerAnnouncedStep) {
            TRY(service_.remember_snapshot(record.snapshot, event));
            unannounced_ = 0;
        }
        return persisted;
    }

private:
    // Every announcement carries the whole snapshot, each failure named so far with it. Once a
    // lost destination has named thousands of files, one after every file would cost the square
    // of the files and flood the page; announcing after one step per this many failures keeps the
    // cost per file flat. The progress thread still shows the run's counters in between.
    static constexpr std::size_t kFailuresPerAnnouncedStep = 64;

    const TransferService& service_;
    std::chrono::steady_clock::time_point next_save_{};
    std::size_t unannounced_ = 0;
};

void set_states(Record& record, std::string_view state)
{
    record.snapshot.state = std::string(state);
    for (auto& destination : record.snapshot.destinations)
        destination.state = std::string(state);
}

// The modification time a file's copy is given: the one its identity holds, which was read and
// found equal to the plan's as the file joined its batch, so no look of its own is made per file (a
// file removed or made unreadable since fails alone at the copy's open, as one gone while it is
// read). An identity keeps no time before the epoch (0 stands for all of them): such a file's own
// time is read.
Result<core::FileTime> modification_time(const TransferItem& item)
{
    constexpr unsigned __int128 kNanosPerSecond = 1'000'000'000u;
    if (const auto nanos = item.identity.modified_nanos; nanos != 0)
        return core::FileTime{static_cast<std::int64_t>(nanos / kNanosPerSecond),
                              static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
    struct stat info {};
    if (::lstat(item.source.c_str(), &info) != 0)
        return AppError::io(errno);
    return core::FileTime{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::vector<RootGuard> pin_roots(const TransferService& service, const Record& record)
{
    std::vector<RootGuard> guards;
    for (const auto& root : record.plan.roots) {
        auto guard = StableDirectoryGuard::acquire(root.path, "传输目的地根目录", false,
                                                   *service.environment().filesystem_types);
        if (guard.is_error()) {
            guards.emplace_back(guard.error().message());
            continue;
        }
        auto identity = core::transfer_identity(*guard);
        if (identity.is_error())
            guards.emplace_back(identity.error().message());
        else if (!core::transfer::same_directory_identity(*identity, root.identity))
            guards.emplace_back(std::string(kRootReplaced));
        else
            guards.emplace_back(std::make_shared<const StableDirectoryGuard>(guard.release_value()));
    }
    return guards;
}

// Whether `error`, met writing at `root`, came of its disk taking no writes: refused as read-only,
// or the disk found so when asked.
bool taken_no_writes(const Record& record, std::size_t root, const AppError& error)
{
    if (error.os_error() == EROFS)
        return true;
    auto asked = root_takes_no_writes(record.plan, root);
    return !asked.is_error() && *asked;
}

// A check of the import's project folder that failed: its disk gone away or taking no writes (its
// records are opened for writing to be checked) ends the run saying so, never by the system's error.
AppError project_check_failure(const Record& record, const AppError& error)
{
    if (record.plan.roots.empty())
        return error;
    if (auto away = core::device::disk_not_connected(record.plan.roots[0].path))
        return AppError::other(std::move(*away));
    if (taken_no_writes(record, 0, error))
        return AppError::other(read_only_root_text(record.plan, 0));
    return error;
}

// The import's project folder, looked at again before each batch of files or folders is written.
Result<void> recheck_project(const core::OwnedProjectRoot& root, const Record& record)
{
    if (auto checked = root.revalidate(); checked.is_error())
        return project_check_failure(record, checked.error());
    return {};
}

Result<std::optional<core::OwnedProjectRoot>> check_project(const TransferService& service, const Record& record)
{
    if (!record.plan.project_id)
        return std::optional<core::OwnedProjectRoot>{};
    if (!service.environment().projects.load_root)
        return AppError::internal();
    // The root is looked at while it is loaded: on a connection of its own, so a root on a share
    // that stopped answering never holds the shared writer.
    auto root = store::with_own_write_connection(
        service.db(), [&](store::Connection& connection) -> Result<core::OwnedProjectRoot> {
            TRY(store::ensure_project_accepts_copy(connection, *record.plan.project_id));
            return service.environment().projects.load_root(connection, *record.plan.project_id);
        });
    if (root.is_error())
        return project_check_failure(record, root.error());
    TRY(recheck_project(*root, record));
    return std::optional<core::OwnedProjectRoot>(root.release_value());
}

// Every destination flushed to its medium before the transfer says it is done, as a card copy's
// are: an fsync ends with the device's cache flush, which the batches' flush of the whole file
// system does not issue on every kind of disk. A failure fails that destination.
void flush_destinations(Record& record, const std::vector<RootGuard>& guards)
{
    for (std::size_t root = 0; root < guards.size(); ++root) {
        const auto* pinned = std::get_if<std::shared_ptr<const StableDirectoryGuard>>(&guards[root]);
        if (!pinned)
            continue;
        auto flushed = platform::full_sync((*pinned)->fd());
        if (!flushed.is_error())
            continue;
        // A disk that stopped taking writes is named as such, as every other failure there is.
        const auto reason = taken_no_writes(record, root, flushed.error())
                                ? read_only_root_text(record.plan, root)
                                : fmt::format("目的地完整刷盘失败:{}", flushed.error().message());
        record.snapshot.failed.push_back({"（目的地完整刷盘）", record.plan.roots[root].path, reason});
    }
}

// What a file completed by an earlier attempt holds at one root, read back in full.
struct CompletedCheck {
    enum class Found { AsPublished, Gone, Changed } found = Found::AsPublished;
    std::string reason;   // of Changed: the failure naming the file kept and the way on
};

// A file completed by an earlier attempt, at one root: verified again in full whatever the
// plan's mode. One gone from its place (the user moved it away) is copied again: nothing stands
// where the copy goes. One that holds other bytes than were published is not provably this
// program's write: it stays, and the failure names it and the way on, which is to move it away.
Result<CompletedCheck> reverify_completed(Record& record, const TransferItem& item, std::size_t root,
                                          const Receipt& receipt, AssetRows& assets, const std::atomic<bool>& cancel)
{
    assets.note(receipt, false);
    auto report = TRY(verify::verify_dest(record.plan.roots[root].path, {{receipt.hash, receipt.relative, receipt.size}},
                                          verify::VerifyMode::Full, nullptr, cancel));
    if (report.issues.empty() && !report.cancelled)
        assets.note(receipt, true);
    if (report.cancelled)
        return AppError::other(std::string(kCancelled));
    if (report.missing > 0)
        return CompletedCheck{CompletedCheck::Found::Gone, {}};
    if (!report.issues.empty())
        return CompletedCheck{CompletedCheck::Found::Changed, changed_after_copy_text(receipt.relative)};
    auto& destination = record.snapshot.destinations[root];
    destination.files_done += 1;
    destination.bytes_done += item.identity.length;
    return CompletedCheck{};
}

std::string joined_issues(const std::vector<verify::VerifyIssue>& issues)
{
    std::string text;
    for (const auto& issue : issues) {
        if (!text.empty())
            text += "；";
        text += issue.message;
    }
    return text;
}

// Consecutive files of one source tree that need the same roots: copied in one copy run that
// publishes them together, so the engine's per-run work (pinning the roots, its scope folder) and
// the flushes that make a publication durable (the files, their receipts in the catalogue, their
// folders) are paid once per batch instead of once per file. Receipts, counts, events and
// verification stay per file.
struct FileBatch {
    std::string source_root;
    std::vector<std::size_t> needed;
    std::vector<std::size_t> items;   // the plan's indices of its files
    std::vector<std::optional<std::size_t>> folders;   // the folder item each of `items` lies directly in
    std::uint64_t bytes = 0;
};
// Large enough to share the flushes and the copy run's set-up among many small files (a tree of
// one small file per folder pays them per batch); small enough that a batch's files are checked
// against the plan shortly before they are read, that a stop loses little written but
// unpublished work, and that the folders the copy holds open for a batch at every destination
// stay within the 1,024 descriptors a process usually starts with (a budget, core::descriptor_budget).
constexpr std::size_t kBatchFileDescriptors = 1024;
constexpr std::uint64_t kBatchBytes = 64ull * 1024 * 1024;

// The folder a file is copied from: the top of the planned source tree holding it (the engine
// opens the rest of the way without following links, through folders the plan checked), or its
// own folder for a file picked on its own. Files of several folders of one tree share a batch.
// Paths are compared as the texts the planner made, each joined from its folder's with one "/":
// no path is built and split into components for each file and folder of a deep tree.
class SourceRoots {
public:
    explicit SourceRoots(const core::transfer::TransferPlan& plan)
    {
        // A folder is a top when none of the folders above it is planned: one look-up per level,
        // not a comparison with every other planned folder.
        std::vector<std::string> paths;   // the plan puts each folder's path together when read
        paths.reserve(plan.source_directories.size());
        for (const auto& [path, identity] : plan.source_directories)
            paths.push_back(path);
        const std::unordered_set<std::string_view> planned(paths.begin(), paths.end());
        for (const auto& path : paths) {
            const std::string_view folder(path);
            bool nested = false;
            for (auto slash = folder.find('/', 1); !nested && slash != std::string_view::npos;
                 slash = folder.find('/', slash + 1))
                nested = planned.contains(folder.substr(0, slash));
            if (!nested)
                tops_.emplace_back(path);
        }
    }

    std::string of(const TransferItem& item) const
    {
        for (const auto& top : tops_)
            if (contains(top, item.source))
                return top;
        return std::filesystem::path(item.source).parent_path().string();
    }

    // `path` lies strictly below `folder`.
    static bool contains(std::string_view folder, std::string_view path)
    {
        return !folder.empty() && path.size() > folder.size() && path.starts_with(folder) &&
               (folder.back() == '/' || path[folder.size()] == '/');
    }

private:
    std::vector<std::string> tops_;
};

// The file's path below its batch's source root, as the copy plan names it.
std::string below_root(const FileBatch& batch, const TransferItem& item)
{
    if (SourceRoots::contains(batch.source_root, item.source))
        return item.source.substr(batch.source_root.size() + (batch.source_root.back() == '/' ? 0 : 1));
    return std::filesystem::path(item.source).lexically_relative(batch.source_root).generic_string();
}

// A batch's side of the run's proofs (transfer_proofs.hpp): the run's proofs, and what the batch's
// copy run's meeting with those of its files came to.
struct BatchProofs {
    TransferProofs& proofs;
    std::vector<core::disproved::DisprovedVerdict> verdicts;

    // The verdict of the proof of the copy plan's file `file` at the batch's needed root `position`.
    const core::disproved::DisprovedVerdict* verdict(std::size_t file, std::size_t position) const
    {
        const auto found = std::find_if(verdicts.begin(), verdicts.end(), [&](const core::disproved::DisprovedVerdict& v) {
            return v.copy.file == file && v.copy.destination == position;
        });
        return found == verdicts.end() ? nullptr : &*found;
    }
};

// Records where one file's copy landed at each root needed, with its receipts, and counts it when
// it landed anywhere (answered). `item` is the plan's item `index`; `file`, when the copy reached
// it, names its planned file in `planned`.
bool record_landing(Record& record, std::size_t index, const TransferItem& item, const std::vector<std::size_t>& needed,
                    const pipeline::FileResult* file, const pipeline::PlannedFiles& planned)
{
    if (!file)
        return false;
    const auto source = file->planned(planned);
    bool landed_somewhere = false;
    for (std::size_t position = 0; position < needed.size() && position < file->outcomes.size(); ++position) {
        const auto& result = file->outcomes[position];
        if (!result.landed())
            continue;
        record.completed.set(needed[position], index, Receipt{result.text.str(), source.size, file->source_xxh64()},
                             record.plan.items);
        record.pending_publications.erase(entry_key(needed[position], item.source));
        record.snapshot.destinations[needed[position]].bytes_done += item.identity.length;
        landed_somewhere = true;
    }
    if (landed_somewhere) {
        record.snapshot.files_done += 1;
        record.snapshot.bytes_done += item.identity.length;
    }
    return landed_somewhere;
}

// Verifies every copy of one file that `record_landing` recorded and records what failed at each
// root needed. `replaced` tells, per root needed, that its path led elsewhere once the copy ended
// (deleted, moved away or replaced, as its text says): every file of the batch failed there for
// that reason. One published before the folder was moved keeps its receipt, but its copy is no
// longer where the user chose, and checking it at that path would only call it missing.
// `met` holds what the copy run's meeting with each proof of the batch came to: a file kept under
// its own name fails there naming both files (it is neither verified nor counted), a file set aside
// is named in its root's message, and what this verification proves wrong is kept as a proof.
// `item` is the plan's item `index`.
Result<void> settle_file(Record& record, std::size_t index, const TransferItem& item, const std::vector<std::size_t>& needed,
                         const std::vector<std::optional<std::string>>& replaced, const pipeline::FileResult* file,
                         const pipeline::PlannedFiles& planned, const std::vector<std::string>& not_taken_reasons,
                         const std::filesystem::path& source_folder, bool uncached_unavailable,
                         const std::atomic<bool>& cancel, RunPublisher& publisher, BatchProofs& met, AssetRows& assets)
{
    record.snapshot.current_file = item.source;
    const auto source = file ? file->planned(planned) : pipeline::PlannedFileView{};
    TRY(publisher.publish(record, kProgressEvent));
    for (auto root : needed)
        if (auto receipt = record.completed.find(root, index))
            assets.note(*receipt, false);

    // A file the copy found already in place was proven there by comparing it with what it had just
    // read of the source: the source is read again only for a file written somewhere in this run.
    const bool written_here = file && std::any_of(file->outcomes.begin(), file->outcomes.end(), [&](const auto& o) {
                                  return o.landed() && !o.found_in_place();
                              });
    const auto mode = verify::parse_verify_mode(record.plan.verify);
    const bool verifies = mode != verify::VerifyMode::None;
    std::optional<verify::VerifyReport> source_report;
    if (mode == verify::VerifyMode::Full && written_here)
        source_report = TRY(verify::verify_dest(source_folder, {{file->source_xxh64(), std::string(source.source), source.size}},
                                                verify::VerifyMode::Full, nullptr, cancel));

    for (std::size_t position = 0; position < needed.size(); ++position) {
        const auto root = needed[position];
        FailedDirectories unused;
        const pipeline::DestOutcome* result =
            file && position < file->outcomes.size() ? &file->outcomes[position] : nullptr;
        const auto* verdict = file ? met.verdict(file->planned_index(), position) : nullptr;
        // What the meeting did stands whatever the copy did next: a place the run found holding the
        // source's bytes is settled without this verification.
        const auto settle_unverified = [&] {
            if (verdict)
                met.proofs.settle(root, *verdict, false);
        };
        if (replaced[position]) {
            settle_unverified();
            // A file cut short as its folder moved away stays, half written, where the folder
            // went: the engine's reason names it for the user who must handle it.
            std::string reason = *replaced[position];
            if (result && result->tag == pipeline::DestOutcome::Tag::Failed &&
                result->text.view().find(pipeline::kManualHandlingText) != std::string::npos)
                reason += "；" + result->text.str();
            record_failure(record, unused, item, root, std::move(reason));
            continue;
        }
        // A file kept under its own name: its failure names both files and the way on, whatever
        // became of the source's bytes (written beside it, or not written at all).
        if (verdict && verdict->kept) {
            settle_unverified();
            record_failure(record, unused, item, root, *verdict->kept);
            continue;
        }
        if (!result || (!result->landed() && result->tag != pipeline::DestOutcome::Tag::Failed)) {
            settle_unverified();
            record_failure(record, unused, item, root, not_taken_reasons[position]);
            continue;
        }
        if (result->tag == pipeline::DestOutcome::Tag::Failed) {
            settle_unverified();
            record_failure(record, unused, item, root, result->text.str());
            continue;
        }
        // A task that verifies nothing never says it is verifying: the page shows the state as it
        // is announced.
        if (verifies) {
            record.snapshot.state = std::string(store::transfer::kStateVerifying);
            record.snapshot.destinations[root].state = std::string(store::transfer::kStateVerifying);
            TRY(publisher.publish(record, kStateEvent));
        }
        // Nothing to read again where the file was found in place, nor where the task verifies
        // nothing: that pass answers an empty report, and asking it would only build the root's
        // path and the file's target again for every file and destination.
        verify::VerifyReport report;
        if (!result->found_in_place() && verifies)
            report = TRY(verify::verify_dest(record.plan.roots[root].path, {{file->source_xxh64(), result->text.str(), source.size}},
                                             mode, nullptr, cancel));
        const bool cancelled = report.cancelled || (source_report && source_report->cancelled);
        const bool degraded = report.uncached_unavailable || (source_report && source_report->uncached_unavailable) ||
                              uncached_unavailable;
        auto issues = report.issues;
        if (source_report)
            issues.insert(issues.end(), source_report->issues.begin(), source_report->issues.end());
        if (cancelled)
            return AppError::other(std::string(kCancelled));
        if (!issues.empty()) {
            settle_unverified();
            TRY(met.proofs.record_findings({root, source_folder.string(), std::string(source.source), result->text.str()},
                                           report, source_report));
            record_failure(record, unused, item, root, joined_issues(issues));
            continue;
        }
        if (verdict)
            met.proofs.settle(root, *verdict, verifies);
        assets.note(Receipt{result->text.str(), source.size, file->source_xxh64()}, verifies);
        auto& destination = record.snapshot.destinations[root];
        destination.files_done += 1;
        destination.verify_description =
            record.plan.verify == "none" ? "none" : degraded ? "fullDegraded" : record.plan.verify;
    }
    return {};
}

// The end of one file item, whether or not it was copied in this run.
Result<void> finish_file_item(Record& record, std::size_t index, bool counted, RunPublisher& publisher)
{
    if (!counted) {
        for (std::size_t root = 0; root < record.plan.roots.size(); ++root)
            if (record.completed.contains(root, index)) {
                record.snapshot.files_done += 1;
                record.snapshot.bytes_done += record.plan.items.identity(index).length;
                break;
            }
    }
    set_states(record, store::transfer::kStateCopying);
    return publisher.publish(record, kProgressEvent);
}

// Copies a batch to the roots that still lack its files and settles every file in plan order.
Result<void> copy_batch(const TransferService& service, Record& record, const FileBatch& batch,
                        std::vector<RootGuard>& guards, const FoldersMadeByRun& made, const std::atomic<bool>& cancel,
                        ProgressSlot& slot, RunPublisher& publisher, TransferProofs& proofs, AssetRows& assets)
{
    // Each root was checked when a file joined the batch; one replaced since gets none of it.
    std::vector<std::size_t> needed;
    for (auto root : batch.needed) {
        if (!root_replaced(guards, record, root)) {
            needed.push_back(root);
            continue;
        }
        FailedDirectories unused;
        for (const auto index : batch.items)
            record_failure(record, unused, record.plan.items[index], root, lost_root_reason(guards, root));
    }
    if (needed.empty()) {
        for (const auto index : batch.items) {
            record.snapshot.current_file = record.plan.items[index].source;
            TRY(finish_file_item(record, index, false, publisher));
        }
        return {};
    }
    pipeline::CopyPlan plan;
    plan.source = batch.source_root;
    // Partials named after the task (its batches run one after another, in the one scope the run
    // keeps for them: transfer_partial_scope.hpp): what a run given up after its cancel left can be
    // found and removed by that name.
    plan.scope = record.snapshot.id;
    plan.scope_kept_by_caller = true;
    plan.destinations_exist = true;   // the roots the transfer prepared and recorded
    // Each file's folder prepared (or found) before its batch, the run making none: but for a file
    // no folder of the plan holds (an import's file routed alone into a category folder, the entries
    // of a folder split into its files), whose folder the run makes when it is not there yet.
    plan.folders_exist = true;
    for (std::size_t position = 0; position < batch.items.size(); ++position)
        if (!batch.folders[position] && record.plan.items.relative(batch.items[position]).find('/') != std::string_view::npos)
            plan.folders_exist = false;
    plan.source_kind = pipeline::SourceKind::Folder;
    // The batch is already bounded as the transfer's unit of written but unpublished work: its
    // files are published together, each disk's flushes and the record of their publication paid
    // once for the whole batch rather than once per engine batch within it.
    plan.files_per_publication = batch.items.size();
    for (auto root : needed)
        plan.destinations.emplace_back(record.plan.roots[root].path);
    // A file whose time cannot be read fails alone: the batch's other files were checked and are
    // copied.
    std::map<std::size_t, std::string> unreadable;   // by item index
    // The batch's items, each made once: an item's source path is built anew each time the plan is
    // asked for it, and each file's is needed at every step of its batch. Reserved whole, so the
    // views of their texts taken below stay valid.
    std::vector<TransferItem> items;
    items.reserve(batch.items.size());
    for (const auto index : batch.items)
        items.push_back(record.plan.items[index]);
    // The copy plan's files in batch order, less the unreadable: each one's place in the batch, and
    // the plan's place of each of the batch's files (the engine names a file by its place, or by its
    // name in the plan when it announces a publication).
    constexpr auto kNotPlanned = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> position_at;
    std::vector<std::size_t> planned_at(batch.items.size(), kNotPlanned);
    std::uint64_t bytes = 0;
    plan.names_free.resize(needed.size());
    plan.files.reserve(batch.items.size(), 0);
    position_at.reserve(batch.items.size());
    for (std::size_t position = 0; position < batch.items.size(); ++position) {
        const auto index = batch.items[position];
        const auto& item = items[position];
        auto modified = modification_time(item);
        if (modified.is_error()) {
            unreadable.emplace(index, pipeline::source_failure_text(batch.source_root, modified.error(),
                                                                    pipeline::SourceKind::Folder));
            continue;
        }
        planned_at[position] = plan.files.size();
        plan.files.add(below_root(batch, item), item.relative, *modified, item.identity.length);
        for (std::size_t at = 0; at < needed.size(); ++at)
            plan.names_free[at].push_back(batch.folders[position] && made.contains(needed[at], *batch.folders[position]));
        position_at.push_back(position);
        bytes += item.identity.length;
    }
    // Views of the plan's own texts, which stay put while the copy runs.
    std::unordered_map<std::string_view, std::string_view> source_of;   // the plan's name -> the item's source
    source_of.reserve(plan.files.size());
    for (const auto& file : plan.files)
        source_of.emplace(file.source, items[position_at[file.index]].source);
    auto settle_unreadable = [&](std::size_t index) -> Result<bool> {
        const auto reason = unreadable.find(index);
        if (reason == unreadable.end())
            return false;
        const auto item = record.plan.items[index];
        record.snapshot.current_file = item.source;
        FailedDirectories unused;
        for (auto root : needed)
            record_failure(record, unused, item, root, reason->second);
        TRY(finish_file_item(record, index, false, publisher));
        return true;
    };
    if (plan.files.empty()) {
        for (const auto index : batch.items)
            TRY(settle_unreadable(index));
        return {};
    }
    auto progress = std::make_shared<pipeline::Progress>(bytes, plan.files.size());
    {
        auto view = TRY(slot.lock());
        *view = ProgressView{record.snapshot, progress, needed};
    }
    // The proofs of the batch's files at its roots, which the copy run meets before it copies.
    std::vector<core::disproved::DisprovedCopy> batch_proofs;
    for (std::size_t position = 0; position < batch.items.size(); ++position) {
        if (planned_at[position] == kNotPlanned)
            continue;
        const auto& item = items[position];
        for (std::size_t at = 0; at < needed.size(); ++at)
            if (const auto* row = proofs.at(needed[at], item.source, item.relative))
                batch_proofs.push_back(store::handed_to_run(*row, at, planned_at[position]));
    }
    const auto journal = proofs.journal(needed);
    if (!batch_proofs.empty()) {
        plan.disproved = &batch_proofs;
        plan.disproved_journal = &journal;
    }

    // The engine announces the publications of the batch's files at once (on volumes that rename
    // without replacing) or one file's at a time, from whichever of its threads publishes, while
    // this thread waits for the run. Every receipt announced is durable, in one commit, before
    // the call returns and so before any of those files can appear.
    std::mutex record_mutex;
    pipeline::PublishIntentCallback on_intent = [&](const std::vector<pipeline::PublishIntent>& intents) -> Result<void> {
        std::lock_guard held(record_mutex);
        std::vector<std::string> keys;
        for (const auto& intent : intents) {
            const auto source = source_of.find(intent.source);
            if (source == source_of.end())
                return AppError::internal();
            // The run's destinations are the needed roots' paths, in the same order; the engine names
            // a root by the very path it was given, so the texts are compared without taking them apart.
            const auto destination =
                std::find_if(plan.destinations.begin(), plan.destinations.end(),
                             [&](const std::filesystem::path& root) { return root.native() == intent.root.native(); });
            if (destination == plan.destinations.end())
                return AppError::internal();
            const auto key = entry_key(needed[destination - plan.destinations.begin()], source->second);
            record.pending_publications[key] = Receipt{intent.relative, intent.size, intent.xxh64};
            keys.push_back(key);
        }
        return service.persist_entries(record, RecordMap::PendingPublications, keys);
    };
    // Its identity is proven where the root is pinned and in full checks; nothing of it is cheap
    // enough to ask again before every file.
    pipeline::DestinationCheck destination_check = [&](std::size_t index, const StableDirectoryGuard& guard,
                                                       pipeline::DestinationCheckDepth depth) -> Result<void> {
        if (depth == pipeline::DestinationCheckDepth::BeforePublishing)
            return {};
        if (index >= needed.size() || needed[index] >= record.plan.roots.size())
            return AppError::internal();
        auto identity = TRY(core::transfer_identity(guard));
        if (!core::transfer::same_directory_identity(identity, record.plan.roots[needed[index]].identity))
            return AppError::other("目的地在预检后被替换或掉线，已停止写入");
        return {};
    };
    auto run = pipeline::run_plan_for_verification(plan, *progress, cancel, on_intent, destination_check,
                                                   verify::parse_verify_mode(record.plan.verify),
                                                   pipeline::Publication::Together);
    {
        auto view = TRY(slot.lock());
        view->reset();
    }
    if (run.is_error()) {
        FailedDirectories unused;
        // A root whose disk stopped taking writes or went away is told by its disk, never by the
        // folder the failure found missing or unwritable there.
        for (auto root : needed)
            if (taken_no_writes(record, root, run.error()))
                guards[root] = read_only_root_text(record.plan, root);
            else if (auto away = core::device::disk_not_connected(record.plan.roots[root].path))
                guards[root] = std::move(*away);
        for (const auto index : batch.items) {
            if (TRY(settle_unreadable(index)))
                continue;
            const auto item = record.plan.items[index];
            record.snapshot.current_file = item.source;
            for (auto root : needed) {
                const auto* given_up = std::get_if<std::string>(&guards[root]);
                record_failure(record, unused, item, root, given_up ? *given_up : run.error().message());
            }
            TRY(finish_file_item(record, index, false, publisher));
        }
        return {};
    }
    const auto& outcome = *run;
    BatchProofs met{proofs, core::disproved::judge_disproved(outcome, plan.files, core::disproved::SourceWords::Folder)};
    proofs.met(needed, met.verdicts);
    // A root moved away during the copy was given up by the engine from then on; so was one whose
    // disk stopped taking writes, which takes nothing more of the run and whose every file of the
    // batch says so by its disk (one written before was not made durable there).
    std::vector<std::optional<std::string>> replaced;
    for (std::size_t position = 0; position < needed.size(); ++position) {
        const auto root = needed[position];
        if (root_replaced(guards, record, root)) {
            replaced.push_back(lost_root_reason(guards, root));
        } else if (copy_refused_as_read_only(outcome, position)) {
            guards[root] = read_only_root_text(record.plan, root);
            replaced.push_back(lost_root_reason(guards, root));
        } else {
            replaced.push_back(std::nullopt);
        }
    }
    std::vector<const pipeline::FileResult*> results(plan.files.size(), nullptr);   // by the plan's place
    for (const auto& file : outcome.files)
        if (file.planned_index() < results.size())
            results[file.planned_index()] = &file;
    // A destination given up mid-batch did not take the files after it, for the reason it gave.
    std::vector<std::string> not_taken_reasons;
    for (std::size_t position = 0; position < needed.size(); ++position)
        not_taken_reasons.push_back(outcome.not_taken_reason(position, "目的地传输中止"));
    const std::filesystem::path source_folder(batch.source_root);
    // Every file the batch landed is counted before any is verified, as the page saw them counted
    // while they were written: the counts do not fall back and climb again file by file.
    std::vector<bool> counted(batch.items.size(), false);
    for (std::size_t position = 0; position < batch.items.size(); ++position)
        if (!unreadable.contains(batch.items[position]))
            counted[position] = record_landing(record, batch.items[position], items[position], needed,
                                               results[planned_at[position]], plan.files);
    for (std::size_t position = 0; position < batch.items.size(); ++position) {
        const auto index = batch.items[position];
        if (TRY(settle_unreadable(index)))
            continue;
        const auto* found = results[planned_at[position]];
        if (!found && outcome.cancelled)
            return AppError::other(std::string(kCancelled));
        TRY(settle_file(record, index, items[position], needed, replaced, found, plan.files, not_taken_reasons, source_folder,
                        outcome.uncached_unavailable, cancel, publisher, met, assets));
        TRY(finish_file_item(record, index, counted[position], publisher));
    }
    if (outcome.cancelled)
        return AppError::other(std::string(kCancelled));
    return {};
}

}  // namespace

TransferTaskSnapshot live_snapshot(const ProgressView& view)
{
    TransferTaskSnapshot snapshot = view.snapshot;
    // The batch's files count as its bytes do, as they are written: the two never disagree.
    const auto done = view.progress->bytes_done.load(std::memory_order_relaxed);
    snapshot.bytes_done = std::min(snapshot.bytes_total, snapshot.bytes_done + done);
    const auto files = view.progress->files_done.load(std::memory_order_relaxed);
    snapshot.files_done = std::min(snapshot.files_total, snapshot.files_done + files);
    for (auto root : view.roots) {
        if (root >= snapshot.destinations.size())
            continue;
        auto& destination = snapshot.destinations[root];
        const auto written = view.progress->written(destination.path).value_or(0);
        destination.bytes_done = std::min(destination.bytes_total, destination.bytes_done + written);
    }
    return snapshot;
}

Result<void> execute_files(const TransferService& service, Record& record, const std::atomic<bool>& cancel,
                           ProgressSlot& slot, TransferProofs& proofs)
{
    if (cancel.load())
        return AppError::other(std::string(kCancelled));
    // A share that stopped while the task was queued ends this run naming it, within the storage
    // deadline, instead of holding the one task worker every later copy waits for.
    TRY(core::transfer::look_at_plan_folders(record.plan));
    TRY(recover_publications(service, record));
    TRY(core::transfer::revalidate_pending(record.plan, store::transfer::required_bytes(record),
                                           service.environment().volumes));
    auto project_root = TRY(check_project(service, record));

    record.completed.reserve(record.plan.roots.size(), record.plan.items);
    RunPublisher publisher(service);
    set_states(record, store::transfer::kStateCopying);
    TRY(publisher.publish(record, kStateEvent, /*force=*/true));
    auto guards = pin_roots(service, record);
    TransferPartialScope partials(record.snapshot.id);
    for (std::size_t root = 0; root < guards.size(); ++root)
        if (const auto* pinned = std::get_if<std::shared_ptr<const StableDirectoryGuard>>(&guards[root]))
            partials.add_root(record.plan.roots[root].path, *pinned);

    FailedDirectories failed_directories;
    const SourceRoots source_roots(record.plan);
    RootChecks root_checks(record.plan.roots.size());
    FoldersMadeByRun made_by_run(record.plan.roots.size(), record.plan.items.size());
    PlannedParents parents;
    FileBatch batch;
    const std::size_t batch_files =
        core::share_per_destination(core::descriptor_budget(kBatchFileDescriptors), record.plan.roots.size(), 64);
    AssetRows assets(record);
    // The rows noted are written however the run ends, a failure or a cancel included: the files
    // they name are in place. On those roads the run's own error is what it answers; a row not
    // written then is noted again by the retry, which verifies every file it finds completed.
    struct RowsWrittenAtEnd {
        AssetRows& rows;
        const TransferService& service;
        ~RowsWrittenAtEnd() { (void)rows.save(service); }
    } rows_at_end{assets, service};
    auto flush = [&]() -> Result<void> {
        if (batch.items.empty())
            return {};
        // The project folder is looked at again once per batch, right before its files are
        // written: a look per file as each joined the batch proved nothing more of the writes,
        // which all come after the last of them.
        if (project_root)
            TRY(recheck_project(*project_root, record));
        auto copied = copy_batch(service, record, batch, guards, made_by_run, cancel, slot, publisher, proofs, assets);
        // The batch's rows in one commit, once all its files are settled.
        if (!copied.is_error())
            copied = assets.save(service);
        root_checks.forget();
        batch.items.clear();
        batch.folders.clear();
        batch.bytes = 0;
        // The batch's results, names and read blocks were taken on the copy's threads and freed on
        // this one, which leaves their pages in those threads' arenas until something gives them
        // back: how much stays there depends on which thread ran which step, and so grows on a busy
        // machine. Given back after every batch, the run holds its live heap and the next batch's;
        // once per batch of thousands of files, it costs little next to the batch's flushes.
        platform::release_free_heap();
        return copied;
    };
    // A directory item does not end the batch: the files batched so far lie in folders prepared
    // before it, and the files beneath it join a batch only after it was prepared. Folders are
    // prepared a batch at a time, from the first one not yet prepared.
    std::size_t folders_ready_until = 0;
    for (std::size_t index = 0; index < record.plan.items.size(); ++index) {
        const auto& item = record.plan.items[index];
        const auto folder = parents.next(item, index);
        if (cancel.load())
            return AppError::other(std::string(kCancelled));
        // The run ends at a source that is gone or changed; the files checked into the batch
        // before it are still copied and keep their receipts.
        auto source = core::transfer::read_identity(item.source);
        if (source.is_error() || *source != item.identity) {
            TRY(flush());
            const bool gone = source.is_error() && source.error().kind() == ErrorKind::Io &&
                              (source.error().os_error() == ENOENT || source.error().os_error() == ENOTDIR);
            auto stop = source.is_error() ? core::transfer::source_lookup_error(item.source, source.error())
                                          : AppError::other("来源身份或内容变化：" + std::string(item.source));
            // The run's message names where it stopped; the file (or folder) that did not arrive
            // is named among the failures too, at every destination, as a file gone later is.
            const std::string reason = gone               ? "源文件已不在原处"
                                       : source.is_error() ? stop.message()
                                                           : "来源身份或内容变化";
            for (const auto& root : record.plan.roots)
                record.snapshot.failed.push_back({std::string(item.source), root.path, reason});
            return stop;
        }

        if (item.identity.is_directory) {
            if (index >= folders_ready_until) {
                if (project_root)
                    TRY(recheck_project(*project_root, record));
                folders_ready_until = prepare_folders_from(service, record, guards, failed_directories, index, made_by_run);
                root_checks.forget();
                // The same for the folder batch's paths and guards, made on a thread per root.
                platform::release_free_heap();
            }
            TRY(publisher.publish(record, kProgressEvent));
            continue;
        }
        std::vector<std::size_t> needed;
        // Whether the file's place stays below its root is a matter of its relative path alone:
        // asked once for every root, when the first root needs the answer.
        std::optional<Result<void>> contained;
        for (std::size_t root = 0; root < record.plan.roots.size(); ++root) {
            const auto& root_path = record.plan.roots[root].path;
            // A root given up takes nothing for the reason it was given up for, also beneath a
            // folder that failed there.
            if (const auto* text = std::get_if<std::string>(&guards[root])) {
                record_failure(record, failed_directories, item, root, *text);
                continue;
            }
            if (failed_directories.covers(root, item.relative)) {
                record.snapshot.failed.push_back({std::string(item.source), root_path, "上级目录落点不可用"});
                continue;
            }
            // A completed file is verified again where it lies: its root is looked up afresh.
            const auto completed = record.completed.find(root, index);
            const auto why_not = completed ? root_moved_away(record, root) : root_checks.why_not(record, root);
            if (why_not) {
                record_failure(record, failed_directories, item, root, *why_not);
                continue;
            }
            if (!contained)
                contained = core::validate_contained_relative_path("传输落点", item.relative);
            if (contained->is_error()) {
                record_failure(record, failed_directories, item, root, contained->error().message());
                continue;
            }
            // A copy proven wrong there goes through the copy run, which meets the proof first.
            if (completed && !proofs.at(root, item.source, item.relative)) {
                const auto check = TRY(reverify_completed(record, item, root, *completed, assets, cancel));
                if (check.found == CompletedCheck::Found::Changed)
                    record_failure(record, failed_directories, item, root, check.reason);
                if (check.found != CompletedCheck::Found::Gone)
                    continue;
                record.completed.erase(root, index);
            }
            needed.push_back(root);
        }

        if (needed.empty()) {
            record.snapshot.current_file = item.source;
            TRY(finish_file_item(record, index, false, publisher));
            continue;
        }
        const auto root = source_roots.of(item);
        if (!batch.items.empty() && (batch.needed != needed || batch.source_root != root))
            TRY(flush());
        batch.source_root = root;
        batch.needed = needed;
        batch.items.push_back(index);
        batch.folders.push_back(folder);
        batch.bytes += item.identity.length;
        if (batch.items.size() >= batch_files || batch.bytes >= kBatchBytes)
            TRY(flush());
    }
    TRY(flush());
    TRY(assets.save(service));
    partials.remove_scopes();
    flush_destinations(record, guards);

    const bool verified = record.plan.verify != "none";
    for (auto& destination : record.snapshot.destinations) {
        auto first_failure = std::find_if(record.snapshot.failed.begin(), record.snapshot.failed.end(),
                                          [&](const FailedFile& failed) { return failed.destination == destination.path; });
        const bool failed = first_failure != record.snapshot.failed.end();
        destination.state = std::string(failed ? store::transfer::kStateFailed : store::transfer::kStateDone);
        destination.verify_passed = verified ? std::optional<bool>(!failed) : std::nullopt;
        destination.message = failed ? std::optional<std::string>(first_failure->reason) : std::nullopt;
    }
    record.snapshot.state =
        std::string(record.snapshot.failed.empty() ? store::transfer::kStateDone : store::transfer::kStateFailed);
    record.snapshot.current_file.reset();
    return {};
}

}  // namespace kelvarin::tasks::transfer
