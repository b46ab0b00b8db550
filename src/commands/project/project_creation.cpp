/*
 * Turns a creation request into a project row and hands that row on to staged creation. The
 * request is read from JSON, checked and sanitised, its destination is preflighted, and its root
 * path is claimed within the process before the catalogue is opened. On that connection a row
 * still marked 'creating' for the same root is continued if its parameters match; otherwise a new
 * one is committed. Both cases yield the same pending-creation value, so the path, owner and
 * volume checks and the final staged step are shared. The claim must outlive the catalogue work,
 * because it keeps the lookup and the insert from racing another request.
 */
#include "commands/project/project_creation.hpp"

#include "commands/project/project_destination_preflight.hpp"
#include "commands/project/project_path_checks.hpp"
#include "commands/project/project_staged_creation.hpp"
#include "commands/registry/db_work.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/text_replace.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/preset_rules.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "models/creation_plan.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/projects/project_record.hpp"

#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace kelvarin::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLanguages[] = {"zh-CN", "zh-TW", "en", "ja"};

// The match is exact and case-sensitive: "zh-CN" passes, "zh-cn" does not.
bool supported_language(std::string_view lang)
{
    for (auto known : kLanguages)
        if (lang == known)
            return true;
    return false;
}

// Presence is checked first, so `value[key]` is read only for a key that exists. A value of the
// wrong type keeps the reader's reason, prefixed with the key.
Result<std::string> required_text(const core::Json& value, const char* key)
{
    if (!value.contains(key))
        return AppError::json(fmt::format("missing field `{}`", key));
    auto text = core::read_json_as<std::string>(value[key]);
    if (text.is_error())
        return AppError::json(fmt::format("`{}`: {}", key, text.error().details()));
    return text;
}

// An optional choice: absent or null keeps `fallback`; a text outside the choices is refused.
template <typename T, typename Parse>
Result<T> optional_choice(const core::Json& value, const char* key, T fallback, Parse parse)
{
    if (!value.contains(key) || value[key].is_null())
        return fallback;
    auto text = TRY(required_text(value, key));
    auto parsed = parse(text);
    // An empty answer from `parse` is what refuses a choice, so a caller can narrow the accepted
    // texts by wrapping the parser.
    if (!parsed)
        return AppError::json(fmt::format("`{}`: unknown variant `{}`", key, text));
    return *parsed;
}

// Besides the listed punctuation this drops the control ranges up to 0x1F and from 0x7F to 0x9F. A
// no-break space (0xA0) is kept here, and goes only when the trimming in sanitize_project_name
// meets it at either end.
bool forbidden_in_name(char32_t c)
{
    switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
        return true;
    default:
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// With the template "{日期}_{项目名}", the date "2024-05-01" and the name "Demo" this gives
// "2024-05-01_Demo". The name goes in last, so a name that itself contains "{日期}" keeps that text
// as typed.
std::string root_folder_name(std::string_view root_template, std::string_view shoot_date, std::string_view name)
{
    return core::replace_all(core::replace_all(root_template, "{日期}", shoot_date), "{项目名}", name);
}

// Falls back to the preset's plain name both when it has no translations and when this language is
// not among them.
std::string preset_name_in(const models::Preset& preset, std::string_view lang)
{
    if (preset.names) {
        if (auto found = preset.names->find(std::string(lang)); found != preset.names->end())
            return found->second;
    }
    return preset.name;
}

// What later steps use in place of the raw input: the sanitised name, the resolved parent, and the
// root, which is that parent joined with the finished folder name.
struct CheckedRequest {
    std::string name;
    fs::path parent;
    fs::path root;
};

// Everything that can be refused without touching the disk or the catalogue, in order.
Result<CheckedRequest> check_request(const models::Preset& preset, const CreateProjectInput& input)
{
    if (!supported_language(input.lang))
        return AppError::other("项目语言设置无效，请重新选择语言");
    TRY(core::validate_preset(preset));
    auto name = sanitize_project_name(input.name);
    if (name.empty())
        return AppError::empty_project_name();
    auto folder = root_folder_name(preset.root_template, input.shoot_date, name);
    // Only the name has been sanitised; the template and the shoot date go in as given, so the
    // finished folder name is checked as a whole before it is joined to the parent.
    TRY(core::validate_component("项目根目录", folder));
    // Storage is asked whether it answers before the directory itself is examined. An empty parent
    // has nothing to ask and goes straight to the directory check.
    if (!input.parent_dir.empty())
        TRY(core::ensure_storage_answers("项目上级目录", input.parent_dir));
    auto parent = TRY(core::require_existing_real_directory(input.parent_dir, "项目上级目录"));
    auto root = parent / folder;
    return CheckedRequest{std::move(name), std::move(parent), std::move(root)};
}

// One shape for a new and a continued creation, so the steps after it need not tell them apart.
// The project's status here is already "active" while its row says 'creating'.
struct PendingCreation {
    models::Project project;
    std::string root_id;
    std::string root_volume_id;
    models::PendingCreationPlan plan;
};

// Only rows still 'creating' count, so a finished project at the same root is not found here. No
// match is an empty optional, not an error.
Result<std::optional<store::ProjectRecord>> find_pending_row(store::Connection& connection, const std::string& root)
{
    auto statement = TRY(connection.prepare(fmt::format(
        "SELECT {} FROM projects WHERE root_path = ?1 AND status = 'creating'", store::kProjectColumns)));
    TRY(statement.bind_all(root));
    if (!TRY(statement.step()))
        return std::optional<store::ProjectRecord>();
    return std::optional<store::ProjectRecord>(TRY(store::read_project_record(statement)));
}

// Accepts a retry only if it asks for what the first attempt recorded. The identity, volume and
// plan come from the row instead of being made anew, and a row lacking one of them is refused.
Result<PendingCreation> continue_pending_row(store::Connection& connection, store::ProjectRecord row,
                                             const models::Preset& preset, const CreateProjectInput& input,
                                             const std::string& name)
{
    const auto& stored = row.project;
    // `name` is the sanitised name, the form that new_pending_creation stores, so input differing
    // only in stripped characters still matches. The parent needs no comparison, as the row was
    // found by its full root path.
    if (stored.name != name || stored.shoot_date != input.shoot_date || stored.preset_id != preset.id ||
        stored.appearance_color != input.appearance_color || stored.appearance_icon != input.appearance_icon ||
        stored.ingest_organization != input.ingest_organization)
        return AppError::other("这个目录有一条参数不同的待恢复项目记录");
    if (!row.root_id || row.root_id->empty())
        return AppError::other("待恢复项目缺少根身份");
    if (!row.root_volume_id || row.root_volume_id->empty())
        return AppError::other("待恢复项目缺少卷身份");
    if (!row.creation_plan_json)
        return AppError::other("待恢复项目缺少不可变创建计划");
    auto plan = models::read_pending_creation_plan(*row.creation_plan_json);
    if (plan.is_error())
        return AppError::other("待恢复项目的创建计划损坏");
    // The language is kept in the plan, not in a column of its own, so it can be compared only
    // once the plan has been read.
    if (plan.value().lang != input.lang)
        return AppError::other("待恢复项目必须使用首次创建时的界面语言");
    // The recorded plan and the preset as requested now both go in; the plan that comes back is
    // the one staged creation receives.
    auto refreshed =
        TRY(refresh_pristine_builtin_creation_plan(connection, row.project, *row.root_id, plan.release_value(), preset));
    // Changes the copy in memory, to match what new_pending_creation returns; this assignment does
    // not touch the row.
    row.project.status = "active";
    return PendingCreation{std::move(row.project), *row.root_id, *row.root_volume_id, std::move(refreshed)};
}

// The project id and the root id are two independent UUIDs. The volume id comes from the preflight
// and is compared with the root's volume again before the row is inserted.
PendingCreation new_pending_creation(const models::Preset& preset, const CreateProjectInput& input,
                                     const CheckedRequest& request, const std::string& volume_id)
{
    models::Project project;
    project.id = core::Uuid::random_v4().hyphenated();
    project.name = request.name;
    project.shoot_date = input.shoot_date;
    // Must be the same conversion that create_in_connection uses for its lookup, or a retry would
    // not find this row by its root path.
    project.root_path = core::to_text_lossy(request.root.native());
    project.preset_id = preset.id;
    project.preset_name = preset_name_in(preset, input.lang);
    project.kind = std::string(models::preset_kind_text(preset.kind));
    project.appearance_color = input.appearance_color;
    project.appearance_icon = input.appearance_icon;
    project.ingest_organization = input.ingest_organization;
    // The value the project has once staged creation ends; the row starts as 'creating'.
    project.status = "active";
    project.created_at = core::format_rfc3339_local(std::chrono::system_clock::now());
    return PendingCreation{std::move(project), core::Uuid::random_v4().hyphenated(), volume_id,
                           models::PendingCreationPlan{preset, input.lang}};
}

// Two of the twenty columns are literals, the status 'creating' and the registry version 1, so
// eighteen values are bound. `p.status` is deliberately not among them: it already holds "active".
// Both totals start at zero and both archive columns at null.
Result<void> insert_pending_project_record(store::Connection& connection, const PendingCreation& creation)
{
    const auto& p = creation.project;
    TRY(connection.execute(
        "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind,\n"
        "                               appearance_color, appearance_icon, ingest_organization, status, total_bytes,\n"
        "                               total_files, created_at, archive_path, archived_at, root_id,\n"
        "                               root_volume_id, ownership_registry_version, creation_plan_json)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'creating', ?11, ?12, ?13,\n"
        "                 ?14, ?15, ?16, ?17, 1, ?18)",
        p.id, p.name, p.shoot_date, p.root_path, p.preset_id, p.preset_name, p.kind,
        models::appearance_color_text(p.appearance_color), models::appearance_icon_text(p.appearance_icon),
        models::ingest_organization_text(p.ingest_organization), std::int64_t{0}, std::int64_t{0}, p.created_at,
        std::nullopt, std::nullopt, creation.root_id, creation.root_volume_id,
        models::to_compact_json(creation.plan)));
    return {};
}

// The only creation of `root` in this process, for as long as it lives: creations run apart from
// the shared writer, so two requests for the same folder could otherwise both find no pending
// row and both record one. The second is refused at once.
class RootBeingCreated {
public:
    // The insert into the set is both test and claim, done under one lock. A refused caller gets
    // no object, so it cannot release the path held by the first one.
    static Result<RootBeingCreated> claim(const std::string& root)
    {
        std::lock_guard lock(mutex());
        if (!roots().insert(root).second)
            return AppError::other(fmt::format("项目目录 {} 正在创建，请等它完成", root));
        return RootBeingCreated(root);
    }
    // Moving a std::optional leaves the source engaged, so it is emptied explicitly; otherwise the
    // moved-from object's destructor would erase the path while the new holder still relies on it.
    RootBeingCreated(RootBeingCreated&& other) noexcept : root_(std::exchange(other.root_, std::nullopt)) {}
    RootBeingCreated(const RootBeingCreated&) = delete;
    // Assignment would overwrite a held path without erasing it from the set, leaving that root
    // refused for the rest of the process.
    RootBeingCreated& operator=(const RootBeingCreated&) = delete;
    RootBeingCreated& operator=(RootBeingCreated&&) = delete;
    ~RootBeingCreated()
    {
        if (!root_)
            return;
        std::lock_guard lock(mutex());
        roots().erase(*root_);
    }

private:
    explicit RootBeingCreated(std::string root) : root_(std::move(root)) {}
    static std::mutex& mutex()
    {
        static std::mutex guard;
        return guard;
    }
    // Touched only with `mutex()` held, both when claiming and when releasing.
    static std::set<std::string>& roots()
    {
        static std::set<std::string> being_created;
        return being_created;
    }
    // Empty only after a move, which tells the destructor there is nothing to release.
    std::optional<std::string> root_;
};

Result<models::Project> create_in_connection(store::Connection& connection, const models::Preset& preset,
                                             const CreateProjectInput& input, const CheckedRequest& request,
                                             const ProjectDestinationPreflight& preflight,
                                             const tasks::ProjectStorage& storage)
{
    const auto root_text = core::to_text_lossy(request.root.native());
    auto pending = TRY(find_pending_row(connection, root_text));
    // Noted before `pending` is moved from below, as it also decides whether a row has to be
    // inserted.
    const bool continuing = pending.has_value();
    auto creation = continuing
                        ? TRY(continue_pending_row(connection, std::move(*pending), preset, input, request.name))
                        : new_pending_creation(preset, input, request, preflight.volume_id);

    auto normalized = TRY(core::normalize_owned_path(request.root, "项目根目录"));
    // Runs under the creation's own project id, which for a continued creation is the id already
    // in the catalogue.
    TRY(store::ensure_normalized_owned_path_topology(connection, creation.project.id,
                                                     store::OwnedPathScope::ProjectRoot, normalized.string()));
    TRY(core::ensure_no_owned_ancestor(request.root, "项目目录"));
    // For a continued creation this compares with the volume recorded by the first attempt, so a
    // different disk now found at the same path is refused.
    if (TRY(storage.volume_identity(request.root, "项目根目录")) != creation.root_volume_id)
        return AppError::other("项目上级目录所在卷与待创建记录不一致");

    // A continued creation skips this block: its row exists already, and a folder already present
    // at the root is not refused here.
    if (!continuing) {
        // The preflight ran before the claim and the connection were obtained, so the parent is
        // proven again just before the row is written.
        TRY(preflight.revalidate(request.parent, storage));
        if (TRY(safe_project_directory_exists(request.root, "项目目录")))
            return AppError::project_dir_exists();
        // The row exists only after the commit: a failure before it leaves nothing behind.
        auto transaction = TRY(connection.begin());
        TRY(insert_pending_project_record(connection, creation));
        TRY(transaction.commit());
    }
    // Runs after the insert's transaction has been committed. While the row stays 'creating', a
    // later request for the same root picks it up through find_pending_row.
    return finish_pending_project_creation(connection, std::move(creation.project), creation.root_id,
                                           creation.root_volume_id, creation.plan, preflight, storage);
}

}  // namespace

// Fields are read in a fixed order and the first bad one is the error returned. Empty texts are
// not refused here; an empty name, for example, is refused later by check_request.
Result<CreateProjectInput> read_create_project_input(const core::Json& value)
{
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected struct CreateProjectInput",
                                          core::describe_json_value(value)));
    CreateProjectInput input;
    input.name = TRY(required_text(value, "name"));
    input.shoot_date = TRY(required_text(value, "shootDate"));
    input.preset_id = TRY(required_text(value, "presetId"));
    input.parent_dir = TRY(required_text(value, "parentDir"));
    input.lang = TRY(required_text(value, "lang"));
    input.ingest_organization = TRY(optional_choice(
        value, "ingestOrganization", models::IngestOrganization::Flat,
        [](std::string_view text) -> std::optional<models::IngestOrganization> {
            auto parsed = models::parse_ingest_organization(text);
            // A new project chooses flat or rolls; "inherit" only describes older projects.
            if (parsed == models::IngestOrganization::Inherit)
                return std::nullopt;
            return parsed;
        }));
    input.appearance_color = TRY(optional_choice(value, "appearanceColor", models::ProjectAppearanceColor::Auto,
                                                 models::parse_appearance_color));
    input.appearance_icon = TRY(optional_choice(value, "appearanceIcon", models::ProjectAppearanceIcon::Auto,
                                                models::parse_appearance_icon));
    return input;
}

// Forbidden characters go first and the ends are trimmed afterwards, since a removal can expose a
// dot or space: "Demo. ?" becomes "Demo. " and then "Demo", and "../a" becomes "..a" and then "a".
// The result may be empty, which check_request refuses.
std::string sanitize_project_name(std::string_view name)
{
    // Names arrive as JSON text, always well-formed; anything else has nothing usable in it.
    auto decoded = core::decode_utf8(name);
    if (!decoded)
        return {};
    std::u32string kept;
    for (char32_t c : *decoded)
        if (!forbidden_in_name(c))
            kept += c;
    // The view points into `kept`, so trimming only moves its ends; `kept` must stay unchanged
    // until the text is encoded.
    std::u32string_view view(kept);
    auto trimmable = [](char32_t c) { return c == U'.' || core::is_unicode_white_space(c); };
    while (!view.empty() && trimmable(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && trimmable(view.back()))
        view.remove_suffix(1);
    return core::encode_utf8(view);
}

Result<models::Project> create_project_with_preset(const store::Db& db, const models::Preset& preset,
                                                   const CreateProjectInput& input, const tasks::ProjectStorage& storage)
{
    auto request = TRY(check_request(preset, input));
    auto preflight = TRY(ensure_project_destination_supported(request.parent, storage));
    const auto root_text = core::to_text_lossy(request.root.native());
    // Held in a named local so that it lasts until the catalogue work has returned, and is
    // released on failure as well as success.
    auto claim = TRY(RootBeingCreated::claim(root_text));
    // The checks and the staged creation look at the parent folder between their statements: they
    // run on a connection of their own, so a parent that stops answering holds up only this work.
    return run_db_apart_from_writer(db, [&](store::Connection& connection) {
        return create_in_connection(connection, preset, input, request, preflight, storage);
    });
}

}  // namespace kelvarin::commands
