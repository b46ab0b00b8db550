/*
 * Pins down the built-in presets: their full content against a golden JSON file, their translated
 * names, their ingest settings and the identifiers reserved for them. Lists are compared both as
 * parsed objects and as serialised text.
 */
#include "store/presets/builtin_presets.hpp"

#include "core/fs/preset_rules.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;
using namespace kelvarin::store;

namespace {

// Drops one final line break, because the serialiser ends its text without one and the comparison
// is exact.
std::string golden_text()
{
    auto text = kelvarin::testing::read_file(std::filesystem::path(KELVARIN_TEST_FIXTURES) / "builtin_presets.json");
    if (text.ends_with('\n'))
        text.pop_back();
    return text;
}

// The fixture is written from the product's folder tables by hand, independently of the code:
// a typo in any of the folder names or a misplaced marker shows up here.
TEST(BuiltinPresets, MatchTheGoldenFileTextForText)
{
    auto golden = read_preset_list_text(golden_text());
    ASSERT_OK(golden);
    EXPECT_EQ(*golden, builtin_presets());
    // Equal objects can still serialise differently, so the text comparison also covers key order
    // and layout.
    EXPECT_EQ(to_pretty_json(builtin_presets()), golden_text());
}

TEST(BuiltinPresets, AreFreshAndEqualOnEveryCall)
{
    auto first = builtin_presets();
    auto second = builtin_presets();
    EXPECT_EQ(first, second);
    // An edit to one returned list must not show up in the next call, which rules out a shared
    // list.
    first[0].tree[0].name = "changed";
    EXPECT_NE(first, builtin_presets());

    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], builtin_video());
    EXPECT_EQ(second[1], builtin_photo());
    EXPECT_EQ(second[2], builtin_hybrid());
}

TEST(BuiltinPresets, PassThePresetNameChecks)
{
    for (const auto& preset : builtin_presets())
        EXPECT_OK(kelvarin::core::validate_preset(preset));
}

TEST(BuiltinPresets, ResolveNamesPerLanguage)
{
    auto video = builtin_video();
    const auto& assets = *video.tree[2].children;
    EXPECT_EQ(assets[3].resolved_name("zh-TW"), "LOGO");   // no translations on LOGO
    EXPECT_EQ(builtin_photo().tree[0].resolved_name("ja"), "01_オリジナル");
    EXPECT_EQ(builtin_photo().tree[0].resolved_name("zh-CN"), "01_原片");
}

TEST(BuiltinPresets, PlaceholderCarriesRollSubfolderAndRecorderDoesNot)
{
    auto json = preset_to_json(builtin_video());
    // An explicit false is written out, whereas an unset rollSubfolder leaves the key out
    // altogether.
    const auto& placeholder = json["tree"][0]["children"][0];
    EXPECT_EQ(placeholder["ingest"].dump(), R"({"media":["video"],"rollSubfolder":false})");
    const auto& recorder = json["tree"][1]["children"][0];
    EXPECT_EQ(recorder["ingest"].dump(), R"({"media":["audio"]})");
}

TEST(BuiltinPresets, IdentifiersAreRecognisedByteForByte)
{
    for (auto id : {"builtin-video", "builtin-photo", "builtin-hybrid"})
        EXPECT_TRUE(is_builtin_preset_id(id)) << id;
    // Case, a trailing space and a bare prefix each make an identifier different; nothing is
    // trimmed or folded.
    for (auto id : {"builtin-Video", "builtin-video ", "builtin", "", "builtin-custom"})
        EXPECT_FALSE(is_builtin_preset_id(id)) << id;
}

}  // namespace
