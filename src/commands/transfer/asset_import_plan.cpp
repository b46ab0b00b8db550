#include "commands/transfer/asset_import_plan.hpp"

#include "commands/registry/db_work.hpp"
#include "commands/transfer/transfer_folder_looks.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/json.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/media/asset_routing.hpp"
#include "core/transfer/planner.hpp"
#include "store/owned_paths/copy_admission.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/project/project_creation_routing.hpp"
#include "tasks/project/project_root_access.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace kelvarin::commands {

namespace {

using core::assets::AssetDirectories;
using core::assets::AssetRoutes;

constexpr std::array<std::string_view, 4> kFolderNameLanguages = {"zh-CN", "zh-TW", "en", "ja"};

Result<AssetDirectories> stored_folders(store::Connection& connection, const std::string& project_id)
{
    auto rows = TRY(connection.prepare("SELECT mapping_json FROM transfer_asset_mappings WHERE project_id=?1"));
    TRY(rows.bind(1, project_id));
    if (!TRY(rows.step()))
        return AssetDirectories{};
    const auto json = TRY(core::parse_json_strict(TRY(rows.text(0))));
    return core::assets::read_asset_directories(json);
}

// The request's folders win over the remembered ones, category by category.
AssetDirectories merged(AssetDirectories stored, const AssetDirectories& chosen)
{
    for (const auto& [category, folder] : chosen) {
        auto same = std::find_if(stored.begin(), stored.end(), [&](const auto& e) { return e.first == category; });
        if (same != stored.end())
            same->second = folder;
        else
            stored.emplace_back(category, folder);
    }
    return stored;
}

// A project without a recorded language: the language whose names of the preset's top-level
// folders exist in the root most often; none when no folder matches or two languages tie.
std::optional<std::string_view> language_from_root(const models::Preset& preset, const std::filesystem::path& root)
{
    std::vector<std::pair<std::string_view, int>> counts;
    for (auto language : kFolderNameLanguages) {
        int found = 0;
        for (const auto& node : preset.tree) {
            if (node.placeholder.value_or(false))
                continue;
            std::error_code error;
            if (std::filesystem::is_directory(root / std::string(node.resolved_name(language)), error))
                ++found;
        }
        if (found > 0)
            counts.emplace_back(language, found);
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (counts.empty() || (counts.size() > 1 && counts[1].second == counts[0].second))
        return std::nullopt;
    return counts[0].first;
}

Result<AssetRoutes> project_routes(store::Connection& connection, const std::string& project_id,
                                   const std::filesystem::path& root, const AssetDirectories& folders)
{
    models::Preset preset;
    std::optional<std::string> language;
    if (auto routing = TRY(tasks::load_project_creation_routing(connection, project_id))) {
        preset = std::move(routing->preset);
        language = std::move(routing->lang);
    } else {
        auto rows = TRY(connection.prepare("SELECT preset_id FROM projects WHERE id=?1"));
        TRY(rows.bind(1, project_id));
        if (!TRY(rows.step()))
            return AppError::db(0, "项目没有预设记录");
        preset.id = TRY(rows.text(0));
    }
    if (!language && preset.builtin && !preset.tree.empty())
        if (auto guessed = language_from_root(preset, root))
            language = std::string(*guessed);
    if (!language) {
        // Nothing tells which names the project's folders carry: every category takes the
        // default folders.
        preset.tree.clear();
        language = "en";
    }
    auto routes = core::assets::freeze_asset_routing(preset, *language, folders);
    if (routes.is_error())
        return AppError::other(routes.error().message());
    return routes;
}

// The project's record, read as every road reads it (a row that does not read is refused naming
// the project), its folders' records checked as a card copy's plan checks them: a damaged one is
// refused naming it, before anything is looked at on a disk. Nothing for an unknown project: the
// checks that follow refuse it in their own words.
Result<std::optional<store::ProjectRecord>> recorded_project(store::Connection& connection,
                                                             const std::string& project_id)
{
    auto rows = TRY(connection.prepare("SELECT 1 FROM projects WHERE id=?1"));
    TRY(rows.bind(1, project_id));
    if (!TRY(rows.step()))
        return std::optional<store::ProjectRecord>();
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    TRY(tasks::ensure_project_folder_records(connection, project_id, record.project.name, record.project.root_path));
    return std::optional<store::ProjectRecord>(std::move(record));
}

Result<std::string> project_name(store::Connection& connection, const std::string& project_id)
{
    auto rows = TRY(connection.prepare("SELECT name FROM projects WHERE id=?1"));
    TRY(rows.bind(1, project_id));
    if (!TRY(rows.step()))
        return AppError::db(0, "找不到项目名称");
    return rows.text(0);
}

}  // namespace

Result<core::transfer::TransferPlan> plan_asset_import_for(const store::Db& db, core::transfer::TransferRequest request,
                                                         const core::transfer::VolumeLookups& volumes)
{
    if (!request.project_id)
        return AppError::other("请选择项目");
    const std::string project_id = *request.project_id;
    const auto stored = TRY(run_db_blocking(db, [&](store::Connection& c) { return stored_folders(c, project_id); }));
    // The project's folder, as the catalogue recorded it, is looked at bounded before it is opened.
    const auto recorded = TRY(run_db_read(db, [&](store::Connection& c) { return recorded_project(c, project_id); }));
    TRY(look_at_request_folders(request));
    if (recorded) {
        const auto& root = recorded->project.root_path;
        TRY(core::ensure_storage_answers("项目根目录", root));
        // The import writes into the project's folder, and opening it writes its records: a disk
        // that takes no writes is named, with what to do, as a card plan names it, never by the
        // bare system error of the first write.
        if (tasks::destination_turned_read_only(root))
            return tasks::read_only_folder_refusal(tasks::destination_spec(root), "项目目录");
    }
    request.asset_directories = merged(stored, request.asset_directories);

    struct Checked {
        core::OwnedProjectRoot root;
        AssetRoutes routes;
        std::string name;
    };
    // The root is looked at between the statements: on a connection of its own, so a root that
    // stops answering holds up only this plan, never the shared catalogue.
    auto checked = TRY(run_db_apart_from_writer(db, [&](store::Connection& c) -> Result<Checked> {
        TRY(store::ensure_project_accepts_copy(c, project_id));
        auto root = TRY(tasks::load_project_root_for_inspection(c, project_id));
        auto routes = TRY(project_routes(c, project_id, root.path(), request.asset_directories));
        auto name = TRY(project_name(c, project_id));
        return Checked{std::move(root), std::move(routes), std::move(name)};
    }));
    TRY(checked.root.revalidate());

    request.destinations = {core::lossy_utf8(checked.root.path().native())};
    auto plan = TRY(plan_with_deadline(std::move(request), std::move(checked.routes), volumes));
    plan.project_name = std::move(checked.name);
    return plan;
}

}  // namespace kelvarin::commands
