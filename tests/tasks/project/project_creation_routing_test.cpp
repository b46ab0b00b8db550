/*
 * Checks what a project's database row leads to when its routing is loaded: a routing, an empty
 * optional or an error. Tests write rows through add and read them back through routing. Rows
 * without a stored plan are matched to built-in trees by preset id, while a stored plan is read
 * from JSON and supplies the language too.
 */
#include "tasks/project/project_creation_routing.hpp"

#include "models/creation_plan.hpp"
#include "store/presets/builtin_presets.hpp"
#include "support/project_catalogue.hpp"

#include <optional>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace kelvarin::testing;

namespace {

// Returns a copy whose tree a test may edit. An unknown id gives a default Preset instead of a
// failure.
models::Preset builtin(std::string_view id)
{
    for (auto& preset : store::builtin_presets())
        if (preset.id == id)
            return preset;
    return {};
}

const models::PresetNode* child_named(const models::PresetNode& node, std::string_view name)
{
    for (const auto& child : node.children.value_or(std::vector<models::PresetNode>{}))
        if (child.name == name)
            return &child;
    return nullptr;
}

class CreationRouting : public ProjectCatalogue {
protected:
    void add(const std::string& id, const std::string& preset_id, const std::string& organization,
             std::optional<std::string> plan)
    {
        add_project({.id = id});
        // The project row must exist first, because an UPDATE that matches no id succeeds without
        // changing anything.
        ASSERT_OK(db().execute(
            "UPDATE projects SET preset_id = ?2, ingest_organization = ?3, creation_plan_json = ?4 WHERE id = ?1", id,
            preset_id, organization, plan));
    }
    Result<std::optional<ProjectCreationRouting>> routing(const std::string& id)
    {
        return load_project_creation_routing(db(), id);
    }
};

TEST_F(CreationRouting, OlderProjectsRouteByTheBuiltinTreesOfTheirTime)
{
    add("photo", "builtin-photo", "inherit", std::nullopt);
    add("user", "user-preset", "inherit", std::nullopt);
    add("video", "builtin-video", "inherit", std::nullopt);

    auto photo = routing("photo");
    ASSERT_OK(photo);
    ASSERT_TRUE(photo->has_value());
    EXPECT_FALSE((*photo)->lang.has_value());
    const auto& tree = (*photo)->preset.tree;
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].name, "01_原片");
    EXPECT_EQ(tree[1].name, "06_项目文档");
    EXPECT_EQ(tree[1].names->at("en"), "06_DOCS");
    EXPECT_NE(child_named(tree[1], "拷卡报告"), nullptr);

    auto video = routing("video");
    ASSERT_OK(video);
    ASSERT_TRUE(video->has_value());
    EXPECT_EQ((*video)->preset.tree.front().children->front().ingest->roll_subfolder, true);

    auto user = routing("user");
    ASSERT_OK(user);
    // A preset that is not built in and a project that does not exist both load without error and
    // give an empty optional, so the two look alike to the caller.
    EXPECT_FALSE(user->has_value());
    auto missing = routing("no-such-project");
    ASSERT_OK(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST_F(CreationRouting, AStoredPlanIsUsedAsFrozenAndRefusedWhenItCannotBeTrusted)
{
    auto old_video = builtin("builtin-video");
    // A plan from before the video tree had a photo folder.
    for (auto& node : old_video.tree)
        if (node.name == "03_素材库" && node.children)
            std::erase_if(*node.children, [](const auto& child) { return child.name == "照片素材"; });
    add("old", "builtin-video", "flat", models::to_compact_json(models::PendingCreationPlan{old_video, "en"}));
    auto old = routing("old");
    ASSERT_OK(old);
    ASSERT_TRUE(old->has_value());
    EXPECT_EQ((*old)->lang, "en");
    for (const auto& node : (*old)->preset.tree)
        if (node.name == "03_素材库") {
            // The folder was erased before the plan was stored, so finding it here means loading
            // adds it back to the older tree.
            EXPECT_NE(child_named(node, "照片素材"), nullptr);
        }

    // The inherit rows for built-in presets above load without a plan, but flat and rolls need
    // one. Language case matters, since en was accepted and EN is not, and unfinished JSON is
    // refused even under inherit.
    const struct {
        const char* id;
        const char* organization;
        std::optional<std::string> plan;
    } refused[] = {
        {"flat-without-plan", "flat", std::nullopt},
        {"rolls-without-plan", "rolls", std::nullopt},
        {"bad-language", "rolls", models::to_compact_json(models::PendingCreationPlan{old_video, "EN"})},
        {"not-json", "inherit", std::string("{")},
    };
    for (const auto& c : refused) {
        add(c.id, "builtin-video", c.organization, c.plan);
        EXPECT_ERROR_TEXT(routing(c.id), "项目建立预设快照损坏，已停止拷卡");
    }
}

}  // namespace
