/*
 * Checks how a template, a project language and a map of explicit folders become a table of asset
 * category to folder, and how the JSON forms of categories and maps are read. Successful routing
 * cases freeze a table and compare all of it as one flat string, so an extra, missing or reordered
 * entry fails as surely as a wrong folder. Templates are copies of a built-in preset, altered
 * before freezing, or trees built node by node.
 */
#include "core/media/asset_routing.hpp"

#include "store/presets/builtin_presets.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::core::assets;
using kelvarin::models::Preset;
using kelvarin::models::PresetNode;

namespace {

// Recurses through children so that no role is left at any depth; names stay, which lets a test
// show what routing can still find by name.
void clear_roles(std::vector<PresetNode>& nodes)
{
    for (auto& node : nodes) {
        node.role.reset();
        if (node.children)
            clear_roles(*node.children);
    }
}

// Follows the iteration order of the table, so that order is part of each expected string. A star
// after the folder means outside_template is set, as in "stills=04_ASSETS/STILLS*;".
std::string routes_text(const AssetRoutes& routes)
{
    std::string text;
    for (const auto& [category, route] : routes)
        text += std::string(asset_category_text(category)) + "=" + route.folder + (route.outside_template ? "*" : "") + ";";
    return text;
}

TEST(AssetRouting, RefusesLanguagesOutsideTheFour)
{
    // Matching is exact: zh-cn differs from the accepted zh-CN only in case. The message repeats
    // the input, so for the empty string it ends right after the colon and space.
    for (auto language : {"zh-cn", "fr", ""})
        EXPECT_ERROR_TEXT(freeze_asset_routing(store::builtin_video(), language, {}),
                          std::string("不支持的项目语言: ") + language);
}

TEST(AssetRouting, BuiltInTemplatesTakeTheirRoleFolders)
{
    auto routes = freeze_asset_routing(store::builtin_hybrid(), "en", {});
    ASSERT_OK(routes);
    // Seven of the eight categories get a route; pending gets none.
    EXPECT_EQ(routes_text(*routes), "logo=04_ASSETS/LOGO;music=04_ASSETS/MUSIC;sfx=04_ASSETS/SFX;graphics=04_ASSETS/GRAPHICS;"
                                    "lut=04_ASSETS/LUT;stills=04_ASSETS/STILLS*;other=04_ASSETS/OTHER*;");
}

TEST(AssetRouting, BuiltInTemplateWithoutRolesFindsItsAssetsFolderByName)
{
    auto preset = store::builtin_hybrid();
    clear_roles(preset.tree);
    auto routes = freeze_asset_routing(preset, "zh-CN", {});
    ASSERT_OK(routes);
    EXPECT_EQ(routes_text(*routes), "logo=04_素材库/LOGO;music=04_素材库/音乐;sfx=04_素材库/音效;graphics=04_素材库/图形包装;"
                                    "lut=04_素材库/LUT;stills=04_素材库/参考图片*;other=04_素材库/其他素材*;");
}

TEST(AssetRouting, UserTemplatesGetOnlyRoleAndExplicitFolders)
{
    auto preset = store::builtin_hybrid();
    // With this id and builtin off, the search by name that serves a built-in template no longer
    // applies. An assets-root role alone yields no routes either, so just the explicit lut entry
    // is left.
    preset.id = "mine";
    preset.builtin = false;
    clear_roles(preset.tree);
    preset.tree[0].role = "assets-root";
    auto routes = freeze_asset_routing(preset, "en", {{AssetCategory::Lut, "GRADE/LUTS"}});
    ASSERT_OK(routes);
    EXPECT_EQ(routes_text(*routes), "lut=GRADE/LUTS;");
}

TEST(AssetRouting, ExplicitFoldersReplaceRolesAndRoleNodesInPlaceholdersAreIgnored)
{
    Preset preset;
    preset.id = "mine";
    PresetNode music{"SOUND", std::nullopt, std::nullopt, std::string("asset-music"), std::nullopt, std::nullopt};
    PresetNode hidden{"LOGOS", std::nullopt, std::nullopt, std::string("asset-logo"), std::nullopt, std::nullopt};
    PresetNode camera{"{机位}", std::nullopt, true, std::nullopt, std::nullopt, std::vector<PresetNode>{hidden}};
    preset.tree = {music, camera};

    auto by_role = freeze_asset_routing(preset, "ja", {});
    ASSERT_OK(by_role);
    EXPECT_EQ(routes_text(*by_role), "music=SOUND;");
    // Music has both a role node and an explicit folder, and the explicit one wins; sfx has no
    // node and is simply added. The text is kept as typed: a//b and a/./b are not tidied.
    auto chosen = freeze_asset_routing(preset, "ja", {{AssetCategory::Music, "a//b"}, {AssetCategory::Sfx, "a/./b"}});
    ASSERT_OK(chosen);
    EXPECT_EQ(routes_text(*chosen), "music=a//b;sfx=a/./b;");
}

TEST(AssetRouting, RefusesUnsafeExplicitFolders)
{
    for (auto folder : {"../x", "/Volumes/x", "./x", "", "a/../b", "."})
        EXPECT_ERROR_TEXT(freeze_asset_routing(store::builtin_video(), "en", {{AssetCategory::Logo, folder}}),
                          std::string("素材目录必须是安全的项目相对路径: ") + folder);
    // PENDING would pass as a relative path; what is refused is mapping the pending category, with
    // the same message as a bad path.
    EXPECT_ERROR_TEXT(freeze_asset_routing(store::builtin_video(), "en", {{AssetCategory::Pending, "PENDING"}}),
                      "素材目录必须是安全的项目相对路径: PENDING");
    EXPECT_EQ(missing_asset_route(AssetCategory::Sfx).message(), "素材类别 Sfx 需要明确目录映射");
}

TEST(AssetCategoryJson, ReadsTheEightNamesAndTheMaps)
{
    auto directories = read_asset_directories(core::Json::parse(R"({"logo": "04_ASSETS/LOGO", "music": "M"})"));
    ASSERT_OK(directories);
    EXPECT_EQ(core::to_compact_json(asset_directories_to_json(*directories)), R"({"logo":"04_ASSETS/LOGO","music":"M"})");

    auto assignments = read_asset_assignments(core::Json::parse(R"({"/in/a.wav": "sfx"})"));
    ASSERT_OK(assignments);
    EXPECT_EQ(assignments->at("/in/a.wav"), AssetCategory::Sfx);

    EXPECT_ERROR_TEXT(read_asset_directories(core::Json::parse(R"({"logos": "x"})")),
                      "数据解析失败:unknown variant `logos`, expected one of `logo`, `music`, `sfx`, `graphics`, "
                      "`lut`, `stills`, `other`, `pending`");
    EXPECT_TRUE(read_asset_assignments(core::Json::parse(R"({"/a": 3})")).is_error());
    // JSON null is a successful read of an empty optional: the star unwraps the result, and the
    // check is on the optional inside it.
    EXPECT_FALSE(*read_optional_asset_category(core::Json(nullptr)));
    EXPECT_EQ(*read_optional_asset_category(core::Json("pending")), AssetCategory::Pending);
}

}  // namespace
