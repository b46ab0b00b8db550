/*
 * Checks where a clip of a given kind goes in a project tree and which roll folder it gets. Route
 * lookup is tested on trees built in memory, while roll allocation runs against real folders,
 * since it weighs the names on disk together with the rolls already handed out in the session.
 * Steps of the roll test build on one another: the folders made early on count for each later
 * call.
 */
#include "core/media/ingest_routing.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::core::routing {
namespace {

using models::MediaKind;
using models::PresetNode;

// The localized name must be built from node.name, because name has been moved from by then. Only
// "en" is given, so zh-CN falls back to the plain name.
PresetNode folder(std::string name, std::vector<MediaKind> kinds = {}, std::vector<PresetNode> children = {})
{
    PresetNode node;
    node.name = std::move(name);
    node.names = models::LocalizedNames{{"en", node.name + "-en"}};
    if (!kinds.empty())
        node.ingest = models::IngestSpec{std::move(kinds), true};
    if (!children.empty())
        node.children = std::move(children);
    return node;
}

TEST(FindRoute, FirstNodeInPreOrderWinsAndThePlaceholderTakesTheSlot)
{
    PresetNode slot = folder("机位", {MediaKind::Video});
    slot.placeholder = true;
    const std::vector<PresetNode> tree = {
        folder("01", {}, {slot, folder("照片", {MediaKind::Photo, MediaKind::Video})}),
        folder("02", {MediaKind::Photo}, {folder("声音", {MediaKind::Audio})}),
        folder("03", {MediaKind::Audio}),
    };
    // The slot comes first in pre-order and its own name gives way to "A"; the photo folder beside
    // it also takes video but is met later.
    EXPECT_EQ(find_route(tree, MediaKind::Video, "zh-CN", "A"), (Route{"01/A", true}));
    EXPECT_EQ(find_route(tree, MediaKind::Photo, "en", "A"), (Route{"01-en/照片-en", true}));
    // A kind below a node that routes another kind is found in that subtree.
    EXPECT_EQ(find_route(tree, MediaKind::Audio, "zh-CN", "A"), (Route{"02/声音", true}));
    EXPECT_EQ(find_route(std::vector<PresetNode>{folder("x")}, MediaKind::Audio, "zh-CN", "A"), std::nullopt);
}

TEST(Rolls, NamesFoldersSessionsAndTheLastRoll)
{
    // A roll is R in either case followed by exactly two digits, so a sign, as in R+1, is no
    // digit.
    for (auto [text, roll] : std::initializer_list<std::pair<std::string_view, std::optional<unsigned>>>{
             {"R01", 1}, {"r07", 7}, {"R7", std::nullopt}, {"R100", std::nullopt}, {"Rx1", std::nullopt},
             {"R+1", std::nullopt}, {"R99", 99}})
        EXPECT_EQ(parse_roll(text), roll) << text;

    testing::TempDir dir;
    const auto parent = dir / "Video";
    std::filesystem::create_directories(parent);
    const std::vector<std::filesystem::path> parents = {parent, dir / "missing"};
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::nullopt, {}), "R01");
    for (auto name : {"R01", "r07", "R7", "R100", "Rx1"})
        std::filesystem::create_directory(parent / name);
    testing::write_file(parent / "R50", "a file is no roll");
    std::filesystem::create_directory_symlink(parent / "R01", parent / "R60");
    // R01 and r07 are the only names that count, and the result is the highest plus one, 7 + 1;
    // the gap from R02 to R06 is not filled. The file R50 and the link R60 are passed over.
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::nullopt, {}), "R08");
    const std::vector<std::string> session_rolls = {"R12"};
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::nullopt, session_rolls), "R13");
    // A requested roll is returned as it is, even below the highest one in use.
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::string("R03"), session_rolls), "R03");
    // An empty request counts as none, so this is 98 + 1. After R99 no two-digit roll is left, and
    // the result is an empty string.
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::string(""), std::vector<std::string>{"R98"}), "R99");
    EXPECT_EQ(allocate_roll_with_reservations(parents, std::nullopt, std::vector<std::string>{"R99"}), "");
}

}  // namespace
}  // namespace kelvarin::core::routing
