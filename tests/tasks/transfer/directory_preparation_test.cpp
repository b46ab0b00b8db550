// Folders prepared a batch at a time on real directories: a name someone else took costs only
// its own subtree, a folder an earlier attempt reserved is taken up in its place with new folders
// beneath it, and a failure at each system call of a batch leaves a state from which the next run,
// reading the record back from the catalogue, prepares every folder and takes nothing foreign.

#include "core/fs/stable_directory_guard.hpp"
#include "store/transfer/transfer_record.hpp"
#include "tasks/transfer/directory_preparation.hpp"
#include "support/syscall_faults.hpp"
#include "transfer_fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

namespace kelvarin::tasks::transfer {
namespace {

namespace fs = std::filesystem;
using store::transfer::DirectoryPublication;
using store::transfer::entry_key;
using testing::has_transfer_claim;
using testing::kTransferClaimXattr;
using testing::kTransferToken;
using testing::read_file;
using testing::write_file;

// Every entry below `root`, with the staging names and claim marks it holds, as one listing.
std::vector<std::string> tree_of(const fs::path& root)
{
    std::vector<std::string> listing;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto line = fs::relative(entry.path(), root).string();
        if (entry.is_directory() && has_transfer_claim(entry.path()))
            line += " (marked)";
        listing.push_back(line);
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

const std::vector<std::string> kFolders = {"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/Y", "Shoot/Z"};

// Whether a call of the batch names a folder under its staging name.
bool names_staging_folder(const testing::SysCall& call)
{
    return call.name && std::string_view(call.name).starts_with(".kelvarin-folder-");
}

bool listed(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One outcome per folder of kFolders: refused exactly for those `refused` lists.
void expect_refused_exactly(const std::vector<FolderOutcome>& outcomes, const std::vector<std::string>& refused)
{
    ASSERT_EQ(outcomes.size(), kFolders.size());
    for (std::size_t at = 0; at < kFolders.size(); ++at)
        EXPECT_EQ(outcomes[at].kind != FolderOutcome::Kind::Prepared, listed(refused, kFolders[at]))
            << kFolders[at] << ": " << outcomes[at].reason;
}

class FolderBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(temp / "src" / "Shoot");
        auto made = TransferService::setup(testing::open_test_catalogue(temp.path()), sink,
                                           testing::test_transfer_environment());
        ASSERT_OK(made);
        service.emplace(made.release_value());
    }

    // A saved record copying to `root`, so that entries saved by a batch belong to a stored task.
    Record saved_record(const fs::path& root)
    {
        fs::create_directories(root);
        Record record = testing::plan_record(temp / "src" / "Shoot", {root});
        record.snapshot.id = root.filename().string();
        EXPECT_OK(service->persist(record));
        return record;
    }

    static core::StableDirectoryGuard pin(const fs::path& root)
    {
        auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false);
        EXPECT_OK(guard);
        return guard.release_value();
    }

    // Every root pinned, and kFolders to prepare at each, in the order of `roots`.
    struct RootsBatch {
        std::vector<core::StableDirectoryGuard> guards;
        std::vector<FoldersAtRoot> folders;   // point into `guards`, whose buffer a move keeps
    };
    static RootsBatch batch_at(const std::vector<fs::path>& roots)
    {
        RootsBatch batch;
        for (const auto& root : roots)
            batch.guards.push_back(pin(root));
        for (std::size_t at = 0; at < roots.size(); ++at)
            batch.folders.push_back({at, roots[at].string(), &batch.guards[at], kFolders});
        return batch;
    }

    std::vector<FolderOutcome> prepare(Record& record, const fs::path& root, const core::StableDirectoryGuard& guard)
    {
        return prepare_directories_at_guard(*service, record, 0, root.string(), kFolders, guard);
    }

    // Prepares kFolders at `root` with `hook` called before each `call` of the batch.
    std::vector<FolderOutcome> prepare_with_hook(Record& record, const fs::path& root, testing::Sys call,
                                                 const std::function<void(const testing::SysCall&)>& hook)
    {
        const auto guard = pin(root);
        testing::SyscallFaults faults;
        faults.on(call, [&](const testing::SysCall& made) {
            hook(made);
            return 0;
        });
        return prepare(record, root, guard);
    }

    // The record as the catalogue holds it: what a program started after a stop would load.
    Record reloaded(const std::string& id)
    {
        auto loaded = TransferService::setup(service->db(), sink, testing::test_transfer_environment());
        EXPECT_OK(loaded);
        auto record = loaded->record(id);
        EXPECT_OK(record);
        return record.release_value();
    }

    testing::TempDir temp;
    std::shared_ptr<testing::RecordingTransferSink> sink = std::make_shared<testing::RecordingTransferSink>();
    std::optional<TransferService> service;
};

TEST_F(FolderBatchTest, ANameTakenBySomeoneElseCostsOnlyItsSubtreeAndTheCatalogueHoldsWhatMemoryHolds)
{
    const auto root = temp / "dst";
    Record record = saved_record(root);
    fs::create_directories(root / "Shoot" / "X");
    write_file(root / "Shoot" / "X" / "theirs.txt", "keep");
    const auto shoot_key = entry_key(0, "Shoot");
    record.claimed_directories[shoot_key] = core::transfer::read_identity(root / "Shoot").value();
    ASSERT_OK(service->persist(record));

    const auto outcomes = prepare(record, root, pin(root));
    ASSERT_EQ(outcomes.size(), kFolders.size());
    for (std::size_t at = 0; at < kFolders.size(); ++at) {
        SCOPED_TRACE(kFolders[at]);
        const auto expected = kFolders[at] == "Shoot/X"     ? FolderOutcome::Kind::Failed
                              : kFolders[at] == "Shoot/X/Y" ? FolderOutcome::Kind::ParentFailed
                                                            : FolderOutcome::Kind::Prepared;
        EXPECT_EQ(outcomes[at].kind, expected) << outcomes[at].reason;
        const auto key = entry_key(0, kFolders[at]);
        EXPECT_EQ(record.claimed_directories.contains(key), expected == FolderOutcome::Kind::Prepared);
        if (expected == FolderOutcome::Kind::Prepared) {
            EXPECT_TRUE(core::transfer::same_directory_identity(record.claimed_directories.at(key),
                                                                core::transfer::read_identity(root / kFolders[at]).value()));
        }
    }
    EXPECT_EQ(outcomes[3].reason, "目录落点已被占用，保留原目录");
    EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/theirs.txt",
                                                       "Shoot/Z"}));
    EXPECT_EQ(read_file(root / "Shoot" / "X" / "theirs.txt"), "keep");
    EXPECT_TRUE(record.pending_directories.empty()) << "no reservation is left for a folder never made";

    const Record saved = reloaded(record.snapshot.id);
    EXPECT_EQ(saved.claimed_directories, record.claimed_directories);
    EXPECT_EQ(saved.pending_directories, record.pending_directories);
}

// The folders of two roots on one file system are prepared in one batch: each step's flush of the
// file system serves both roots, so the batch costs the flushes of one root, and both end alike.
TEST_F(FolderBatchTest, TwoRootsOnOneFileSystemShareEachFlush)
{
    auto flushes_of = [&](const std::vector<fs::path>& roots) {
        for (const auto& root : roots)
            fs::create_directories(root);
        Record record = testing::plan_record(temp / "src" / "Shoot", roots);
        record.snapshot.id = roots.front().filename().string();
        EXPECT_OK(service->persist(record));
        const auto batch = batch_at(roots);
        testing::SyscallFaults faults;
        for (const auto& outcomes : prepare_directories_at_guards(*service, record, batch.folders))
            for (const auto& outcome : outcomes)
                EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
        for (std::size_t at = 0; at < roots.size(); ++at) {
            EXPECT_EQ(tree_of(roots[at]), kFolders) << roots[at];
            for (const auto& folder : kFolders)
                EXPECT_TRUE(record.claimed_directories.contains(entry_key(at, folder))) << roots[at] / folder;
        }
        EXPECT_TRUE(record.pending_directories.empty());
        return faults.count(testing::Sys::syncfs) + faults.count(testing::Sys::fsync);
    };
    // The marks, the renames, the removals: one flush each, however deep the folders nest.
    const int one_root = flushes_of({temp / "alone"});
    EXPECT_EQ(one_root, 3);
    EXPECT_EQ(flushes_of({temp / "first", temp / "second"}), one_root);
}

// A transfer marks every folder it makes; on ext4 the mark must fit inside the folder's own inode,
// or each folder costs an attribute block allocated, journalled and freed again (on a disk mounted
// with discard, each free waits for the device).
TEST_F(FolderBatchTest, AFoldersMarkTakesNoBlockOfItsOwnOnExt4)
{
    struct statfs volume {};
    ASSERT_EQ(::statfs(temp.path().c_str(), &volume), 0);
    if (volume.f_type != EXT4_SUPER_MAGIC)
        GTEST_SKIP() << "the temporary folder is not on ext4";
    const auto root = temp / "dst";
    Record record = saved_record(root);
    fs::create_directories(root / "plain");
    auto blocks = [](const fs::path& folder) {
        struct stat info {};
        EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        return info.st_blocks;
    };
    std::vector<std::string> marked_with_a_block;
    int marked = 0;
    {
        testing::SyscallFaults faults;
        // Every folder of the batch is marked when the first mark comes off.
        faults.before_nth(testing::Sys::fremovexattr, 1, [&] {
            for (const auto& folder : kFolders) {
                marked += has_transfer_claim(root / folder);
                if (blocks(root / folder) != blocks(root / "plain"))
                    marked_with_a_block.push_back(folder);
            }
        });
        for (const auto& outcome : prepare(record, root, pin(root)))
            EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
    }
    EXPECT_EQ(marked, static_cast<int>(kFolders.size()));
    EXPECT_EQ(marked_with_a_block, std::vector<std::string>{});
}

// An earlier attempt reserved "Shoot" and left it marked under its staging name: it is taken up in
// its place, and the new folders beneath it follow it.
TEST_F(FolderBatchTest, AFolderAnEarlierAttemptReservedIsTakenUpBeforeTheNewFoldersBeneathIt)
{
    const auto root = temp / "dst";
    Record record = saved_record(root);
    const auto staged = root / (".kelvarin-folder-" + std::string(kTransferToken));
    fs::create_directory(staged);
    ASSERT_EQ(::setxattr(staged.c_str(), kTransferClaimXattr, kTransferToken.data(), kTransferToken.size(), XATTR_CREATE), 0);
    record.pending_directories[entry_key(0, "Shoot")] = DirectoryPublication{std::string(kTransferToken), {}, {}};

    for (const auto& outcome : prepare(record, root, pin(root)))
        EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
    EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/Y",
                                                       "Shoot/Z"}));
    EXPECT_EQ(record.claimed_directories.size(), kFolders.size());
    EXPECT_TRUE(record.pending_directories.empty());
}

// The batch's calls that change the disk, each failed in turn at its 1st…5th call (the flushes of
// the file system: the marks, the renames, the removals). The run that
// failed claims nothing it did not make; the next one, from what the catalogue holds, prepares
// every folder, leaves no mark or staging name, and the user's file beside them stays.
TEST_F(FolderBatchTest, AFailureAtEveryCallOfABatchLeavesAStateTheNextRunCompletes)
{
    const testing::Sys calls[] = {testing::Sys::mkdirat,      testing::Sys::fsetxattr, testing::Sys::renameat2,
                                  testing::Sys::fsync,        testing::Sys::syncfs,    testing::Sys::fremovexattr,
                                  testing::Sys::openat};
    int runs = 0;
    for (const auto call : calls)
        for (int nth = 1; nth <= 5; ++nth) {
            SCOPED_TRACE(std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth));
            const auto root = temp / ("dst-" + std::to_string(runs++));
            Record record = saved_record(root);
            write_file(root / "theirs.txt", "keep");
            const auto guard = pin(root);
            {
                testing::SyscallFaults faults;
                faults.fail_nth(call, nth, EIO);
                (void)prepare(record, root, guard);
            }
            for (const auto& [key, identity] : record.claimed_directories) {
                const auto relative = key.substr(key.find(':') + 1);
                EXPECT_TRUE(core::transfer::same_directory_identity(core::transfer::read_identity(root / relative).value(),
                                                                    identity))
                    << "claimed " << key;
            }

            Record retry = reloaded(record.snapshot.id);
            for (const auto& outcome : prepare(retry, root, guard))
                EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
            EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/Y",
                                                               "Shoot/Z", "theirs.txt"}));
            EXPECT_EQ(retry.claimed_directories.size(), kFolders.size());
            EXPECT_TRUE(retry.pending_directories.empty());
            EXPECT_EQ(read_file(root / "theirs.txt"), "keep");
        }
}

// A batch proves the folders it made by their paths once they have their final names: a parent of
// its own moved away under its staging name before a child is made in it (the child is made and
// marked in the moved parent, this task's own folder, and stays under its staging name there), or a
// marked folder swapped for someone else's under its staging name before the rename, is refused
// there, costs only its own subtree, nothing is claimed that is not where the record says, and the
// retry makes the refused folders again in their places.
TEST_F(FolderBatchTest, AFolderMovedOrSwappedBeforeItsNextProofIsRefusedThereAndCostsOnlyItsSubtree)
{
    struct Case {
        const char* name;
        testing::Sys call;   // staging-name calls of the batch, in order: Shoot, A, B, X, Y, Z
        int nth;
        std::vector<std::string> refused;   // the other folders are prepared
        const char* proven;                 // the folder whose proof refuses,
        const char* refusal;                // and what its reason says
    };
    const Case cases[] = {
        {"parent moved before its child is made", testing::Sys::mkdirat, 3, {"Shoot/A", "Shoot/A/B"},
         "Shoot/A", "无法创建"},
        {"staged folder swapped before its rename", testing::Sys::renameat2, 4, {"Shoot/X", "Shoot/X/Y"},
         "Shoot/X", "在改名后被替换"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = temp / (std::string("dst-") + std::to_string(c.nth));
        const auto moved = temp / (std::string("moved-") + std::to_string(c.nth));
        Record record = saved_record(root);
        int staged = 0;
        const auto outcomes = prepare_with_hook(record, root, c.call, [&](const testing::SysCall& call) {
            if (!names_staging_folder(call) || ++staged != c.nth)
                return;
            if (c.call == testing::Sys::mkdirat) {
                fs::rename(call.fd_path(), moved);   // "A", still under its staging name
            } else {
                const auto staged = fs::path(call.fd_path()) / call.name;
                fs::rename(staged, moved);
                fs::create_directory(staged);
                write_file(staged / "theirs.txt", "keep");
            }
        });
        ASSERT_GE(staged, c.nth) << "the swap ran";
        expect_refused_exactly(outcomes, c.refused);
        for (const auto& folder : kFolders)
            EXPECT_EQ(record.claimed_directories.contains(entry_key(0, folder)), !listed(c.refused, folder)) << folder;
        const auto proven = std::find(kFolders.begin(), kFolders.end(), c.proven) - kFolders.begin();
        EXPECT_NE(outcomes[proven].reason.find(c.refusal), std::string::npos) << outcomes[proven].reason;
        for (const auto& [key, identity] : record.claimed_directories) {
            const auto relative = key.substr(key.find(':') + 1);
            EXPECT_TRUE(core::transfer::same_directory_identity(core::transfer::read_identity(root / relative).value(),
                                                                identity))
                << "claimed " << key;
        }
        if (c.call == testing::Sys::mkdirat) {
            // The child's folder was made in the moved parent (this task's own): empty, under its
            // staging name, still marked as this task's, never recorded as claimed.
            EXPECT_FALSE(fs::exists(root / "Shoot" / "A"));
            const std::vector<fs::path> left{fs::directory_iterator(moved), fs::directory_iterator()};
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left.front().filename().string().starts_with(".kelvarin-folder-")) << left.front();
            EXPECT_TRUE(fs::is_empty(left.front()));
            EXPECT_TRUE(has_transfer_claim(left.front()));
            Record retry = reloaded(record.snapshot.id);
            const auto again = prepare(retry, root, pin(root));
            expect_refused_exactly(again, {});
            EXPECT_TRUE(fs::is_directory(root / "Shoot" / "A" / "B"));
            EXPECT_FALSE(has_transfer_claim(root / "Shoot" / "A" / "B"));
            EXPECT_TRUE(fs::is_empty(left.front())) << "the moved folder is left as it is";
        } else {
            // Someone else's folder took the name; it is kept as it is, and the retry refuses it.
            EXPECT_EQ(read_file(root / "Shoot" / "X" / "theirs.txt"), "keep");
            EXPECT_FALSE(has_transfer_claim(root / "Shoot" / "X"));
            EXPECT_TRUE(has_transfer_claim(moved)) << "the marked folder that was swapped away";
            Record retry = reloaded(record.snapshot.id);
            const auto again = prepare(retry, root, pin(root));
            EXPECT_EQ(again[3].kind, FolderOutcome::Kind::Failed);
            EXPECT_EQ(again[3].reason, "待恢复传输目录缺少匹配的归属标记，已保留原目录");
            EXPECT_FALSE(retry.claimed_directories.contains(entry_key(0, "Shoot/X")));
            EXPECT_EQ(read_file(root / "Shoot" / "X" / "theirs.txt"), "keep");
        }
    }
}

// Every folder of a batch is made and marked before any takes its name, a new folder's children
// inside it under their staging names. A batch stopped before its first rename leaves the whole tree
// so, nested and marked: a retry takes it up from the top, and a task cancelled instead removes
// every folder of it, deepest first, keeping what is not its own.
TEST_F(FolderBatchTest, FoldersLeftNestedUnderTheirStagingNamesAreTakenUpByARetryOrRemovedOnCancel)
{
    for (const bool retried : {true, false}) {
        SCOPED_TRACE(retried ? "retried" : "cancelled");
        const auto root = temp / (retried ? "retried" : "cancelled");
        Record record = saved_record(root);
        write_file(root / "theirs.txt", "keep");
        {
            testing::SyscallFaults faults;
            faults.fail_nth(testing::Sys::renameat2, 1, EIO);   // "Shoot" keeps its staging name
            expect_refused_exactly(prepare(record, root, pin(root)), kFolders);
        }
        const auto left = tree_of(root);
        ASSERT_EQ(left.size(), kFolders.size() + 1) << "every folder made, nested under the staging names";
        for (const auto& entry : left) {
            if (entry == "theirs.txt")
                continue;
            EXPECT_TRUE(entry.ends_with(" (marked)")) << entry;
            for (const auto& part : fs::path(entry.substr(0, entry.find(' '))))
                EXPECT_TRUE(part.string().starts_with(".kelvarin-folder-")) << entry;
        }
        Record again = reloaded(record.snapshot.id);
        EXPECT_EQ(again.pending_directories.size(), kFolders.size());
        if (retried) {
            expect_refused_exactly(prepare(again, root, pin(root)), {});
            EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X",
                                                               "Shoot/X/Y", "Shoot/Z", "theirs.txt"}));
        } else {
            ASSERT_OK(remove_staged_folders(*service, again));
            EXPECT_EQ(tree_of(root), std::vector<std::string>{"theirs.txt"});
            EXPECT_TRUE(reloaded(record.snapshot.id).pending_directories.empty());
        }
        EXPECT_EQ(read_file(root / "theirs.txt"), "keep");
    }
}

// Once in place, a batch's folders are proven by their paths after the renames, before their marks
// come off and after: a folder moved away before any of these proofs is refused there with the
// folders beneath it, its reservation kept for the retry, and its mark left on as the step found it.
TEST_F(FolderBatchTest, AFolderMovedAfterItsRenameIsRefusedAtTheNextProofWithItsSubtree)
{
    struct Case {
        const char* name;
        testing::Sys call;   // the call before which the folder is moved,
        int nth;             // counted among the staging-name renames, or the marks' removals
        const char* moved;
        std::vector<std::string> refused;   // the moved folder first; the other folders are prepared
        bool claimed;                       // whether the refused folders were saved as claimed
        bool marked;                        // whether they keep their marks
    };
    const Case cases[] = {
        {"after the last rename, before the claims are saved", testing::Sys::renameat2, 6, "Shoot/A",
         {"Shoot/A", "Shoot/A/B"}, false, true},
        {"after its mark and its child's came off", testing::Sys::fremovexattr, 3, "Shoot/A",
         {"Shoot/A", "Shoot/A/B"}, true, false},
        {"before its mark comes off", testing::Sys::fremovexattr, 1, "Shoot/X", {"Shoot/X", "Shoot/X/Y"}, true,
         true},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = temp / ("dst-" + std::to_string(runs));
        const auto moved = temp / ("moved-" + std::to_string(runs++));
        Record record = saved_record(root);
        int seen = 0;
        const auto outcomes = prepare_with_hook(record, root, c.call, [&](const testing::SysCall& call) {
            if ((c.call != testing::Sys::renameat2 || names_staging_folder(call)) && ++seen == c.nth)
                fs::rename(root / c.moved, moved);
        });
        ASSERT_GE(seen, c.nth) << "the move ran";
        expect_refused_exactly(outcomes, c.refused);
        for (const auto& folder : kFolders) {
            SCOPED_TRACE(folder);
            const auto key = entry_key(0, folder);
            const bool refused = listed(c.refused, folder);
            EXPECT_EQ(record.claimed_directories.contains(key), !refused || c.claimed);
            EXPECT_EQ(record.pending_directories.contains(key), refused) << "a refused folder's reservation stays";
            if (!refused) {
                EXPECT_TRUE(core::transfer::same_directory_identity(core::transfer::read_identity(root / folder).value(),
                                                                    record.claimed_directories.at(key)));
            }
        }
        const auto first = std::find(kFolders.begin(), kFolders.end(), c.refused.front()) - kFolders.begin();
        EXPECT_NE(outcomes[first].reason.find("新建传输目录不存在或不可用"), std::string::npos) << outcomes[first].reason;
        const auto child = fs::path(c.refused.back()).filename();
        EXPECT_EQ(has_transfer_claim(moved), c.marked);
        EXPECT_EQ(has_transfer_claim(moved / child), c.marked);
        EXPECT_FALSE(fs::exists(root / c.moved));
    }
}

// A batch's folders whose parent was on disk before it (made by an earlier batch) are proven beneath
// that parent once its own path is proven in the same pass: the parent swapped for another folder
// between two of its folders being made, after the renames, or before the marks come off, refuses
// every folder of the batch in it, and the folder put in its place keeps only what its owner put
// there. Swapped while they are made, what the batch made went with the moved parent and stays
// there marked under the staging names, none of it renamed into place.
TEST_F(FolderBatchTest, AParentFromAnEarlierBatchSwappedAwayRefusesTheFoldersOfTheBatchInIt)
{
    const std::vector<std::string> beneath = {"Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/Y", "Shoot/Z"};
    struct Case {
        const char* name;
        testing::Sys call;   // the call before which the parent is swapped,
        int nth;             // counted among the staging-name calls, or the marks' removals
    };
    const Case cases[] = {
        {"between two of its folders being made", testing::Sys::mkdirat, 3},
        {"before the last rename", testing::Sys::renameat2, 5},
        {"before the first mark comes off", testing::Sys::fremovexattr, 1},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = temp / ("earlier-" + std::to_string(runs));
        const auto moved = temp / ("earlier-moved-" + std::to_string(runs++));
        Record record = saved_record(root);
        const auto guard = pin(root);
        for (const auto& outcome :
             prepare_directories_at_guard(*service, record, 0, root.string(), {"Shoot"}, guard))
            ASSERT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
        int seen = 0;
        testing::SyscallFaults faults;
        faults.on(c.call, [&](const testing::SysCall& call) {
            if ((c.call == testing::Sys::fremovexattr || names_staging_folder(call)) && ++seen == c.nth) {
                fs::rename(root / "Shoot", moved);
                fs::create_directory(root / "Shoot");
                write_file(root / "Shoot" / "theirs.txt", "keep");
            }
            return 0;
        });
        const auto outcomes = prepare_directories_at_guard(*service, record, 0, root.string(), beneath, guard);
        ASSERT_GE(seen, c.nth) << "the swap ran";
        ASSERT_EQ(outcomes.size(), beneath.size());
        for (std::size_t at = 0; at < beneath.size(); ++at)
            EXPECT_NE(outcomes[at].kind, FolderOutcome::Kind::Prepared) << beneath[at];
        EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/theirs.txt"}));
        if (c.call != testing::Sys::mkdirat) {
            EXPECT_TRUE(fs::is_directory(moved / "A" / "B")) << "what the batch made went with the moved parent";
            continue;
        }
        const auto left = tree_of(moved);
        EXPECT_FALSE(left.empty()) << "what was made, in the moved parent";
        for (const auto& entry : left) {
            EXPECT_TRUE(entry.ends_with(" (marked)")) << entry;
            for (const auto& part : fs::path(entry.substr(0, entry.find(' '))))
                EXPECT_TRUE(part.string().starts_with(".kelvarin-folder-")) << entry;
        }
        for (const auto& folder : beneath)
            EXPECT_TRUE(record.pending_directories.contains(entry_key(0, folder))) << folder;
    }
}

// Two destinations' folders are made, marked and renamed on threads of their own: a failure at any
// call, met by either, still leaves each root with only folders the record accounts for, and the
// next run completes both. Outcomes come back root by root in the batch's order.
TEST_F(FolderBatchTest, TwoRootsFailingAtEveryCallLeaveAStateTheNextRunCompletesAtBoth)
{
    const testing::Sys calls[] = {testing::Sys::mkdirat, testing::Sys::fsetxattr,    testing::Sys::renameat2,
                                  testing::Sys::syncfs,  testing::Sys::fremovexattr, testing::Sys::openat};
    int runs = 0;
    for (const auto call : calls)
        for (const int nth : {1, 4, 9}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth));
            const auto base = temp / ("two-" + std::to_string(runs++));
            const std::vector<fs::path> roots = {base / "first", base / "second"};
            for (const auto& root : roots) {
                fs::create_directories(root);
                write_file(root / "theirs.txt", "keep");
            }
            Record record = testing::plan_record(temp / "src" / "Shoot", roots);
            record.snapshot.id = "two-" + std::to_string(runs);
            ASSERT_OK(service->persist(record));
            const auto batch = batch_at(roots);
            {
                testing::SyscallFaults faults;
                faults.fail_nth(call, nth, EIO);
                const auto outcomes = prepare_directories_at_guards(*service, record, batch.folders);
                ASSERT_EQ(outcomes.size(), 2u);
                for (const auto& at_root : outcomes)
                    EXPECT_EQ(at_root.size(), kFolders.size());
            }
            for (const auto& [key, identity] : record.claimed_directories) {
                const auto root = roots[std::stoul(std::string(key.substr(0, key.find(':'))))];
                const auto relative = key.substr(key.find(':') + 1);
                EXPECT_TRUE(core::transfer::same_directory_identity(core::transfer::read_identity(root / relative).value(),
                                                                    identity))
                    << "claimed " << key;
            }

            Record retry = reloaded(record.snapshot.id);
            for (const auto& at_root : prepare_directories_at_guards(*service, retry, batch.folders))
                for (const auto& outcome : at_root)
                    EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
            for (const auto& root : roots) {
                EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X",
                                                                   "Shoot/X/Y", "Shoot/Z", "theirs.txt"}))
                    << root;
                EXPECT_EQ(read_file(root / "theirs.txt"), "keep");
            }
            EXPECT_EQ(retry.claimed_directories.size(), 2 * kFolders.size());
            EXPECT_TRUE(retry.pending_directories.empty());
        }
}

// The roots' threads end in the batch's order of roots whatever their pace: a name taken at the
// second root only costs that root its subtree, and the outcomes of each root are its own.
TEST_F(FolderBatchTest, ANameTakenAtOneRootCostsOnlyThatRootsSubtree)
{
    const std::vector<fs::path> roots = {temp / "first", temp / "second", temp / "third"};
    for (const auto& root : roots)
        fs::create_directories(root);
    fs::create_directories(roots[1] / "Shoot" / "X");
    write_file(roots[1] / "Shoot" / "X" / "theirs.txt", "keep");
    Record record = testing::plan_record(temp / "src" / "Shoot", roots);
    record.snapshot.id = "three";
    ASSERT_OK(service->persist(record));
    const auto batch = batch_at(roots);
    // The second root's "Shoot" is there already (someone else's), so it is taken as occupied.
    const auto outcomes = prepare_directories_at_guards(*service, record, batch.folders);
    ASSERT_EQ(outcomes.size(), roots.size());
    for (std::size_t at = 0; at < roots.size(); ++at) {
        SCOPED_TRACE(roots[at].filename().string());
        ASSERT_EQ(outcomes[at].size(), kFolders.size());
        for (std::size_t n = 0; n < kFolders.size(); ++n) {
            const auto expected = at != 1 ? FolderOutcome::Kind::Prepared
                                  : n == 0 ? FolderOutcome::Kind::Failed
                                           : FolderOutcome::Kind::ParentFailed;
            EXPECT_EQ(outcomes[at][n].kind, expected) << kFolders[n] << ": " << outcomes[at][n].reason;
            EXPECT_EQ(record.claimed_directories.contains(entry_key(at, kFolders[n])), at != 1) << kFolders[n];
        }
    }
    EXPECT_EQ(outcomes[1][0].reason, "目录落点已被占用，保留原目录");
    EXPECT_EQ(tree_of(roots[0]), kFolders);
    EXPECT_EQ(tree_of(roots[2]), kFolders);
    EXPECT_EQ(tree_of(roots[1]), (std::vector<std::string>{"Shoot", "Shoot/X", "Shoot/X/theirs.txt"}));
    EXPECT_TRUE(record.pending_directories.empty());
}

// The batch flushes once per step rather than once per folder, so the order of its flushes is
// what keeps a stop safe: no folder takes its final name before its mark is on the disk (a stop
// would leave an unmarked folder no retry could tell from someone else's), the renames are on the
// disk before the marks come off, and the marks' removal is flushed before the batch ends.
TEST_F(FolderBatchTest, EachStepOfABatchIsFlushedBeforeTheStepThatReliesOnIt)
{
    const auto root = temp / "dst";
    Record record = saved_record(root);
    const auto guard = pin(root);
    std::vector<std::string> steps;   // "mark", "rename", "flush", "unmark"
    {
        testing::SyscallFaults faults;
        auto note = [&](std::string step) {
            return [&steps, step](const testing::SysCall&) {
                steps.push_back(step);
                return 0;
            };
        };
        faults.on(testing::Sys::fsetxattr, note("mark"));
        faults.on(testing::Sys::fremovexattr, note("unmark"));
        faults.on(testing::Sys::fsync, note("flush"));
        faults.on(testing::Sys::syncfs, note("flush"));
        faults.on(testing::Sys::renameat2, [&](const testing::SysCall& call) {
            if (names_staging_folder(call))
                steps.push_back("rename");
            return 0;
        });
        for (const auto& outcome : prepare(record, root, guard))
            EXPECT_EQ(outcome.kind, FolderOutcome::Kind::Prepared) << outcome.reason;
    }
    ASSERT_EQ(std::count(steps.begin(), steps.end(), "rename"), static_cast<long>(kFolders.size()));
    ASSERT_EQ(std::count(steps.begin(), steps.end(), "unmark"), static_cast<long>(kFolders.size()));
    // What must be flushed before each step: every mark before a rename, every rename and mark
    // before a removal of a mark; and every removal before the end.
    bool marks_unflushed = false;
    bool renames_unflushed = false;
    bool removals_unflushed = false;
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const auto& step = steps[at];
        if (step == "flush") {
            marks_unflushed = renames_unflushed = removals_unflushed = false;
        } else if (step == "mark") {
            marks_unflushed = true;
        } else if (step == "rename") {
            EXPECT_FALSE(marks_unflushed) << "step " << at << ": a folder renamed into place before its mark was flushed";
            renames_unflushed = true;
        } else if (step == "unmark") {
            EXPECT_FALSE(renames_unflushed || marks_unflushed)
                << "step " << at << ": a mark removed before the folders' names were flushed";
            removals_unflushed = true;
        }
    }
    EXPECT_FALSE(removals_unflushed) << "the marks' removal was never flushed";
    EXPECT_EQ(tree_of(root), (std::vector<std::string>{"Shoot", "Shoot/A", "Shoot/A/B", "Shoot/X", "Shoot/X/Y",
                                                       "Shoot/Z"}));
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
