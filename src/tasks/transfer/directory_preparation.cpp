#include "tasks/transfer/directory_preparation.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/filesystem_flush.hpp"
#include "core/fs/guarded_child_directories.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "core/ownership/transfer_directory_claim.hpp"
#include "core/ownership/transfer_identity.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace kelvarin::tasks::transfer {

namespace {

using core::StableDirectoryGuard;
using core::transfer::same_directory_identity;
using store::transfer::DirectoryPublication;
using store::transfer::RecordMap;

// A random token in its 32 hex digits: the mark it makes then fits inside the folder's own inode on
// ext4, where the hyphenated form takes an attribute block of its own, allocated, journalled and
// freed again (and discarded, on a disk mounted so) for every folder a transfer makes.
std::string new_claim_token() { return core::Uuid::random_v4().simple(); }

// The claim tokens of one batch, in the same 32 hex digits: one draw from the system's random
// source, then the folder's number in the batch. Nobody else chooses these names, so 96 random
// bits and a counter keep them as unguessable as a draw per folder, without a system call each.
class BatchTokens {
public:
    BatchTokens()
    {
        std::array<std::uint8_t, 12> random{};
        core::fill_random(random.data(), random.size());
        random_hex_ = core::to_hex(random);
    }

    std::string next() { return fmt::format("{}{:08x}", random_hex_, count_++); }

private:
    std::string random_hex_;
    std::uint32_t count_ = 0;
};

bool is_not_found(const AppError& error) { return error.kind() == ErrorKind::Io && error.os_error() == ENOENT; }

// A destination on a disk that takes no writes (mounted or failed read-only, a FUSE disk refusing
// changes) is said to be read-only, as a file refused there is: its folders are not "taken".
bool refused_as_read_only(const AppError& error) { return error.os_error() == EROFS; }

AppError occupied(const AppError& failure)
{
    if (refused_as_read_only(failure))
        return AppError::other(std::string(core::pipeline::kReadOnlyText), EROFS);
    return AppError::other("目录落点已被占用或无法创建：" + failure.message());
}

// A folder's walk met a link where a folder goes: the opens beneath the pinned root follow none,
// and a walk that checks the path first refuses it in words of its own.
bool met_a_link(const AppError& error)
{
    return (error.kind() == ErrorKind::Io && error.os_error() == ELOOP) ||
           (error.kind() == ErrorKind::InvalidPresetPath && error.details().ends_with(core::kThroughLinkRule));
}

// The reason the folder `relative` (below its transfer root) of a batch failed, as the run records
// it. What stands in the folder's way on its path, a file where a folder goes or a link the run
// does not follow, is the user's to move: the reason names the folder and the way on, which the
// system's "Not a directory" names neither of.
std::string failure_reason(const AppError& error, std::string_view relative)
{
    if (refused_as_read_only(error))
        return std::string(core::pipeline::kReadOnlyText);
    if (error.kind() == ErrorKind::Io && error.os_error() == ENOTDIR)
        return core::folder_place_taken(relative, ENOTDIR).details();
    if (met_a_link(error))
        return core::folder_place_taken(relative, ELOOP).details();
    return error.message();
}

// Owned directory whose clean-up may have been interrupted: the claim mark goes, the identity stays.
Result<void> confirm_owned(const TransferService& service, Record& record, const std::string& key,
                           const std::filesystem::path& full_path, const std::string& relative,
                           const StableDirectoryGuard& root_guard)
{
    const auto owned = record.claimed_directories.at(key);
    auto directory = TRY(core::open_descendant_directory(root_guard, relative, "已认领传输目录"));
    if (!same_directory_identity(TRY(core::transfer_identity(directory)), owned))
        return AppError::other("已分配目录的身份发生变化");
    if (auto pending = record.pending_directories.find(key); pending != record.pending_directories.end()) {
        const auto publication = pending->second;
        if (!publication.token)
            return AppError::other("旧版待发布目录记录需要保留现场并重新预检");
        if (publication.identity &&
            !same_directory_identity(TRY(core::transfer_identity(directory)), *publication.identity))
            return AppError::other("待清理传输目录的身份发生变化");
        if (TRY(core::verify_transfer_directory_claim(directory.fd(), *publication.token)))
            TRY(core::remove_transfer_directory_claim(directory, *publication.token));
        TRY(directory.revalidate(full_path));
        if (!same_directory_identity(TRY(core::transfer_identity(directory)), owned))
            return AppError::other("待清理传输目录的身份发生变化");
        record.pending_directories.erase(key);
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }
    return directory.revalidate(full_path);
}

// A new folder is made under this name, marked as the task's, and only then renamed into place
// without replacing: a stop in between leaves a marked folder here, which the retry takes up,
// never an unmarked one under the final name that no retry could tell from someone else's.
std::string staging_name(const std::string& token) { return ".kelvarin-folder-" + token; }

// The staging names of the folders reserved directly beneath `relative` at `root` and not yet seen
// in place: a batch makes a new folder's children in it before the folder takes its own name, so a
// stopped batch may have left them there, marked as this task's.
std::vector<std::string> staged_children_of(const Record& record, std::size_t root, const std::string& relative)
{
    std::vector<std::string> names;
    const auto prefix = store::transfer::entry_key(root, relative) + "/";
    for (auto it = record.pending_directories.lower_bound(prefix);
         it != record.pending_directories.end() && it->first.starts_with(prefix); ++it)
        if (it->first.find('/', prefix.size()) == std::string::npos && it->second.token && !it->second.identity)
            names.push_back(staging_name(*it->second.token));
    return names;
}

// Whether a stopped attempt may have left a folder under the staging name: not when the token was
// reserved by this very attempt, so no look for one is made.
enum class StagingLeft { Possibly, Never };

// The marked folder waiting under the staging name: the one a stopped attempt left, or a new one.
// `proof` says who proves the new folder's path once the mark is on: the claim itself, or the
// caller (which renames it into place and proves it there, so a new folder is not looked up under
// the staging name first either: the rename moves what stands there, and the proof under the
// final name refuses anything but the folder this descriptor holds).
Result<StableDirectoryGuard> staged_directory(const StableDirectoryGuard& parent, const std::string& token,
                                              core::ClaimFlush flush = core::ClaimFlush::Now,
                                              StagingLeft left_over = StagingLeft::Possibly,
                                              core::ParentProof parent_proof = core::ParentProof::BeforeAndAfter,
                                              core::ClaimPathProof proof = core::ClaimPathProof::JustDone)
{
    const auto name = staging_name(token);
    if (left_over == StagingLeft::Possibly) {
        auto left = core::open_descendant_directory(parent, name, "待认领传输目录");
        if (left.has_value()) {
            // The token is this task's own; a folder under its name without the mark was made by the
            // stopped attempt before it could mark it, and nobody else has put anything in it.
            if (!TRY(core::verify_transfer_directory_claim(left->fd(), token)) && !TRY(left->is_empty()))
                return AppError::other("待恢复传输目录缺少匹配的归属标记，已保留原目录");
            TRY(core::install_transfer_directory_claim(*left, token, flush));
            return left.release_value();
        }
        if (!is_not_found(left.error()))
            return left.release_error();
    }
    auto created = core::create_child_directory(
        parent, name, core::ParentFlush::ByCaller, parent_proof,
        proof == core::ClaimPathProof::ByCaller ? core::ChildProof::ByCaller : core::ChildProof::ByName);
    if (created.is_error())
        return occupied(created.error());
    core::test_point("transfer-folder-made");
    // The creation has just proven the new folder's path.
    TRY(core::install_transfer_directory_claim(*created, token, flush, proof));
    return created.release_value();
}

// On a volume that cannot rename without replacing, the folder is made under its own name and
// owned as soon as it exists. Its creation is recorded as imminent first: a stop between making
// it and saving it as claimed leaves a record naming it, and the retry takes it up only while it
// is still empty (no one has put anything in it that could be lost to this task).
Result<void> prepare_in_place(const TransferService& service, Record& record, const std::string& key,
                              const StableDirectoryGuard& parent, const std::string& name)
{
    const bool imminent = record.pending_directories.contains(key);
    if (!imminent) {
        record.pending_directories[key] = DirectoryPublication{new_claim_token(), {}, {}};
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }
    std::optional<StableDirectoryGuard> directory;
    auto created = core::create_child_directory(parent, name, core::ParentFlush::Now);
    if (created.has_value()) {
        core::test_point("transfer-folder-made");
        directory.emplace(created.release_value());
    } else {
        if (!imminent || created.error().kind() != ErrorKind::Io || created.error().os_error() != EEXIST)
            return occupied(created.error());
        auto left = TRY(core::open_descendant_directory(parent, name, "待认领传输目录"));
        if (!TRY(left.is_empty()))
            return occupied(created.error());
        // The stopped attempt may have died before its folder was durable in the parent.
        TRY(platform::full_sync(parent.fd()));
        directory.emplace(std::move(left));
    }
    record.claimed_directories[key] = TRY(core::transfer_identity(*directory));
    record.pending_directories.erase(key);
    return service.persist_entries(
        record, {{RecordMap::ClaimedDirectories, key}, {RecordMap::PendingDirectories, key}});
}

Result<core::PublishStrategy> strategy_of(const StableDirectoryGuard& parent)
{
    const int duplicate = ::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0)
        return AppError::io(errno);
    auto strategy = core::safe_publish_strategy_handle(duplicate, parent.filesystem_types());
    ::close(duplicate);
    return strategy;
}

}  // namespace

Result<void> prepare_directory_at_guard(const TransferService& service, Record& record, std::size_t root,
                                        const std::string& root_path, const std::string& relative,
                                        const StableDirectoryGuard& root_guard)
{
    const auto key = store::transfer::entry_key(root, relative);
    const auto full_path = TRY(core::checked_join(root_path, relative, "传输目录"));
    if (record.claimed_directories.contains(key))
        return confirm_owned(service, record, key, full_path, relative, root_guard);

    const auto split = core::split_parent_and_name(relative);
    if (!full_path.has_parent_path())
        return AppError::internal();
    const std::string parent_relative = split.parent && *split.parent != "." ? split.parent->string() : "";
    const std::string name = full_path.filename().string();
    // The folders above it that the plan names but does not list (a category folder the project
    // never had) are made on the way.
    auto parent = TRY(core::open_or_make_descendant_directory(root_guard, parent_relative, "传输目录父级"));

    if (auto reserved = record.pending_directories.find(key);
        (reserved == record.pending_directories.end() || !reserved->second.identity) &&
        TRY(strategy_of(parent)) == core::PublishStrategy::Exclusive)
        return prepare_in_place(service, record, key, parent, name);
    if (!record.pending_directories.contains(key)) {
        auto existing = core::open_descendant_directory(root_guard, relative, "传输目录");
        if (existing.has_value())
            return AppError::other("目录落点已被占用，保留原目录");
        if (!is_not_found(existing.error()))
            return existing.release_error();
        record.pending_directories[key] = DirectoryPublication{new_claim_token(), {}, {}};
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }

    const auto pending = record.pending_directories.at(key);
    if (!pending.token)
        return AppError::other("旧版待发布目录记录需要保留现场并重新预检");
    const auto& token = *pending.token;

    std::optional<core::Identity> creation_identity;
    auto opened = core::open_descendant_directory(root_guard, relative, "待认领传输目录");
    std::optional<StableDirectoryGuard> directory;
    if (opened.has_value()) {
        if (!TRY(core::verify_transfer_directory_claim(opened->fd(), token)))
            return AppError::other("待恢复传输目录缺少匹配的归属标记，已保留原目录");
        directory.emplace(opened.release_value());
    } else if (!is_not_found(opened.error())) {
        return opened.release_error();
    } else if (pending.identity) {
        return AppError::other("待恢复传输目录已经消失，已停止自动认领");
    } else {
        TRY(parent.revalidate(full_path.parent_path()));
        auto staged = TRY(staged_directory(parent, token));
        creation_identity = TRY(core::transfer_identity(staged));
        if (!TRY(staged.is_empty_through_own_descriptor(staged_children_of(record, root, relative))))
            return AppError::other("新建传输目录在归属标记写入前发生变化");
        const auto from = staging_name(token);
        core::test_point("transfer-folder-marked");
        auto renamed = platform::rename_no_replace(parent.fd(), from.c_str(), parent.fd(), name.c_str());
        if (renamed.is_error() || *renamed != platform::NoReplaceRename::Renamed) {
            // The name was taken meanwhile (or the volume cannot rename without replacing): the
            // empty marked folder is ours and goes, the one under the name stays as it is.
            (void)platform::sys().unlinkat(parent.fd(), from.c_str(), AT_REMOVEDIR);
            return occupied(renamed.is_error() ? renamed.error() : AppError::io(ENOTSUP));
        }
        TRY(staged.rebind_after_rename(full_path));
        TRY(platform::full_sync(parent.fd()));
        directory.emplace(std::move(staged));
    }

    TRY(directory->revalidate(full_path));
    const auto observed = TRY(core::transfer_identity(*directory));
    TRY(directory->revalidate(full_path));
    if ((pending.identity && !same_directory_identity(*pending.identity, observed)) ||
        (creation_identity && !same_directory_identity(*creation_identity, observed)))
        return AppError::other("待恢复传输目录的身份发生变化，已保留原目录");
    record.pending_directories[key] = DirectoryPublication{token, std::nullopt, observed};
    TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    record.claimed_directories[key] = observed;
    TRY(service.persist_entry(record, RecordMap::ClaimedDirectories, key));

    auto unchanged = [&]() -> Result<void> {
        TRY(directory->revalidate(full_path));
        if (!same_directory_identity(TRY(core::transfer_identity(*directory)), observed))
            return AppError::other("待清理传输目录的身份发生变化");
        return {};
    };
    TRY(unchanged());
    TRY(core::remove_transfer_directory_claim(*directory, token));
    TRY(unchanged());
    record.pending_directories.erase(key);
    TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    TRY(parent.revalidate(full_path.parent_path()));
    return directory->revalidate(full_path);
}

namespace {

// One folder of a batch at one root, as the batch goes through its steps. A batch holds thousands
// of folders at every root, so each keeps two texts (its key and its path) and reads its relative
// path, name and parent from them; a path object would keep every component apart beside them.
struct BatchFolder {
    const FoldersAtRoot* at = nullptr;   // its root
    std::size_t root_index = 0;          // and that root's place in the batch
    std::string key;                     // "{root}:{relative}"
    std::string full_path;               // the root's path and the relative path joined
    std::optional<std::size_t> parent_in_batch;
    bool claimed_together = false;   // else prepared alone
    bool touched_disk = false;       // a folder may have been made for it
    std::optional<std::string> failure;
    bool parent_failed = false;
    // Held from its making on: every look at the folder's own identity goes through this descriptor,
    // which always names the folder it was opened on; only its path needs proving again.
    std::optional<StableDirectoryGuard> directory;

    bool ended_badly() const { return failure || parent_failed; }
    std::string_view relative() const { return std::string_view(key).substr(key.find(':') + 1); }
    // Its parent's relative path; empty for a folder directly beneath the root.
    std::string_view parent_relative() const
    {
        const auto slash = relative().rfind('/');
        return slash == std::string_view::npos ? std::string_view() : relative().substr(0, slash);
    }
    // The last name of its path: it ends where `full_path` ends, so its text is terminated for the
    // calls that take one.
    const char* name() const { return full_path.c_str() + full_path.rfind('/') + 1; }
    std::string parent_path() const { return std::filesystem::path(full_path).parent_path().native(); }
};

// The parents on disk of a batch's folders, each opened once beneath its root (made, with the
// folders above it, where the plan names them but does not list them) and held for the batch,
// with the way its volume publishes.
struct HeldParent {
    StableDirectoryGuard guard;
    core::PublishStrategy strategy;
};
using HeldParents = std::map<std::pair<const FoldersAtRoot*, std::string>, HeldParent>;

Result<const HeldParent*> held_parent(HeldParents& parents, const BatchFolder& folder)
{
    auto key = std::pair{folder.at, std::string(folder.parent_relative())};
    if (auto held = parents.find(key); held != parents.end())
        return &held->second;
    auto guard = TRY(core::open_or_make_descendant_directory(*folder.at->guard, key.second, "传输目录父级"));
    const auto strategy = TRY(strategy_of(guard));
    return &parents.emplace(std::move(key), HeldParent{std::move(guard), strategy}).first->second;
}

// Decides which folders are claimed together: new ones whose parent is already on disk or is
// itself claimed together, on a volume that renames without replacing.
void choose_claimed_together(const Record& record, std::vector<BatchFolder>& folders,
                             std::vector<HeldParents>& parents)
{
    for (auto& folder : folders) {
        if (folder.parent_in_batch) {
            const auto& parent = folders[*folder.parent_in_batch];
            if (parent.ended_badly()) {
                folder.parent_failed = true;
                continue;
            }
        }
        if (record.claimed_directories.contains(folder.key) || record.pending_directories.contains(folder.key))
            continue;
        if (folder.parent_in_batch) {
            // A parent prepared alone may not exist yet: its children wait for it and go alone too.
            folder.claimed_together = folders[*folder.parent_in_batch].claimed_together;
            continue;
        }
        auto checked = [&]() -> Result<bool> {
            const auto* parent = TRY(held_parent(parents[folder.root_index], folder));
            if (parent->strategy == core::PublishStrategy::Exclusive)
                return false;
            auto existing = core::open_descendant_directory(parent->guard, folder.name(), "传输目录");
            if (existing.has_value())
                return AppError::other("目录落点已被占用，保留原目录");
            if (!is_not_found(existing.error()))
                return existing.release_error();
            return true;
        }();
        if (checked.is_error())
            folder.failure = failure_reason(checked.error(), folder.relative());
        else
            folder.claimed_together = *checked;
    }
}

// The parents on disk (held for the batch) in which one root's folders are made in one step, each
// proven at its path before the first of them is made in it and again once all of them are made:
// once each per step, where proving it before and after every folder walked the same path from "/"
// twice for each of the thousands of folders a wide tree makes beneath one parent. A parent moved
// between two of its folders is refused by the proof after them all, before any of them is renamed
// into place, and what was made in it meanwhile stays marked under its staging name, in the moved
// parent: as a move just after a proof before and after each folder would have left it.
class HeldParentProofs {
public:
    // Proves `parent` before the first folder is made in it: its own path, and the path the folder
    // knows it by when that is spelled otherwise (a root written other than canonically). Every
    // later folder of the parent gets the same answer.
    Result<void> before_first(const BatchFolder& folder, const StableDirectoryGuard& parent)
    {
        auto [proof, first] = proofs_.try_emplace(&parent);
        if (first) {
            auto proven = [&]() -> Result<void> {
                TRY(parent.revalidate());
                // Compared as text: a parent spelled otherwise takes the whole proof.
                if (const auto parent_path = folder.parent_path(); parent.path_text() != parent_path)
                    TRY(parent.revalidate(parent_path));
                return {};
            }();
            if (proven.is_error())
                proof->second = proven.release_error();
        }
        if (proof->second)
            return *proof->second;
        return {};
    }

    // Proves every parent that passed before its first folder again; the reasons of those that do
    // not pass now.
    std::unordered_map<const StableDirectoryGuard*, AppError> refused_after_all() const
    {
        std::unordered_map<const StableDirectoryGuard*, AppError> refused;
        for (const auto& [parent, before] : proofs_)
            if (!before)
                if (auto proven = parent->revalidate(); proven.is_error())
                    refused.emplace(parent, proven.release_error());
        return refused;
    }

private:
    std::unordered_map<const StableDirectoryGuard*, std::optional<AppError>> proofs_;
};

// Makes the reserved folder under its staging name in `parent` and marks it; the mark reaches the
// disk with the flush of its file system that the caller makes before any rename.
Result<void> stage_in_place(BatchFolder& folder, const StableDirectoryGuard& parent, const std::string& token)
{
    // The parent's path is the caller's to prove. A parent on disk is proven before and after the
    // step (`HeldParentProofs`). A parent this batch made is still under its staging name, and is
    // proven with every folder of the batch once they are in place (the pass after the renames,
    // parents before children, one name beneath the held parent each): were it moved meanwhile,
    // what was made in it is this task's own, left in this task's own folder, and that pass refuses
    // the parent and everything beneath it before any of them is recorded as claimed. So a deep
    // tree's folders are not each walked from "/".
    folder.touched_disk = true;
    // The token was reserved by this batch, so no stopped attempt left a folder under its name;
    // the folder's path is proven again once it is renamed into place.
    auto staged = TRY(staged_directory(parent, token, core::ClaimFlush::ByCaller, StagingLeft::Never,
                                       core::ParentProof::ByCaller, core::ClaimPathProof::ByCaller));
    folder.directory.emplace(std::move(staged));
    return {};
}

// Renames the marked folder, its mark durable, from its staging name into place without replacing.
// Its parent, when the batch made it, took its own name just before.
//
// The folder is not listed first. What the emptiness of a new folder proves is that nobody put
// anything in it before it carried this task's mark; here the mark went on through the creation's
// own descriptor a few calls after the folder was made, under a name drawn for this batch that
// nobody else chooses, and before it ever stood under its final name. Content that came after the
// mark is what any claimed folder may receive (from the rename on, under a name others know), and
// it is never lost: the run publishes into the folder without replacing, and removes only empty
// folders.
Result<void> rename_into_place(BatchFolder& folder, const StableDirectoryGuard& parent, const std::string& token)
{
    const auto from = staging_name(token);
    core::test_point("transfer-folder-marked");
    auto renamed = platform::rename_no_replace(parent.fd(), from.c_str(), parent.fd(), folder.name());
    if (renamed.is_error() || *renamed != platform::NoReplaceRename::Renamed) {
        (void)platform::sys().unlinkat(parent.fd(), from.c_str(), AT_REMOVEDIR);
        return occupied(renamed.is_error() ? renamed.error() : AppError::io(ENOTSUP));
    }
    // The parent's own path is proven with the batch's next proof of every folder's path.
    TRY(folder.directory->rebind_beneath(parent, folder.name(), folder.full_path));
    return {};
}

// The folders of one proof of a batch's paths that passed it so far, one bit per folder of the batch,
// and the parents on disk (held for the batch) whose own paths were proven in it.
class ProvenInPass {
public:
    explicit ProvenInPass(const std::vector<BatchFolder>& folders) : folders_(folders), passed_(folders.size()) {}
    bool contains(const BatchFolder& folder) const { return passed_[position(folder)]; }
    void insert(const BatchFolder& folder) { passed_[position(folder)] = true; }

    // Whether the held parent is still at its path, walked once per pass however many of the
    // batch's folders it holds.
    bool parent_still_at_its_path(const StableDirectoryGuard& parent)
    {
        auto [verdict, first] = parents_.try_emplace(&parent, false);
        if (first)
            verdict->second = !parent.revalidate(parent.path_text()).is_error();
        return verdict->second;
    }

private:
    std::size_t position(const BatchFolder& folder) const
    {
        return static_cast<std::size_t>(&folder - folders_.data());
    }

    const std::vector<BatchFolder>& folders_;
    std::vector<bool> passed_;
    std::unordered_map<const StableDirectoryGuard*, bool> parents_;
};

// Proves that `folder` is still at its path, within a pass over the batch's folders in their order
// (parents before children): when its parent is a folder of the batch that passed earlier in the
// same pass, or a parent on disk held for the batch whose path this pass proved, by its one name
// beneath the parent's held descriptor; else by its whole path. A swap made before the pass began
// is caught at the first link of the path it changed, as a walk of every folder's whole path would
// catch it, at one call per folder instead of one per link of its path (a wide tree's thousands of
// folders beneath one parent walk that parent's path once). A folder that does not pass so is
// proven in full, which says why it is refused.
Result<void> prove_in_pass(BatchFolder& folder, const std::vector<BatchFolder>& folders, const HeldParents& on_disk,
                           ProvenInPass& proven)
{
    const auto& directory = *folder.directory;
    const auto passes_beneath = [&](const StableDirectoryGuard& parent) {
        return directory.path_text() == folder.full_path &&
               core::is_parent_and_name(parent.path_text(), folder.name(), folder.full_path) &&
               core::named_beneath(parent.fd(), folder.name(), directory.identity());
    };
    if (folder.parent_in_batch) {
        const auto& parent = folders[*folder.parent_in_batch];
        if (proven.contains(parent) && passes_beneath(*parent.directory)) {
            proven.insert(folder);
            return {};
        }
    } else if (const auto held = on_disk.find({folder.at, std::string(folder.parent_relative())});
               held != on_disk.end()) {
        const auto& parent = held->second.guard;
        if (proven.parent_still_at_its_path(parent) && passes_beneath(parent)) {
            proven.insert(folder);
            return {};
        }
    }
    TRY(directory.revalidate(folder.full_path));
    proven.insert(folder);
    return {};
}

// Runs `work(root)` for every root of a batch and returns once all are done: the first root on the
// calling thread, each other on a thread of its own, since what one destination's folders ask of its
// disk is independent of the others'. Where no thread can be started, the caller runs the rest.
template <typename Work>
void at_every_root(std::size_t roots, const Work& work)
{
    std::vector<std::thread> helpers;
    std::size_t started = 1;
    for (; started < roots; ++started) {
        try {
            helpers.emplace_back([&work, started] { work(started); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (roots > 0)
        work(0);
    for (auto root = started; root < roots; ++root)
        work(root);
    for (auto& helper : helpers)
        helper.join();
}

void fail_all(std::vector<BatchFolder*>& folders, const AppError& error)
{
    for (auto* folder : folders)
        if (!folder->ended_badly())
            folder->failure = failure_reason(error, folder->relative());
}

}  // namespace

std::vector<std::vector<FolderOutcome>> prepare_directories_at_guards(const TransferService& service, Record& record,
                                                                      std::vector<FoldersAtRoot> roots)
{
    std::vector<BatchFolder> folders;
    for (const auto& at : roots)
        folders.resize(folders.size() + at.relatives.size());
    std::size_t index = 0;
    // Each folder keeps its key and its path, and the batch's copy of its relative path goes at
    // once: a batch holds thousands of folders at every root.
    for (auto& at : roots)
        for (auto& relative : at.relatives) {
            auto& folder = folders[index++];
            folder.at = &at;
            folder.root_index = static_cast<std::size_t>(&at - roots.data());
            folder.key = store::transfer::entry_key(at.root, relative);
            auto full_path = core::contained_join(at.root_path, relative, "传输目录");
            std::string().swap(relative);
            if (full_path.is_error() || !full_path->has_parent_path()) {
                folder.failure = full_path.is_error() ? full_path.error().message() : AppError::internal().message();
                continue;
            }
            folder.full_path = full_path->native();
        }
    // Each folder's parent among the batch's folders at its root, found in a list of them sorted
    // by root and path (views of the folders' own keys: `folders` is sized once and never moves).
    struct Placed {
        std::size_t root_index;
        std::string_view relative;
        std::size_t index;
        auto operator<=>(const Placed&) const = default;
    };
    std::vector<Placed> placed;
    placed.reserve(folders.size());
    for (std::size_t n = 0; n < folders.size(); ++n)
        placed.push_back({folders[n].root_index, folders[n].relative(), n});
    std::sort(placed.begin(), placed.end());
    for (std::size_t n = 0; n < folders.size(); ++n) {
        auto& folder = folders[n];
        if (folder.relative().find('/') == std::string_view::npos)
            continue;
        // The last folder of that path before this one in the batch, as the order says.
        const Placed own{folder.root_index, folder.parent_relative(), n};
        auto after = std::lower_bound(placed.begin(), placed.end(), own);
        if (after != placed.begin()) {
            const auto& candidate = *std::prev(after);
            if (candidate.root_index == own.root_index && candidate.relative == own.relative)
                folder.parent_in_batch = candidate.index;
        }
    }
    std::vector<Placed>().swap(placed);
    std::vector<HeldParents> parents_on_disk(roots.size());
    choose_claimed_together(record, folders, parents_on_disk);

    // The claim tokens of every folder claimed together, durable before any of them is made.
    std::vector<BatchFolder*> together;
    std::vector<std::string> reserved;
    BatchTokens tokens;
    for (auto& folder : folders)
        if (folder.claimed_together && !folder.ended_badly()) {
            record.pending_directories[folder.key] = DirectoryPublication{tokens.next(), {}, {}};
            together.push_back(&folder);
            reserved.push_back(folder.key);
        }
    if (auto saved = reserved.empty() ? Result<void>{} : service.persist_entries(record, RecordMap::PendingDirectories, reserved);
        saved.is_error()) {
        for (const auto& key : reserved)
            record.pending_directories.erase(key);
        fail_all(together, saved.error());
    }

    // Every folder is made and marked beneath its parent, the batch's own new parents still under
    // their staging names; their file systems are flushed once (no folder may take its final name
    // before its mark is durable), and they are renamed into place, parents before children. One
    // more flush makes every rename durable before the claims are saved. Each root's folders are
    // made, marked and renamed on a thread of their own; the flushes serve every root at once. A
    // stop before a parent's rename leaves its children marked inside it under their staging
    // names: the retry takes the parent up with them, then each of them in its place.
    std::vector<std::vector<BatchFolder*>> at_root(roots.size());
    for (auto& folder : folders)
        at_root[folder.root_index].push_back(&folder);
    // The roots' file systems are remembered before any thread changes them, so each flush reports
    // what any root's changes meet; a step with no folder to change flushes nothing.
    auto before_changes = [&](bool any_folder) {
        core::FileSystemFlush flush;
        if (!any_folder)
            return flush;
        for (const auto& at : roots)
            if (auto added = flush.add_filesystem(at.guard->fd(), at.guard->device(), at.guard->filesystem_types());
                added.is_error())
                for (auto* folder : at_root[static_cast<std::size_t>(&at - roots.data())])
                    if (folder->claimed_together && !folder->ended_badly())
                        folder->failure = failure_reason(added.error(), folder->relative());
        return flush;
    };
    // Each root's thread keeps a flush of its own, which knows the file systems remembered before
    // the changes too, so that its folders on them need no flush of their own.
    auto each_root_before_changes = [&](bool any_folder) {
        std::vector<core::FileSystemFlush> at(roots.size());
        for (auto& flush : at)
            flush = before_changes(any_folder);
        return at;
    };
    const auto parent_ended_badly = [&](const BatchFolder& folder) {
        return folder.parent_in_batch && folders[*folder.parent_in_batch].ended_badly();
    };
    // Folders prepared alone first, one after the other, as they save to the catalogue as they go.
    // None lies beneath a folder claimed together: a folder beneath one prepared alone is prepared
    // alone too.
    for (auto& folder : folders) {
        if (parent_ended_badly(folder) && !folder.failure)
            folder.parent_failed = true;
        if (folder.ended_badly() || folder.claimed_together)
            continue;
        auto prepared = prepare_directory_at_guard(service, record, folder.at->root, folder.at->root_path,
                                                   std::string(folder.relative()), *folder.at->guard);
        if (prepared.is_error())
            folder.failure = failure_reason(prepared.error(), folder.relative());
    }
    const bool any_together = std::any_of(together.begin(), together.end(), [](const BatchFolder* folder) {
        return !folder->ended_badly();
    });
    core::FileSystemFlush renamed_into = before_changes(any_together);
    using Staged = std::vector<std::pair<BatchFolder*, const StableDirectoryGuard*>>;
    std::vector<Staged> staged(roots.size());
    core::FileSystemFlush marked = before_changes(any_together);
    auto marked_at = each_root_before_changes(any_together);
    // A folder's parent in the batch is at the same root, so each thread reads only its own folders.
    at_every_root(roots.size(), [&](std::size_t root) {
        HeldParentProofs held_parent_proofs;
        for (auto* folder : at_root[root]) {
            if (!folder->claimed_together)
                continue;
            if (parent_ended_badly(*folder) && !folder->failure)
                folder->parent_failed = true;
            if (folder->ended_badly())
                continue;
            const StableDirectoryGuard* parent = nullptr;
            if (folder->parent_in_batch) {
                parent = &*folders[*folder->parent_in_batch].directory;
            } else {
                auto held = held_parent(parents_on_disk[root], *folder);
                if (held.is_error()) {
                    folder->failure = failure_reason(held.error(), folder->relative());
                    continue;
                }
                parent = &(*held)->guard;
                if (auto proven = held_parent_proofs.before_first(*folder, *parent); proven.is_error()) {
                    folder->failure = failure_reason(proven.error(), folder->relative());
                    continue;
                }
            }
            // The parent's file system is remembered before the folder is made, so its flush
            // reports what fails from then on; the folder itself too, where only its own flush
            // holds its mark.
            auto& flush = marked_at[root];
            const auto& token = *record.pending_directories.at(folder->key).token;
            auto made = flush.add(parent->fd(), parent->device(), parent->inode(), parent->filesystem_types());
            if (!made.is_error())
                made = stage_in_place(*folder, *parent, token);
            if (!made.is_error())
                made = flush.add(folder->directory->fd(), folder->directory->device(), folder->directory->inode(),
                                 folder->directory->filesystem_types());
            if (made.is_error()) {
                folder->failure = failure_reason(made.error(), folder->relative());
                continue;
            }
            staged[root].emplace_back(folder, parent);
        }
        // A folder made in a parent on disk that has moved since stays marked under its staging
        // name, and so do the batch's folders beneath it.
        if (const auto refused = held_parent_proofs.refused_after_all(); !refused.empty())
            std::erase_if(staged[root], [&](const auto& made) {
                const auto moved = refused.find(made.second);
                if (made.first->parent_in_batch || moved == refused.end())
                    return false;
                made.first->failure = failure_reason(moved->second, made.first->relative());
                return true;
            });
    });
    for (auto& flush : marked_at)
        marked.absorb(std::move(flush));
    const auto unflushed_marks = marked.flush();
    auto renamed_at = each_root_before_changes(
        std::any_of(staged.begin(), staged.end(), [](const Staged& at) { return !at.empty(); }));
    at_every_root(roots.size(), [&](std::size_t root) {
        for (auto [folder, parent] : staged[root]) {
            // A parent of the batch that did not take its name keeps this folder inside it, marked.
            if (parent_ended_badly(*folder)) {
                folder->parent_failed = true;
                continue;
            }
            if (auto failed = unflushed_marks.find(folder->directory->device()); failed != unflushed_marks.end()) {
                folder->failure = failure_reason(failed->second, folder->relative());
                continue;
            }
            auto renamed = renamed_at[root].add(parent->fd(), parent->device(), parent->inode(),
                                                parent->filesystem_types());
            if (!renamed.is_error())
                renamed = rename_into_place(*folder, *parent, *record.pending_directories.at(folder->key).token);
            if (renamed.is_error())
                folder->failure = failure_reason(renamed.error(), folder->relative());
        }
    });
    for (auto& flush : renamed_at)
        renamed_into.absorb(std::move(flush));
    // A failed flush fails the folders renamed on its file system, at whichever root.
    if (const auto unflushed = renamed_into.flush(); !unflushed.empty())
        for (auto* folder : together)
            if (!folder->ended_badly() && folder->directory)
                if (auto failed = unflushed.find(folder->directory->device()); failed != unflushed.end())
                    folder->failure = failure_reason(failed->second, folder->relative());

    // The identities seen after the renames, saved as claimed in one commit; a reservation for
    // which nothing was made is dropped in the same commit. A folder's reservation stays as it was
    // until its mark is off: the claim holds its identity, and a retry that finds both takes the mark
    // off a folder that is still the claimed one, as it would with the identity in the reservation.
    std::vector<store::transfer::EntryRef> claims;
    std::vector<BatchFolder*> observed;
    ProvenInPass proven_after_renames(folders);
    for (auto* folder : together) {
        if (folder->parent_in_batch && folders[*folder->parent_in_batch].ended_badly() && !folder->failure)
            folder->parent_failed = true;
        if (folder->ended_badly()) {
            if (!folder->touched_disk) {
                record.pending_directories.erase(folder->key);
                claims.push_back({RecordMap::PendingDirectories, folder->key});
            }
            continue;
        }
        auto seen = [&]() -> Result<core::Identity> {
            TRY(prove_in_pass(*folder, folders, parents_on_disk[folder->root_index], proven_after_renames));
            return core::transfer_identity(*folder->directory);
        }();
        if (seen.is_error()) {
            folder->failure = failure_reason(seen.error(), folder->relative());
            continue;
        }
        record.claimed_directories[folder->key] = *seen;
        claims.push_back({RecordMap::ClaimedDirectories, folder->key});
        observed.push_back(folder);
    }
    if (auto saved = claims.empty() ? Result<void>{} : service.persist_entries(record, claims); saved.is_error())
        fail_all(observed, saved.error());
    else if (!observed.empty())
        core::test_point("transfer-folders-claimed");

    // The marks come off, each root's on a thread of its own; their removal is flushed once before
    // the pending entries are dropped.
    std::vector<std::vector<BatchFolder*>> unmarked_at(roots.size());
    auto unmarked_flush_at = each_root_before_changes(!observed.empty());
    core::FileSystemFlush unmarked_on = before_changes(!observed.empty());
    at_every_root(roots.size(), [&](std::size_t root) {
        // Every folder's path is proven before its mark comes off and again after, a pass over the
        // root's folders each time.
        ProvenInPass proven_before(folders);
        std::vector<BatchFolder*> removed_here;
        for (auto* folder : observed) {
            if (folder->root_index != root || folder->ended_badly())
                continue;
            auto removed = [&]() -> Result<void> {
                TRY(prove_in_pass(*folder, folders, parents_on_disk[root], proven_before));
                TRY(unmarked_flush_at[root].add(folder->directory->fd(), folder->directory->device(),
                                                folder->directory->inode(), folder->directory->filesystem_types()));
                TRY(core::remove_transfer_directory_claim(*folder->directory,
                                                          *record.pending_directories.at(folder->key).token,
                                                          core::ClaimFlush::ByCaller, core::ClaimPathProof::ByCaller));
                return {};
            }();
            if (removed.is_error())
                folder->failure = failure_reason(removed.error(), folder->relative());
            else
                removed_here.push_back(folder);
        }
        ProvenInPass proven_after(folders);
        for (auto* folder : removed_here) {
            if (auto proven = prove_in_pass(*folder, folders, parents_on_disk[root], proven_after); proven.is_error())
                folder->failure = failure_reason(proven.error(), folder->relative());
            else
                unmarked_at[root].push_back(folder);
        }
    });
    std::vector<BatchFolder*> unmarked;
    for (std::size_t root = 0; root < roots.size(); ++root) {
        unmarked_on.absorb(std::move(unmarked_flush_at[root]));
        unmarked.insert(unmarked.end(), unmarked_at[root].begin(), unmarked_at[root].end());
    }
    const auto unflushed = unmarked_on.flush();
    std::vector<std::string> settled;
    for (auto* folder : unmarked) {
        if (auto failed = unflushed.find(folder->directory->device()); failed != unflushed.end()) {
            folder->failure = failure_reason(failed->second, folder->relative());
            continue;
        }
        record.pending_directories.erase(folder->key);
        settled.push_back(folder->key);
    }
    if (auto saved = settled.empty() ? Result<void>{} : service.persist_entries(record, RecordMap::PendingDirectories, settled);
        saved.is_error())
        for (auto* folder : observed)
            if (!folder->ended_badly())
                folder->failure = failure_reason(saved.error(), folder->relative());

    std::vector<std::vector<FolderOutcome>> outcomes(roots.size());
    for (const auto& folder : folders) {
        auto& at_root = outcomes[static_cast<std::size_t>(folder.at - roots.data())];
        if (folder.failure)
            at_root.push_back({FolderOutcome::Kind::Failed, *folder.failure});
        else if (folder.parent_failed)
            at_root.push_back({FolderOutcome::Kind::ParentFailed, {}});
        else
            at_root.push_back({FolderOutcome::Kind::Prepared, {}, folder.claimed_together});
    }
    return outcomes;
}

std::vector<FolderOutcome> prepare_directories_at_guard(const TransferService& service, Record& record,
                                                        std::size_t root, const std::string& root_path,
                                                        const std::vector<std::string>& relatives,
                                                        const StableDirectoryGuard& root_guard)
{
    return prepare_directories_at_guards(service, record, {{root, root_path, &root_guard, relatives}}).front();
}

namespace {

std::string parent_relative_of(const std::string& relative)
{
    const auto split = core::split_parent_and_name(relative);
    return split.parent && *split.parent != "." ? split.parent->string() : "";
}

// The folder at `relative` beneath `root`: under its own name, or, where it is not there, under the
// staging name of its reservation in the record, inside its parent found the same way (a stopped
// batch leaves a new folder's children in it under their staging names).
Result<StableDirectoryGuard> open_placed_or_staged(const StableDirectoryGuard& root, const Record& record,
                                                   std::size_t root_index, const std::string& relative)
{
    auto placed = core::open_descendant_directory(root, relative, "传输目录父级");
    if (relative.empty() || placed.has_value() || !is_not_found(placed.error()))
        return placed;
    const auto pending = record.pending_directories.find(store::transfer::entry_key(root_index, relative));
    if (pending == record.pending_directories.end() || !pending->second.token || pending->second.identity)
        return placed;
    auto parent = TRY(open_placed_or_staged(root, record, root_index, parent_relative_of(relative)));
    return core::open_descendant_directory(parent, staging_name(*pending->second.token), "待认领传输目录");
}

// The staging folder of one pending entry at its root; false when it is not there or not ours to
// remove (it holds something, or someone else's mark).
Result<bool> remove_staged_folder(const TransferService& service, const Record& record, std::size_t root_index,
                                  const std::string& relative, const std::string& token)
{
    auto root = TRY(StableDirectoryGuard::acquire(record.plan.roots[root_index].path, "传输目的地根目录", false,
                                                  *service.environment().filesystem_types));
    auto parent = open_placed_or_staged(root, record, root_index, parent_relative_of(relative));
    if (parent.is_error())
        return is_not_found(parent.error()) ? Result<bool>(false) : parent.release_error();
    const auto name = staging_name(token);
    auto staged = core::open_descendant_directory(*parent, name, "待认领传输目录");
    if (staged.is_error())
        return is_not_found(staged.error()) ? Result<bool>(false) : staged.release_error();
    if (!TRY(staged->is_empty()))
        return false;
    // Unmarked, it was made by the stopped attempt before it could mark it; a mark of another
    // token is not ours to take away.
    if (core::verify_transfer_directory_claim(staged->fd(), token).is_error())
        return false;
    if (platform::sys().unlinkat(parent->fd(), name.c_str(), AT_REMOVEDIR) != 0)
        return AppError::io(errno);
    TRY(platform::full_sync(parent->fd()));
    return true;
}

}  // namespace

Result<void> remove_staged_folders(const TransferService& service, Record& record)
{
    std::optional<AppError> first_failure;
    std::vector<std::string> removed;
    // Deepest first: a folder's key sorts before every key beneath it, so going backwards empties a
    // staged folder of the staged folders in it before it is looked at.
    for (auto entry = record.pending_directories.rbegin(); entry != record.pending_directories.rend(); ++entry) {
        const auto& [key, publication] = *entry;
        // A folder whose identity was seen (in its reservation or its claim) is in place under its
        // own name.
        if (!publication.token || publication.identity || record.claimed_directories.contains(key))
            continue;
        const auto colon = key.find(':');
        std::size_t root = 0;
        const auto parsed = colon == std::string::npos ? std::errc::invalid_argument
                                                        : std::from_chars(key.data(), key.data() + colon, root).ec;
        if (parsed != std::errc() || root >= record.plan.roots.size())
            continue;
        auto gone = remove_staged_folder(service, record, root, key.substr(colon + 1), *publication.token);
        if (gone.is_error()) {
            if (!first_failure)
                first_failure = gone.release_error();
            continue;
        }
        // Nothing under the staging name: the folder may be under its own name, kept for a retry.
        if (*gone)
            removed.push_back(key);
    }
    for (const auto& key : removed) {
        record.pending_directories.erase(key);
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }
    if (first_failure)
        return *first_failure;
    return {};
}

}  // namespace kelvarin::tasks::transfer
