#include "tasks/card_copy/verify_failed_set_aside.hpp"

#include "core/encoding/hashing.hpp"
#include "core/verify/content_mismatch.hpp"
#include "store/catalogue/db.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "support/project_catalogue.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCard = "the card's clip";
constexpr std::string_view kDamaged = "the card's clip, one byte off";
constexpr std::string_view kClip = "A001/CLIP/C0002.MP4";
constexpr std::string_view kAside = "A001/CLIP/C0002_verify-failed-1.MP4";

// What lies under the clip's own name when the retry starts, and what must come of it. Every file
// found there is kept: moved aside when its bytes are still those the verification read back, left
// under its name otherwise.
struct Case {
    std::string_view what;
    std::optional<std::string_view> under_the_name;   // nothing: the name is free
    bool aside_taken;                                 // a file of the user's has the first set-aside name
    std::optional<std::string_view> set_aside_as;
    SetAsideAttempt::Kept kept;
};

const Case kCases[] = {
    {"the damaged copy", kDamaged, false, kAside, SetAsideAttempt::Kept::None},
    {"the damaged copy, the first name taken", kDamaged, true, "A001/CLIP/C0002_verify-failed-2.MP4",
     SetAsideAttempt::Kept::None},
    {"changed again", "other bytes again", false, std::nullopt, SetAsideAttempt::Kept::ChangedAgain},
    {"put right since", kCard, false, std::nullopt, SetAsideAttempt::Kept::None},
    {"removed since", std::nullopt, false, std::nullopt, SetAsideAttempt::Kept::None},
};

TEST(VerifyFailedSetAside, OnlyTheVerifiedDamagedCopyLeavesTheClipsName)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto root = dir / "backup";
        fs::create_directories(root / "A001/CLIP");
        if (c.under_the_name)
            write_file(root / kClip, std::string(*c.under_the_name));
        if (c.aside_taken)
            write_file(root / kAside, "the user's own file");
        CopyJob job;
        job.destinations = {{dir / "work", "工作盘"}, {root, "备份盘"}};
        job.verify_failed = {{1, root, std::string(kClip), {core::xxh64(kCard), core::xxh64(kDamaged)}}};

        const auto attempts = set_aside_verify_failed(job);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].set_aside_as, c.set_aside_as);
        EXPECT_EQ(attempts[0].kept, c.kept);
        if (c.set_aside_as) {
            EXPECT_FALSE(fs::exists(root / kClip)) << "the clip's name is free for the card's bytes";
            EXPECT_EQ(read_file(root / *c.set_aside_as), kDamaged) << "the damaged copy is kept";
        } else if (c.under_the_name) {
            EXPECT_EQ(read_file(root / kClip), *c.under_the_name) << "a file not proven the damaged copy stays";
        }
        if (c.aside_taken) {
            EXPECT_EQ(read_file(root / kAside), "the user's own file");
        }
    }
}

TEST(VerifyFailedSetAside, ACopyOfAnotherFolderIsLeftAlone)
{
    TempDir dir;
    const auto root = dir / "backup";
    fs::create_directories(root / "A001/CLIP");
    write_file(root / kClip, std::string(kDamaged));
    CopyJob job;
    job.destinations = {{dir / "work", "工作盘"}, {dir / "another backup", "备份盘"}};
    job.verify_failed = {{1, root, std::string(kClip), {core::xxh64(kCard), core::xxh64(kDamaged)}}};
    EXPECT_TRUE(set_aside_verify_failed(job).empty());
    EXPECT_EQ(read_file(root / kClip), kDamaged);
}

// Whatever else stands under the clip's name now is no copy of the program's: it stays.
TEST(VerifyFailedSetAside, AFolderOrLinkUnderTheClipsNameStays)
{
    for (const bool link : {false, true}) {
        TempDir dir;
        const auto root = dir / "backup";
        fs::create_directories(root / "A001/CLIP");
        write_file(dir / "elsewhere.MP4", std::string(kDamaged));
        if (link)
            fs::create_symlink(dir / "elsewhere.MP4", root / kClip);
        else
            fs::create_directory(root / kClip);
        CopyJob job;
        job.destinations = {{root, "工作盘"}};
        job.verify_failed = {{0, root, std::string(kClip), {core::xxh64(kCard), core::xxh64(kDamaged)}}};
        const auto attempts = set_aside_verify_failed(job);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].set_aside_as, std::nullopt) << link;
        EXPECT_NE(attempts[0].kept, SetAsideAttempt::Kept::None) << link;
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / kClip))) << link;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / kAside))) << link;
    }
}

// A chain of failed copies, each the retry of the one below it, as the catalogue keeps them. The
// first found the backup's C0002 and the work copy's C0003 different from the card; its retry
// could not set C0002 aside (it changed again) and failed on it, and wrote and verified C0003; the
// retry after that found C0004 different and named nothing else.
std::string mismatch_failure(std::string_view rel, std::size_t dest)
{
    return fmt::format(R"({{"relPath":"{}","destLabel":"盘","reason":"{}","destIndex":{}}})", rel,
                       core::verify::content_mismatch_text({core::xxh64(kCard), core::xxh64(kDamaged)}), dest);
}

struct ChainCase {
    std::string_view session;
    OlderProofs older;
    std::vector<std::string_view> copies;   // "<destination>:<path>", newest proof first
};

TEST(VerifyFailedSetAside, OlderProofsCountForTheRecoveryCheckOnlyWhileEveryRetrySinceFailedThere)
{
    TempDir dir;
    auto connection = store::init_db(dir / "data").value();
    const auto changed_again = R"({"relPath":"A001/CLIP/C0002.MP4","destLabel":"盘","reason":"“A001/CLIP/C0002.MP4”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“A001/CLIP/C0002_conflict-1.MP4”","destIndex":1})";
    const std::string first = "[" + mismatch_failure("A001/CLIP/C0002.MP4", 1) + "," +
                              mismatch_failure("A001/CLIP/C0003.MP4", 0) + "]";
    const std::string second = std::string("[") + changed_again + "]";
    const std::string third = "[" + mismatch_failure("A001/CLIP/C0004.MP4", 0) + "]";
    for (const auto& [id, retry_of, failed] : {std::tuple{"first", std::optional<std::string>(), first},
                                               std::tuple{"second", std::optional<std::string>("first"), second},
                                               std::tuple{"third", std::optional<std::string>("second"), third}})
        ASSERT_OK(connection.execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
            "destinations,failed_files,retry_of) VALUES (?1,'p1','c','A001','A','2026-01-01T00:00:00Z','full',"
            "'failed','[\"/work\",\"/backup\"]',?2,?3)",
            std::string(id), failed, retry_of));

    const ChainCase cases[] = {
        {"first", OlderProofs::All, {"1:A001/CLIP/C0002.MP4", "0:A001/CLIP/C0003.MP4"}},
        {"first", OlderProofs::WhileStillFailing, {"1:A001/CLIP/C0002.MP4", "0:A001/CLIP/C0003.MP4"}},
        {"second", OlderProofs::All, {"1:A001/CLIP/C0002.MP4", "0:A001/CLIP/C0003.MP4"}},
        {"second", OlderProofs::WhileStillFailing, {"1:A001/CLIP/C0002.MP4"}},
        {"third", OlderProofs::All, {"0:A001/CLIP/C0004.MP4", "1:A001/CLIP/C0002.MP4", "0:A001/CLIP/C0003.MP4"}},
        {"third", OlderProofs::WhileStillFailing, {"0:A001/CLIP/C0004.MP4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.session, c.older == OlderProofs::All ? "all" : "while still failing"));
        auto copies = verify_failed_copies_of(connection, c.session, c.older);
        ASSERT_OK(copies);
        std::vector<std::string> found;
        for (const auto& copy : *copies) {
            found.push_back(fmt::format("{}:{}", copy.destination, copy.rel_path));
            EXPECT_EQ(copy.root, copy.destination == 0 ? "/work" : "/backup");
        }
        EXPECT_EQ(found, std::vector<std::string>(c.copies.begin(), c.copies.end()));
    }
}

// A session retried since recorded the destination its verification failed at as a path that names
// no folder of the program's: the retry would hash and move files below "/" or below wherever the
// program runs. The first destination is refused as a backup is, naming the row's project and path
// with the way on, and nothing is looked at or moved.
struct DamagedRootCase {
    std::string_view what;
    std::string destinations;   // of the session retried
    std::size_t failed_at;
    std::string_view label;
    std::string_view path;
};

using VerifyFailedRoots = ProjectCatalogue;

TEST_F(VerifyFailedRoots, ADamagedRootOfASessionRetriedIsRefusedWhicheverDestinationItIs)
{
    add_project({.id = "p1", .name = "甲"});
    const auto work = fs::canonical(dir().path());
    const auto clip = work / kClip;
    write_file_creating_folders(clip, std::string(kDamaged));
    const auto healthy = fmt::format(R"(["{}","/backup"])", work.string());
    const DamagedRootCase cases[] = {
        {"the first destination is the root", R"(["/","/backup"])", 0, "拷卡目的地", "/"},
        {"the first destination climbs to the root", R"(["/work/..","/backup"])", 0, "拷卡目的地", "/work/.."},
        {"the first destination is relative", R"(["work","/backup"])", 0, "拷卡目的地", "work"},
        {"the backup is the root", fmt::format(R"(["{}","/"])", work.string()), 1, "备份目录", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_OK(db().execute("DELETE FROM copy_sessions"));
        ASSERT_OK(db().execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
            "destinations,failed_files,retry_of) VALUES ('older','p1','c','A001','A','2026-01-01T00:00:00Z','full',"
            "'failed',?1,?2,NULL), ('newer','p1','c','A001','A','2026-01-02T00:00:00Z','full','failed',?3,'[]','older')",
            c.destinations, "[" + mismatch_failure(kClip, c.failed_at) + "]", healthy));
        for (const auto* session : {"older", "newer"}) {
            SCOPED_TRACE(session);
            auto copies = verify_failed_copies_of(db(), session);
            EXPECT_ERROR_TEXT(copies, store::damaged_folder_record(c.label, "甲", c.path).message());
        }
        EXPECT_EQ(read_file(clip), kDamaged) << "the file under the clip's name was moved";
        EXPECT_FALSE(fs::exists(work / kAside));
    }
}

}  // namespace
