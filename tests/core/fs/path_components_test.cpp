/*
 * Pins down the comparison of paths by whole components and raw bytes: equality, containment,
 * overlap, ordering and exclusion. The first three run over one table of pairs, so their answers
 * must agree with each other. The paths are plain strings, and none of them is created first.
 */
#include "core/fs/path_components.hpp"

#include <gtest/gtest.h>

using kelvarin::core::compare_path_components;
using kelvarin::core::is_excluded;
using kelvarin::core::path_contains;
using kelvarin::core::paths_overlap;
using kelvarin::core::same_path_components;

namespace {

struct PairCase {
    std::string_view a;
    std::string_view b;
    bool same;
    // Containment has a direction and includes equality, while overlap holds when either side
    // contains the other. So "proj/x" against "proj" is false here and true for overlap.
    bool a_contains_b;
    bool overlap;
};
constexpr PairCase kPairs[] = {
    {"/Volumes/A/proj", "/Volumes/A/proj", true, true, true},
    {"/Volumes/A/proj/", "//Volumes/A//proj", true, true, true},
    {"/Volumes/A/proj", "/Volumes/A/proj/x", false, true, true},
    {"/Volumes/A/proj/x", "/Volumes/A/proj", false, false, true},
    {"/Volumes/A/proj", "/Volumes/A/project", false, false, false},
    {"/", "/anything", false, true, true},
    {"/a/b", "a/b", false, false, false},   // absolute and relative never meet
    {"/a/B", "/a/b", false, false, false},  // bytes, not letters
};

TEST(PathComponents, EqualityAndContainmentAreComponentWise)
{
    for (const auto& c : kPairs) {
        EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(path_contains(c.a, c.b), c.a_contains_b) << c.a << " " << c.b;
        EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
    }
}

TEST(PathComponents, OrderingComparesComponentsByteWise)
{
    // A path sorts before what it contains, "/a/b/c" before "/a/b-c" because the component "b"
    // ends first, and bytes above 0x7f after ASCII.
    EXPECT_EQ(compare_path_components("/a/b", "/a/b/c"), std::strong_ordering::less);
    // Compared as whole strings the order would be reversed, since "-" (0x2d) is below "/" (0x2f).
    EXPECT_EQ(compare_path_components("/a/b/c", "/a/b-c"), std::strong_ordering::less);
    // As signed chars the byte 0xc3 would be negative and sort before "z".
    EXPECT_EQ(compare_path_components("/a/z", "/a/\xc3\xa9"), std::strong_ordering::less);
    EXPECT_EQ(compare_path_components("/a/b/", "/a/b"), std::strong_ordering::equal);
}

TEST(PathComponents, ExclusionIsExactAndByWholeComponents)
{
    const std::vector<std::string> excludes = {"RAW", "音频/废弃"};
    EXPECT_TRUE(is_excluded("RAW", excludes));
    EXPECT_TRUE(is_excluded("RAW/a.mov", excludes));
    EXPECT_TRUE(is_excluded("音频/废弃/1.wav", excludes));
    // A plain prefix test would match here, because "RAW2" begins with "RAW".
    EXPECT_FALSE(is_excluded("RAW2/a.mov", excludes));
    EXPECT_FALSE(is_excluded("raw/a.mov", excludes));
    EXPECT_FALSE(is_excluded("a", {}));
}

}  // namespace
