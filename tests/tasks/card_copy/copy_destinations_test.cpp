#include "tasks/card_copy/copy_destinations.hpp"

#include "core/encoding/hashing.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelvarin::tasks {
namespace {

core::pipeline::PlannedFile planned(std::string source, std::string destination)
{
    core::pipeline::PlannedFile file;
    file.source = std::move(source);
    file.destination = std::move(destination);
    return file;
}

TEST(FlattenedNames, StableHashNamesAndCaseInsensitiveCollisions)
{
    std::vector<core::pipeline::PlannedFile> files = {
        planned("DCIM/101/IMG_0001.JPG", "P/IMG_0001.JPG"),
        planned("DCIM/100/IMG_0001.JPG", "P/IMG_0001.JPG"),
        planned("A/README", "P/README"),
    };
    ASSERT_OK(disambiguate_flattened_destinations(files, MediaScope::Photo, {false, false, true}, "card"));
    const auto hash = [](std::string_view text) { return core::xxh64_hex(core::xxh64(text)); };
    EXPECT_EQ(files[0].destination, "P/IMG_0001__" + hash("DCIM/101/IMG_0001.JPG") + ".JPG");
    EXPECT_EQ(files[1].destination, "P/IMG_0001__" + hash("DCIM/100/IMG_0001.JPG") + ".JPG");
    EXPECT_EQ(files[2].destination, "P/README__" + hash(std::string("card") + '\0' + "A/README"));

    // Same card path in two routes' flattened folder after lower-casing: the later in path order
    // gets "-1".
    std::vector<core::pipeline::PlannedFile> clash = {planned("X/a.mov", "D/a.mov"), planned("X/a.mov", "D/A.MOV")};
    ASSERT_OK(disambiguate_flattened_destinations(clash, MediaScope::Media, {false, false}, "card"));
    EXPECT_EQ(clash[0].destination, "D/a__" + hash("X/a.mov") + ".mov");
    EXPECT_EQ(clash[1].destination, "D/A__" + hash("X/a.mov") + "-1.MOV");

    std::vector<core::pipeline::PlannedFile> kept = {planned("X/a.mov", "D/X/a.mov")};
    ASSERT_OK(disambiguate_flattened_destinations(kept, MediaScope::All, {true}, "card"));
    EXPECT_EQ(kept[0].destination, "D/X/a.mov");
    EXPECT_EQ(testing::error_text(disambiguate_flattened_destinations(kept, MediaScope::Photo, {}, "card")),
              "素材路由规划结果不完整");
}

TEST(RouteDirectory, RollOrCardFolderOrRouteItself)
{
    const core::routing::Route rolls{"V/A", true};
    const core::routing::Route flat{"V/A", false};
    EXPECT_EQ(destination_route_directory(rolls, "R03", MediaScope::All, "id"), "V/A/R03");
    EXPECT_EQ(destination_route_directory(flat, "R03", MediaScope::All, "id"),
              fmt::format("V/A/CARD_{:016X}", core::xxh64("id")));
    EXPECT_EQ(destination_route_directory(flat, "", MediaScope::Photo, "id"), "V/A");
    EXPECT_EQ(destination_route_directory(rolls, "", MediaScope::All, "id"), "V/A");
    EXPECT_EQ(destination_relative_path("D", "X/Y/c.mov", MediaScope::All).value(), "D/X/Y/c.mov");
    EXPECT_EQ(destination_relative_path("D", "X/Y/c.mov", MediaScope::Media).value(), "D/c.mov");
}

}  // namespace
}  // namespace kelvarin::tasks
