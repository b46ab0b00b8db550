/*
 * Checks that stands_at answers true for a plain file under the clip's path, even an empty one,
 * and false for a folder, a link or nothing. Each table row carries a function that alters a fresh
 * folder tree, and the test runs it before asking. A missing or replaced parent folder must give a
 * successful false, not an error, because ASSERT_OK comes before the comparison.
 */
#include "core/disproved/standing.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::core::disproved;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace standing_test {
namespace {

constexpr std::string_view kLeftClip = "A001/CLIP/C0002.MP4";

// What stands at a proof's place when the recovery check looks, and whether the check names a file
// left under the clip's own name.
struct StandingCase {
    std::string_view what;
    void (*make)(const fs::path& root);
    bool stands;
};

const StandingCase kStandingCases[] = {
    {"the copy", [](const fs::path& root) { write_file(root / kLeftClip, "bytes"); }, true},
    {"an empty file", [](const fs::path& root) { write_file(root / kLeftClip, ""); }, true},
    {"nothing: moved away", [](const fs::path&) {}, false},
    {"nothing: its folder removed", [](const fs::path& root) { fs::remove_all(root / "A001"); }, false},
    {"a file in its folder's place",
     [](const fs::path& root) {
         // With a file where CLIP should be, the lookup fails on a path component that is no
         // folder, not on a missing name.
         fs::remove_all(root / "A001/CLIP");
         write_file(root / "A001/CLIP", "");
     },
     false},
    {"a folder", [](const fs::path& root) { fs::create_directory(root / kLeftClip); }, false},
    {"a link to a file",
     [](const fs::path& root) {
         // The link's target exists, so a check that followed links would answer true here.
         write_file(root / "elsewhere.MP4", "bytes");
         fs::create_symlink(root / "elsewhere.MP4", root / kLeftClip);
     },
     false},
};

TEST(DisprovedCopyStanding, NamesOnlyAFileStandingUnderItsOwnName)
{
    for (const auto& c : kStandingCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto root = dir / "backup";
        fs::create_directories(root / "A001/CLIP");
        c.make(root);
        const auto stands = stands_at(root, kLeftClip);
        ASSERT_OK(stands);
        EXPECT_EQ(*stands, c.stands);
    }
}

}  // namespace
}  // namespace standing_test
