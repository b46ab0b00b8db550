/*
 * Reads a project's row and works out the folder tree its media are routed into. A stored creation
 * plan comes first; an "inherit" row without one gets the built-in tree of its preset id, changed
 * back to its earlier shape. An empty result means the project has no routing of its own, while a
 * plan that cannot be read, or a row that ought to have one and does not, is an error.
 */
#include "tasks/project/project_creation_routing.hpp"

#include "models/creation_plan.hpp"
#include "store/presets/builtin_presets.hpp"
#include "store/projects/video_photo_route.hpp"

namespace kelvarin::tasks {

namespace {

// One message for an unreadable plan, an unknown language and a row whose columns do not fit
// together.
constexpr std::string_view kDamagedPlan = "项目建立预设快照损坏，已停止拷卡";

bool known_language(std::string_view lang) { return lang == "zh-CN" || lang == "zh-TW" || lang == "en" || lang == "ja"; }

Result<ProjectCreationRouting> routing_from_plan(const std::string& text)
{
    auto plan = models::read_pending_creation_plan(text);
    // The language is looked at only after the plan has been read, as a failed result has no value
    // to inspect.
    if (plan.is_error() || !known_language(plan.value().lang))
        return AppError::other(std::string(kDamagedPlan));
    auto routing = ProjectCreationRouting{std::move(plan.value().preset), std::move(plan.value().lang)};
    // The stored text is never rewritten: the photo folder is added to this copy on every load.
    store::ensure_video_photo_route(routing.preset);
    return routing;
}

// The video tree of that time took video with roll subfolders under the first camera folder.
std::optional<models::Preset> legacy_video(models::Preset preset)
{
    // Each level is checked before the next is entered, since front() on an empty list is
    // undefined. The preset is a by-value parameter, so the changes stay in this copy.
    if (preset.tree.empty() || !preset.tree.front().children || preset.tree.front().children->empty())
        return std::nullopt;
    auto& camera = preset.tree.front().children->front();
    if (!camera.ingest)
        return std::nullopt;
    camera.ingest->roll_subfolder = true;
    return preset;
}

// The photo tree of that time had two folders: the originals and the project documents.
std::optional<models::Preset> legacy_photo(models::Preset preset)
{
    if (preset.tree.empty())
        return std::nullopt;
    // The last folder is copied before the tree is replaced. A tree of A, B, C, D becomes A and
    // the renamed D.
    auto documents = preset.tree.back();
    documents.name = "06_项目文档";
    // The translated names are replaced along with the main one; otherwise the folder would keep
    // its present name in those languages.
    if (documents.names) {
        (*documents.names)["zh-TW"] = "06_專案文件";
        (*documents.names)["en"] = "06_DOCS";
        (*documents.names)["ja"] = "06_ドキュメント";
    }
    preset.tree = {preset.tree.front(), std::move(documents)};
    return preset;
}

}  // namespace

std::optional<models::Preset> legacy_builtin_routing_preset(std::string_view preset_id)
{
    for (auto& preset : store::builtin_presets()) {
        if (preset.id != preset_id)
            continue;
        if (preset_id == "builtin-video")
            return legacy_video(std::move(preset));
        if (preset_id == "builtin-photo")
            return legacy_photo(std::move(preset));
        // A built-in other than video and photo is returned unchanged.
        return preset;
    }
    return std::nullopt;
}

Result<std::optional<ProjectCreationRouting>> load_project_creation_routing(store::Connection& connection,
                                                                           std::string_view project_id)
{
    auto statement = TRY(connection.prepare(
        "SELECT preset_id, ingest_organization, creation_plan_json\n             FROM projects WHERE id = ?1"));
    TRY(statement.bind_all(project_id));
    // A missing project gives the same empty result as a project without its own routing, not an
    // error.
    if (!TRY(statement.step()))
        return std::optional<ProjectCreationRouting>();
    auto preset_id = TRY(statement.text(0));
    auto organization = TRY(statement.text(1));
    auto plan = TRY(statement.optional_text(2));

    if (organization == "inherit") {
        if (plan)
            return std::optional<ProjectCreationRouting>(TRY(routing_from_plan(*plan)));
        // For "inherit" with no plan, "builtin-video" gets the rebuilt tree and no language, while
        // an id that is not built in gets the empty result below.
        if (auto legacy = legacy_builtin_routing_preset(preset_id))
            return std::optional<ProjectCreationRouting>(ProjectCreationRouting{std::move(*legacy), std::nullopt});
        return std::optional<ProjectCreationRouting>();
    }
    // These two values require a plan. "flat" with a null plan falls through to the error, as does
    // any organization value not named here, so media are not routed by a guess.
    if ((organization == "flat" || organization == "rolls") && plan)
        return std::optional<ProjectCreationRouting>(TRY(routing_from_plan(*plan)));
    return AppError::other(std::string(kDamagedPlan));
}

}  // namespace kelvarin::tasks
