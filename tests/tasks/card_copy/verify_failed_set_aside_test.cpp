#include "tasks/card_copy/verify_failed_set_aside.hpp"

#include "core/encoding/hashing.hpp"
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

}  // namespace
