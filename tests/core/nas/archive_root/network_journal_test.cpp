/*
 * Tests the prepared and committed records that NetworkJournal keeps as JSON files, working on
 * real files in a temporary directory. The tests write records through the journal, alter or
 * replace them on disk, then check both the next answer and what is left in the directory. A
 * journal is opened anew for each call, so what a later call knows comes from the files and not
 * from memory. Committing relies on a prepared record already being there. The last part kills a
 * forked child in the middle of a write and lets the parent play the next run over the same
 * directory.
 */
#include "core/nas/archive_root/network_journal.hpp"

#include "core/encoding/hashing.hpp"
#include "core/nas/records/network_plan.hpp"
#include "platform/io_error_kind.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::core::nas {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using testing::Sys;
using testing::SyscallFaults;

// One text answers for both ends of the size check: a record of zero bytes and one padded far past
// the limit are refused with the same words.
const std::string kEmptyRecord = "提交日志为空、未写完整或超出大小限制";
const std::string kNotRegular = "提交日志不是独立普通文件";

// A refusal of a record as found, naming it in its archive root on the share.
std::string named(JournalPhase phase, const std::string& reason)
{
    const auto& binding = testing::sample_network_plan().binding;
    return "文件操作失败:NAS 共享上的提交日志“" + archive_root_name(binding) + "/" + record_name(binding, phase)
        + "”有误，已原样保留：" + reason;
}

ManifestReference sample_manifest()
{
    // The file count of 2 is also spelled out in the damage case that edits "fileCount":2, so
    // changing it here means changing it there.
    return {"07_项目文档/归档报告/archive-44444444-4444-4444-8444-444444444444.mhl", sha256_hex("mhl"), 2, 23};
}

class NetworkJournalTest : public ::testing::Test {
protected:
    // Opens a new directory descriptor and hands its ownership to the journal, so tests may delete
    // and recreate the directory between calls. Passing true for records_proven stands for an
    // attempt that was already verified, for which an empty record counts as damage.
    NetworkJournal journal(bool records_proven = false) const
    {
        UniqueFd dir(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return NetworkJournal::from_directory(std::move(dir), testing::sample_network_plan().binding, records_proven)
            .value();
    }
    fs::path record(JournalPhase phase) const
    {
        return root_ / record_name(testing::sample_network_plan().binding, phase);
    }
    testing::TempDir root_;
};

// What a proven record is: its bytes and the very file that holds them.
struct RecordState {
    std::string bytes;
    ino_t inode;
    struct timespec mtime;
};

// Takes bytes, inode and modification time together, because a file rewritten with identical
// content would pass a comparison of bytes alone.
std::map<std::string, RecordState> snapshot(const fs::path& dir)
{
    std::map<std::string, RecordState> states;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // lstat describes the entry itself, so a symbolic link would show its own inode and not
        // its target's.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        states[entry.path().filename()] = {testing::read_file(entry.path()), info.st_ino, info.st_mtim};
    }
    return states;
}

// Only the files in the earlier snapshot are compared. Files added since then go unnoticed, which
// is why callers that care also check the number of entries.
void expect_unchanged(const std::map<std::string, RecordState>& before, const fs::path& dir)
{
    auto after = snapshot(dir);
    for (const auto& [name, state] : before) {
        SCOPED_TRACE(name);
        // A missing file ends this helper here, before at() could throw, but the calling test
        // carries on.
        ASSERT_TRUE(after.contains(name));
        EXPECT_EQ(after.at(name).bytes, state.bytes);
        EXPECT_EQ(after.at(name).inode, state.inode);
        EXPECT_EQ(after.at(name).mtime.tv_sec, state.mtime.tv_sec);
        EXPECT_EQ(after.at(name).mtime.tv_nsec, state.mtime.tv_nsec);
    }
}

TEST_F(NetworkJournalTest, WritesBothRecordsOnceAndAcceptsThemAgainUnchanged)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    ASSERT_OK(journal().record_committed(sample_manifest()));
    auto prepared = testing::read_file(record(JournalPhase::Prepared));
    EXPECT_EQ(prepared.front(), '{');
    // The match pins the layout: phase is the last key of the payload, the brace closes the
    // payload, and the record's own digest follows outside it.
    EXPECT_NE(prepared.find(R"("phase":"prepared"},"sha256":")"), std::string::npos);
    struct stat info {};
    ::stat(record(JournalPhase::Prepared).c_str(), &info);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto before = snapshot(root_.path());
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    ASSERT_OK(journal().record_committed(sample_manifest()));
    expect_unchanged(before, root_.path());
    // Exactly two entries means that neither the first writes nor the repeated calls left a
    // temporary file behind.
    EXPECT_EQ(snapshot(root_.path()).size(), 2u);
}

TEST_F(NetworkJournalTest, RefusesABadManifestBeforeCreatingAnything)
{
    auto no_files = sample_manifest();
    no_files.file_count = 0;
    EXPECT_ERROR_TEXT(journal().record_prepared(no_files), "文件操作失败:提交清单摘要或文件数无效");
    // 'A' is a valid hexadecimal digit, but a manifest digest is accepted in lower case only.
    auto upper = sample_manifest();
    upper.sha256[0] = 'A';
    EXPECT_TRUE(journal().record_prepared(upper).is_error());
    auto escaping = sample_manifest();
    escaping.relative_path = "../x.mhl";
    EXPECT_TRUE(journal().record_prepared(escaping).is_error());
    // The checks must come before the record is created, or a refused manifest would leave an
    // empty record at the prepared name.
    EXPECT_TRUE(testing::entries_of(root_.path()).empty());
}

TEST_F(NetworkJournalTest, ReadsARecordByItsDataNotItsLayout)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    auto path = record(JournalPhase::Prepared);
    auto text = testing::read_file(path);
    fs::remove(path);
    // Indenting by four spaces changes the bytes but no value. The record is still accepted below,
    // so its digest cannot depend on the whitespace in the file.
    testing::write_file(path, Json::parse(text).dump(4) + "\n");
    ::chmod(path.c_str(), 0600);
    EXPECT_OK(journal().record_committed(sample_manifest()));
}

// A damaged or foreign record at the prepared name, and what every later call says. The file
// is never repaired: it is byte-for-byte the same afterwards.
struct DamageCase {
    std::string_view name;
    std::function<std::string(std::string)> edit;   // from the good record's text
    // Holds just the reason; named() puts the record's path and the fixed wording around it.
    std::string error;
};

TEST_F(NetworkJournalTest, RefusesDamagedRecordsAndLeavesThem)
{
    auto replace = [](std::string text, std::string_view from, std::string_view to) {
        // If the searched text is absent, find gives npos and replace throws, so a case that no
        // longer fits the record format fails loudly instead of testing an undamaged record.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The oversized case appends only spaces, which JSON allows after a value, so it is the size
    // limit and not the parser that has to refuse it.
    const DamageCase cases[] = {
        // An empty record is a creation cut short, which the next run finishes (see the crash steps)
        // until the attempt was verified (see AnEmptyRecordOfAVerifiedAttemptIsRefusedAndKept).
        {"cut in the middle", [](std::string t) { return t.substr(0, t.size() / 2); }, "提交日志残缺或格式无效"},
        {"value edited without its digest", [&](std::string t) { return replace(t, "\"fileCount\":2", "\"fileCount\":3"); },
         "提交日志版本或内容校验不符"},
        {"digest in upper case", [&](std::string t) {
             // Searching from the phase key skips any digest inside the payload and finds the
             // record's own. The 10 is the length of the searched text, so the loop starts at the
             // first of the 64 digits.
             auto at = t.find("\"sha256\":\"", t.find("\"phase\"")) + 10;
             for (std::size_t i = at; i < at + 64; ++i) t[i] = static_cast<char>(std::toupper(t[i]));
             return t;
         }, "提交日志版本或内容校验不符"},
        {"phase in another case", [&](std::string t) { return replace(t, "\"prepared\"", "\"Prepared\""); },
         "提交日志残缺或格式无效"},
        {"an extra key", [&](std::string t) { return replace(t, "{\"payload\"", "{\"x\":1,\"payload\""); },
         "提交日志残缺或格式无效"},
        {"larger than any record", [](std::string t) { return t + std::string(70000, ' '); }, kEmptyRecord},
    };
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    const auto good = testing::read_file(record(JournalPhase::Prepared));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty directory keeps one case's damaged record from reaching the next.
        fs::remove_all(root_.path());
        fs::create_directory(root_.path());
        auto damaged = c.edit(good);
        testing::write_file(record(JournalPhase::Prepared), damaged);
        const std::string expected = named(JournalPhase::Prepared, c.error);
        EXPECT_ERROR_TEXT(journal().record_prepared(sample_manifest()), expected);
        // Committing reads the prepared record first, so it gives the same refusal about the
        // prepared name and creates no committed record.
        EXPECT_ERROR_TEXT(journal().record_committed(sample_manifest()), expected);
        EXPECT_EQ(testing::read_file(record(JournalPhase::Prepared)), damaged);
        EXPECT_FALSE(fs::exists(record(JournalPhase::Committed)));
    }
}

// Once the attempt was verified its records were proven: an empty one is damage, never written
// again, and the refusal names it.
TEST_F(NetworkJournalTest, AnEmptyRecordOfAVerifiedAttemptIsRefusedAndKept)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    ASSERT_OK(journal().record_committed(sample_manifest()));
    testing::write_file(record(JournalPhase::Committed), "");
    // Even the prepare step looks at the committed record: the prepared one is intact here, yet
    // the refusal names the committed one.
    EXPECT_ERROR_TEXT(journal(true).record_prepared(sample_manifest()), named(JournalPhase::Committed, kEmptyRecord));
    EXPECT_ERROR_TEXT(journal(true).record_committed(sample_manifest()), named(JournalPhase::Committed, kEmptyRecord));
    EXPECT_EQ(testing::read_file(record(JournalPhase::Committed)), "");
}

TEST_F(NetworkJournalTest, RefusesWhatIsNotOneRegularFile)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    auto prepared = record(JournalPhase::Prepared);

    // A second name raises the link count to 2. The record is still a regular file with good
    // content, but it could now be changed through the other name.
    fs::create_hard_link(prepared, root_ / "second-link");
    EXPECT_ERROR_TEXT(journal().record_prepared(sample_manifest()), named(JournalPhase::Prepared, kNotRegular));
    fs::remove(root_ / "second-link");

    fs::rename(prepared, root_ / "moved");
    // The link leads to an intact record, so following it would make the call succeed.
    fs::create_symlink(root_ / "moved", prepared);
    EXPECT_TRUE(journal().record_prepared(sample_manifest()).is_error());   // the link is not followed
    EXPECT_TRUE(fs::is_symlink(prepared));
    fs::remove(prepared);

    // A FIFO at the name must be refused at once, not block the run on an open or a read.
    ASSERT_EQ(::mkfifo(prepared.c_str(), 0600), 0);
    EXPECT_ERROR_TEXT(journal().record_prepared(sample_manifest()), named(JournalPhase::Prepared, kNotRegular));
}

TEST_F(NetworkJournalTest, RefusesACommittedRecordWithoutItsPreparedOne)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    ASSERT_OK(journal().record_committed(sample_manifest()));
    fs::remove(record(JournalPhase::Prepared));
    // The prepared record is not written again to fill the gap, since a committed record without
    // it is a contradiction. The commit call below reports the missing file as NotFound instead.
    EXPECT_ERROR_TEXT(journal().record_prepared(sample_manifest()), "文件操作失败:存在提交记录但缺少匹配的准备记录");
    auto committed = journal().record_committed(sample_manifest());
    ASSERT_TRUE(committed.is_error());
    EXPECT_EQ(platform::io_kind(committed.error()), platform::IoKind::NotFound);
}

TEST_F(NetworkJournalTest, RefusesARecordOfAnotherManifest)
{
    ASSERT_OK(journal().record_prepared(sample_manifest()));
    auto other = sample_manifest();
    // The stored record stays intact with a valid digest; only the comparison with the caller's
    // manifest, 23 bytes against 24, can refuse it.
    other.total_bytes += 1;
    EXPECT_ERROR_TEXT(journal().record_prepared(other), named(JournalPhase::Prepared, "提交日志与当前项目、卷身份或清单不一致"));
}

TEST(NetworkJournal, RefusesADescriptorThatIsNoDirectoryAndABlankBinding)
{
    testing::TempDir dir;
    testing::write_file(dir / "f", "x");
    UniqueFd file(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_ERROR_TEXT(NetworkJournal::from_directory(std::move(file), testing::sample_network_plan().binding),
                      "文件操作失败:事务日志需要目录句柄");
    auto binding = testing::sample_network_plan().binding;
    // A single space is not an empty string, so this checks that an identity made of blanks counts
    // as missing.
    binding.target_volume_id = " ";
    UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_ERROR_TEXT(NetworkJournal::from_directory(std::move(directory), binding),
                      "文件操作失败:提交日志缺少有效项目或卷身份");
}

// A run killed at each write step of the journal, then the next run of the same attempt.
struct CrashPoint {
    std::string_view what;
    Sys call;
    // Counted across both record calls in the child, so the second write belongs to the committed
    // record.
    int nth;             // the child dies just before this call
    std::string next;    // the next run's answer ("" = it completes)
};

class NetworkJournalCrash : public NetworkJournalTest, public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(NetworkJournalCrash, TheNextRunCompletesOrRefusesWithoutRewritingAnything)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The faults are installed after the fork and so never touch the parent. The child ends by
    // SIGKILL or _exit, neither of which runs destructors, so it cannot delete the temporary
    // directory the parent still needs.
    if (child == 0) {
        SyscallFaults faults;
        faults.before_nth(GetParam().call, GetParam().nth, [] { ::raise(SIGKILL); });
        (void)journal().record_prepared(sample_manifest());
        (void)journal().record_committed(sample_manifest());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that gets through both calls exits normally with 0, which fails here and shows that
    // the call count no longer matches the journal's steps.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was never reached";

    auto left = snapshot(root_.path());
    // A record left empty is the attempt's own unfinished work: the next run writes it (once the
    // attempt was verified it is damage instead, kept as found: see below).
    std::erase_if(left, [](const auto& entry) { return entry.second.bytes.empty(); });
    auto next = journal().record_prepared(sample_manifest());
    if (next.has_value())
        next = journal().record_committed(sample_manifest());
    if (GetParam().next.empty()) {
        EXPECT_OK(next);
        EXPECT_EQ(snapshot(root_.path()).size(), 2u);
    } else {
        EXPECT_ERROR_TEXT(next, "文件操作失败:" + GetParam().next);
    }
    // With the kill at the first write the snapshot is empty after the erase and this compares
    // nothing; with the kill at the second write it holds the prepared record, which must keep its
    // inode and time.
    expect_unchanged(left, root_.path());
}

const CrashPoint kCrashPoints[] = {
    {"prepared created, nothing written", Sys::write, 1, ""},
    {"prepared written, not synced", Sys::fsync, 1, ""},
    {"prepared synced, before its read-back", Sys::pread, 1, ""},
    {"committed created, nothing written", Sys::write, 2, ""},
    {"committed written, not synced", Sys::fsync, 2 + 1, ""},   // the commit syncs the prepared record again first
};

// Test names may not contain spaces, so the index is used in place of the description, giving
// step0 to step4.
INSTANTIATE_TEST_SUITE_P(Steps, NetworkJournalCrash, ::testing::ValuesIn(kCrashPoints),
                         [](const auto& info) { return "step" + std::to_string(info.index); });

}  // namespace
}  // namespace kelvarin::core::nas
