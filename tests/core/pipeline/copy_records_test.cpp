#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/progress.hpp"

#include <gtest/gtest.h>
#include <optional>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

using namespace kelvarin::core::pipeline;

namespace {

using Tag = DestOutcome::Tag;

// A file's outcomes, held in place for up to two destinations and on the heap beyond: each count
// keeps its outcomes in order through copies, moves and assignments, and starts Untouched.
TEST(DestOutcomes, KeepTheirOutcomesInOrderInPlaceAndBeyond)
{
    for (std::size_t count : {0u, 1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(count);
        DestOutcomes outcomes(count);
        ASSERT_EQ(outcomes.size(), count);
        EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.tag == Tag::Untouched; }));
        for (std::size_t k = 0; k < count; ++k)
            outcomes[k] = DestOutcome::copied("CARD/" + std::string(k + 20, 'a'));   // owned, beyond a short text

        const DestOutcomes copied = outcomes;
        DestOutcomes assigned{DestOutcome::failed("x")};
        assigned = copied;
        DestOutcomes moved = std::move(outcomes);
        EXPECT_TRUE(outcomes.empty());
        for (const DestOutcomes* held : std::array<const DestOutcomes*, 3>{&copied, &assigned, &moved}) {
            ASSERT_EQ(held->size(), count);
            for (std::size_t k = 0; k < count; ++k)
                EXPECT_EQ((*held)[k], DestOutcome::copied("CARD/" + std::string(k + 20, 'a')));
        }
        EXPECT_EQ(moved, copied);
        // Exchanged with one of another count: held in place over the heap and the heap over in place.
        DestOutcomes other{DestOutcome::failed("y")};
        std::swap(moved, other);
        EXPECT_EQ(moved, (DestOutcomes{DestOutcome::failed("y")}));
        EXPECT_EQ(other, copied);
        std::swap(moved, other);
        if (count > 0) {
            moved[count - 1] = DestOutcome::untouched();
            EXPECT_FALSE(moved == copied);
        }
    }
}

TEST(Progress, StartsEmptyAndKeepsTheLatestTotalPerRoot)
{
    Progress progress(0);
    EXPECT_EQ(progress.files_total, 1u);
    EXPECT_EQ(progress.bytes_total, 0u);
    EXPECT_EQ(progress.bytes_done.load(), 0u);
    EXPECT_EQ(progress.files_done.load(), 0u);
    EXPECT_EQ(progress.current_file(), std::nullopt);

    progress.observe_written("/media/a", 10);
    progress.observe_written("/media/a/", 25);   // the same root, written with a trailing separator
    progress.observe_written("/media//b", 3);
    EXPECT_EQ(progress.written("/media/a"), 25u);
    EXPECT_EQ(progress.written("/media/b"), 3u);
    EXPECT_EQ(progress.written("/media/c"), std::nullopt);
    // Each text stays the root it named when it is met again, ended or written on.
    progress.end_written("/media/a/", 30);
    progress.observe_written("/media/a", 5);
    progress.end_written("/media/b", 4);
    EXPECT_EQ(progress.written("/media/a/"), 35u);
    EXPECT_EQ(progress.written("/media//b"), 4u);

    progress.set_current("DCIM/A001.MOV");
    EXPECT_EQ(progress.current_file(), "DCIM/A001.MOV");
    progress.set_current("");
    EXPECT_EQ(progress.current_file(), std::nullopt);

    // Offered texts replace one another like set ones, however long each is.
    progress.offer_current("DCIM/100KELVA/IMG_0001.JPG");
    EXPECT_EQ(progress.current_file(), "DCIM/100KELVA/IMG_0001.JPG");
    progress.offer_current("B.JPG");
    EXPECT_EQ(progress.current_file(), "B.JPG");
    progress.offer_current("");
    EXPECT_EQ(progress.current_file(), std::nullopt);
}

// The results name their planned files by place, whatever order the plan's list holds them in.
TEST(CopyOutcome, TalliesAndLandedFilesReadOneDestination)
{
    const PlannedFiles planned{{"short", "short", std::nullopt, 1}, {"a", "a", std::nullopt, 10},
                               {"b", "b", std::nullopt, 10}, {"c", "c", std::nullopt, 10}};
    CopyOutcome outcome;
    outcome.files = {
        FileResult(1, {DestOutcome::copied("a"), DestOutcome::skipped("a")}),
        FileResult(2, {DestOutcome::renamed("b_conflict-1"), DestOutcome::failed("目标盘空间不足")}),
        FileResult(3, {DestOutcome::failed("已取消"), DestOutcome::untouched()}),
        FileResult(0, {DestOutcome::copied("short")}),   // fewer outcomes than destinations
    };

    auto first = outcome.tally(0, planned);
    EXPECT_EQ(first.copied, 2u);
    EXPECT_EQ(first.renamed, 1u);
    EXPECT_EQ(first.skipped, 0u);
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_EQ(first.failures[0], (std::pair<std::string, std::string>{"c", "已取消"}));

    auto second = outcome.tally(1, planned);
    EXPECT_EQ(second.copied, 0u);
    EXPECT_EQ(second.skipped, 1u);
    EXPECT_EQ(second.renamed, 0u);
    ASSERT_EQ(second.failures.size(), 1u);   // Untouched counts nowhere
    EXPECT_EQ(second.failures[0].first, "b");

    std::vector<std::string> landed;
    for (const FileResult& f : outcome.landed_files(0))
        landed.push_back(std::string(f.planned(planned).source));
    EXPECT_EQ(landed, (std::vector<std::string>{"a", "b", "short"}));
    ASSERT_EQ(outcome.landed_files(1).size(), 1u);
    EXPECT_EQ(outcome.landed_files(1)[0].get().planned(planned).source, "a");
    EXPECT_EQ(outcome.landed_files(1)[0].get().planned(planned).size, 10u);

    auto beyond = outcome.tally(5, planned);
    EXPECT_EQ(beyond.copied + beyond.skipped + beyond.renamed, 0u);
    EXPECT_TRUE(beyond.failures.empty());
    EXPECT_TRUE(outcome.landed_files(5).empty());
}

// A digest of 0 is a digest: only a result given none has none.
TEST(FileResult, TellsADigestOfZeroFromNone)
{
    EXPECT_EQ(FileResult(7, DestOutcomes(1)).source_xxh64(), std::nullopt);
    FileResult result(7, DestOutcomes(1), 0);
    EXPECT_EQ(result.source_xxh64(), std::optional<std::uint64_t>(0));
    EXPECT_EQ(result.planned_index(), 7u);
    result.set_source_xxh64(std::nullopt);
    EXPECT_EQ(result.source_xxh64(), std::nullopt);
    result.set_source_xxh64(0xFFFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(result.source_xxh64(), 0xFFFF'FFFF'FFFF'FFFFull);
}

TEST(DestRelString, JoinsComponentsWithSlashesAndReplacesInvalidText)
{
    EXPECT_EQ(dest_rel_string("A/B/clip.mov"), "A/B/clip.mov");
    EXPECT_EQ(dest_rel_string("A/../B/./c"), "A/../B/./c");
    EXPECT_EQ(dest_rel_string("A/B/"), "A/B");
    EXPECT_EQ(dest_rel_string(std::string("bad\xff.mov")), "bad\xEF\xBF\xBD.mov");
}

struct BelowCase {
    std::string_view path;
    std::string_view root;
    std::optional<std::string_view> below;   // nullopt: not below the root
};
constexpr BelowCase kBelowCases[] = {
    {"/d/Day 1/CARD/A/clip.mov", "/d/Day 1", "CARD/A/clip.mov"},
    {"/d/Day 1/CARD/A/clip.mov", "/d/Day 1/", "CARD/A/clip.mov"},   // a root with a trailing separator
    {"/d/Day 1//CARD//clip.mov", "/d/Day 1", "CARD/clip.mov"},
    {"/d/Day 1/CARD/", "/d/Day 1", "CARD"},
    {"/d/Day 1", "/d/Day 1", ""},
    {"/d/Day 10/clip.mov", "/d/Day 1", std::nullopt},
    {"/d/clip.mov", "/d/Day 1", std::nullopt},
    {"/d/Day 1/CARD/./A/../clip.mov", "/d/Day 1", "CARD/./A/../clip.mov"},   // names kept as they are
    {"/d/Day 1/clip.mov", "/d//Day 1", "clip.mov"},   // a root written with a doubled separator
    {"/d/./Day 1/clip.mov", "/d/./Day 1", "clip.mov"},
    {"d/CARD/clip.mov", "d", "CARD/clip.mov"},
    {"/d/Day 1x/clip.mov", "/d/Day 1", std::nullopt},
    {"/d/Day/1/clip.mov", "/d/Day 1", std::nullopt},
};

TEST(PathBelow, GivesThePathBelowTheRootNameByName)
{
    for (const auto& c : kBelowCases) {
        auto below = path_below(std::filesystem::path(c.path), std::filesystem::path(c.root));
        ASSERT_EQ(below.has_value(), c.below.has_value()) << c.path << " below " << c.root;
        if (below) {
            EXPECT_EQ(below->native(), *c.below) << c.path << " below " << c.root;
        }
    }
}

}  // namespace
