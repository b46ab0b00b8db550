/*
 * Checks the recovery record kept in an extended attribute of a marker file: its JSON form, its
 * limits, how it is matched to an owner, and how it steers the completion of a half-written
 * marker. The tests work below the install functions, with an open marker descriptor, a descriptor
 * of `.kelvarin` and a pinned guard from the fixture. A record starts as Writing and becomes
 * Complete once the content is whole. Completion and removal compare the open file with the name
 * in the folder, so several tests swap the file behind that name.
 */
#include "core/ownership/owner_recovery_record.hpp"

#include "core/encoding/hashing.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::kRootId;
using kelvarin::testing::PinnedDirectoryTest;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Used to plant raw values that the production setter would not produce. It must equal the
// production name, or the reader would find no record and the refusal tests would lose their
// meaning.
constexpr const char* kRecordOwnerStateXattr = "user.com.kelvarin.owner-state";

class RecoveryRecordTest : public PinnedDirectoryTest {
protected:
    // The base class has to run first because it provides the root. The guard is an optional since
    // it can only be pinned once that directory exists.
    void SetUp() override
    {
        PinnedDirectoryTest::SetUp();
        fs::create_directory(root() / ".kelvarin");
        guard.emplace(pin("项目目录"));
        metadata = UniqueFd(::open((root() / ".kelvarin").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    fs::path marker() const { return root() / ".kelvarin" / "backup-owner.json"; }
    // Overwrites the marker and returns a descriptor for reading and writing, as completion has to
    // check the content and may have to rewrite it through the same descriptor.
    UniqueFd open_marker(std::string_view content)
    {
        write_file(marker(), content);
        return UniqueFd(::open(marker().c_str(), O_RDWR | O_CLOEXEC));
    }
    void store_raw(int fd, std::string_view value)
    {
        ASSERT_EQ(::fsetxattr(fd, kRecordOwnerStateXattr, value.data(), value.size(), 0), 0);
    }

    std::optional<StableDirectoryGuard> guard;
    UniqueFd metadata;
    ProjectOwner owner = ProjectOwner::project_root("p-1", kRootId).backup_target();
    // Computed from `owner`, so it has to be declared after it.
    std::string bytes = *owner_marker_bytes(owner);
};

// Fixes the exact text of the record, since a record left on disk must stay readable later. The
// outer schema version is 2 while the embedded owner has its own version 1.
TEST_F(RecoveryRecordTest, RecordIsCompactJsonWithADecimalHash)
{
    auto record = owner_exclusive_state(owner, bytes);
    EXPECT_EQ(record.phase, OwnerExclusivePhase::Writing);
    EXPECT_EQ(record.schema_version, 2u);
    EXPECT_EQ(record.content_size, bytes.size());
    EXPECT_EQ(record.content_xxh64, xxh64(bytes));
    EXPECT_TRUE(parses_as_uuid(record.token));
    // The hash stands as a plain decimal number without quotes. It uses the full 64 bits, so a
    // reader that went through a double would lose digits above 2^53.
    EXPECT_EQ(*owner_exclusive_state_json(record),
              "{\"schemaVersion\":2,\"token\":\"" + record.token +
                  "\",\"owner\":{\"schemaVersion\":1,\"scope\":\"backupTarget\",\"projectId\":\"p-1\",\"rootId\":\"" +
                  kRootId + "\"},\"contentSize\":" + std::to_string(bytes.size()) +
                  ",\"contentXxh64\":" + std::to_string(xxh64(bytes)) + ",\"phase\":\"writing\"}");

    auto file = open_marker("");
    ASSERT_OK(set_owner_exclusive_state(file.get(), record, platform::XattrMode::Create));
    EXPECT_EQ(**read_owner_exclusive_state(file.get()), record);
    // Create refuses a second record; Replace needs one.
    EXPECT_TRUE(set_owner_exclusive_state(file.get(), record, platform::XattrMode::Create).is_error());
    // Makes the next file a new one without attributes. The first descriptor still refers to the
    // deleted file and its record.
    fs::remove(marker());
    auto bare = open_marker("");
    EXPECT_TRUE(set_owner_exclusive_state(bare.get(), record, platform::XattrMode::Replace).is_error());
}

TEST_F(RecoveryRecordTest, StoredRecordsThatCannotBeReadAreRefused)
{
    auto file = open_marker("");
    // A missing record is a normal answer, an empty optional; only a record that exists and cannot
    // be understood is an error.
    EXPECT_FALSE(read_owner_exclusive_state(file.get())->has_value());

    auto text = *owner_exclusive_state_json(owner_exclusive_state(owner, bytes));
    auto hex = text;
    auto decimal = std::to_string(xxh64(bytes));
    // Swaps the decimal hash for the same value as a quoted hex string. The rest of the record
    // stays valid, so the form of the hash alone causes the refusal.
    hex.replace(hex.find(decimal), decimal.size(), "\"" + xxh64_hex(xxh64(bytes)) + "\"");
    store_raw(file.get(), hex);
    EXPECT_ERROR_TEXT(read_owner_exclusive_state(file.get()), "ExFAT 项目身份恢复标记损坏，需要人工处理");

}

// Pads a valid record with spaces to exactly 4096 bytes, which must be accepted, and then adds one
// more. The first step shows that the padding itself does no harm, so the refusal comes from the
// size.
TEST_F(RecoveryRecordTest, ARecordOf4097BytesIsRefusedUnread)
{
    // ext4 keeps at most one block of attributes per file; tmpfs takes values of this size.
    char path[] = "/dev/shm/kelvarin-owner-state-XXXXXX";
    // mkstemp writes the chosen name into `path`, which is why that is a writable array. The name
    // is unlinked at once, and the file lives on until the descriptor closes.
    UniqueFd file(::mkstemp(path));
    if (!file.valid())
        GTEST_SKIP() << "no /dev/shm";
    ::unlink(path);
    auto text = *owner_exclusive_state_json(owner_exclusive_state(owner, bytes));
    auto padded = text + std::string(4096 - text.size(), ' ');
    if (::fsetxattr(file.get(), kRecordOwnerStateXattr, padded.data(), padded.size(), 0) != 0)
        GTEST_SKIP() << "no large extended attributes here";
    EXPECT_OK(read_owner_exclusive_state(file.get()));
    padded.push_back(' ');
    store_raw(file.get(), padded);
    EXPECT_ERROR_TEXT(read_owner_exclusive_state(file.get()), "ExFAT 项目身份恢复标记异常过大");
}

// Each case changes one field of a valid record, so a failure points to that field. The phase is
// exempt because completion has to accept both a Writing record, to finish the file, and a
// Complete one, to verify it.
TEST_F(RecoveryRecordTest, MatchingNeedsEveryFieldButThePhase)
{
    auto good = owner_exclusive_state(owner, bytes);
    // Works on a copy, so the changes do not add up from case to case.
    auto changed = [&](auto change) {
        auto record = good;
        change(record);
        return record;
    };
    struct Case {
        const char* what;
        OwnerExclusiveState record;
        bool matches;
    } cases[] = {
        {"as made", good, true},
        {"complete", changed([](auto& r) { r.phase = OwnerExclusivePhase::Complete; }), true},
        {"schema 1", changed([](auto& r) { r.schema_version = 1; }), false},
        {"token not a UUID", changed([](auto& r) { r.token = "token"; }), false},
        {"size", changed([](auto& r) { r.content_size += 1; }), false},
        {"hash", changed([](auto& r) { r.content_xxh64 ^= 1; }), false},
        {"scope", changed([](auto& r) { r.owner.scope = OwnerScope::ArchiveTarget; }), false},
        {"project", changed([](auto& r) { r.owner.project_id = "p-2"; }), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(owner_exclusive_state_matches(c.record, owner, bytes), c.matches) << c.what;
}

// The first call finds 20 bytes and a Writing record, rewrites the content and advances the
// record. The second gets the Complete record and may only compare.
TEST_F(RecoveryRecordTest, CompletionRewritesAWritingMarkerAndThenOnlyVerifies)
{
    auto file = open_marker(bytes.substr(0, 20));
    auto record = owner_exclusive_state(owner, bytes);
    ASSERT_OK(set_owner_exclusive_state(file.get(), record, platform::XattrMode::Create));
    ASSERT_OK(complete_owner_marker_on_open_file(*guard, metadata.get(), "backup-owner.json", file.get(), record, owner, bytes));
    EXPECT_EQ(read_file(marker()), bytes);
    auto stored = **read_owner_exclusive_state(file.get());
    EXPECT_EQ(stored.phase, OwnerExclusivePhase::Complete);

    // Created after the first completion, so the counters cover the second call alone.
    SyscallFaults faults;
    ASSERT_OK(complete_owner_marker_on_open_file(*guard, metadata.get(), "backup-owner.json", file.get(), stored, owner, bytes));
    EXPECT_EQ(faults.count(Sys::write), 0);
    EXPECT_EQ(faults.count(Sys::fsetxattr), 0);
}

TEST_F(RecoveryRecordTest, CompletionLeavesWhatItCannotProveAlone)
{
    auto record = owner_exclusive_state(owner, bytes);
    record.phase = OwnerExclusivePhase::Complete;
    auto edited = bytes;
    // Turns `p-1` into `q-1`, which keeps the length. A comparison of sizes would miss the edit;
    // the content itself has to be checked.
    edited[edited.find("p-1")] = 'q';
    auto file = open_marker(edited);
    EXPECT_ERROR_TEXT(complete_owner_marker_on_open_file(*guard, metadata.get(), "backup-owner.json", file.get(), record, owner, bytes),
                      "ExFAT 项目身份标记内容与 complete 恢复标记不一致，已保留给人工处理");
    EXPECT_EQ(read_file(marker()), edited);

    // Owner and bytes agree with each other here but not with the record, so this is refused as a
    // mismatch of project before the content is judged.
    auto other = ProjectOwner::project_root("p-2", kRootId);
    EXPECT_ERROR_TEXT(complete_owner_marker_on_open_file(*guard, metadata.get(), "backup-owner.json", file.get(), record, other,
                                                         *owner_marker_bytes(other)),
                      "ExFAT 项目身份恢复标记与当前项目不匹配，已保留给人工处理");

    // Writing would permit a rewrite, so only the check that the name still leads to the open file
    // stands in the way. Afterwards both the moved file and the new empty one must be unchanged.
    record.phase = OwnerExclusivePhase::Writing;
    fs::rename(marker(), root() / ".kelvarin" / "moved");
    write_file(marker(), "");
    EXPECT_ERROR_TEXT(complete_owner_marker_on_open_file(*guard, metadata.get(), "backup-owner.json", file.get(), record, owner, bytes),
                      "ExFAT 项目身份文件在恢复前被替换，已保留给人工处理");
    EXPECT_EQ(read_file(marker()), "");
    EXPECT_EQ(read_file(root() / ".kelvarin" / "moved"), edited);
}

TEST_F(RecoveryRecordTest, RemovalOfAnOpenTemporaryTouchesOnlyThatFile)
{
    auto file = open_marker("mine");
    ASSERT_OK(remove_open_owner_temp(metadata.get(), "backup-owner.json", file.get()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_OK(remove_open_owner_temp(metadata.get(), "backup-owner.json", file.get()));   // already gone

    auto replaced = open_marker("mine");
    fs::remove(marker());
    write_file(marker(), "someone else's");
    // The name exists but belongs to another file, so the comparison is false and the removal
    // below succeeds without deleting anything.
    EXPECT_FALSE(*owner_temp_matches_open_file(metadata.get(), "backup-owner.json", replaced.get()));
    ASSERT_OK(remove_open_owner_temp(metadata.get(), "backup-owner.json", replaced.get()));
    EXPECT_EQ(read_file(marker()), "someone else's");
}

}  // namespace
