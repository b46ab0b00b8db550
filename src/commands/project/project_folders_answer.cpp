/*
 * Reads the folder paths the catalogue holds for one project, then asks the storage behind each
 * non-empty one whether it answers, stopping at the first that does not. The two public functions
 * differ only in the scope they pass down. The list is gathered completely inside the database
 * read and the storage is asked only after that read has returned, so a silent disk does not keep
 * the read open.
 */
#include "commands/project/project_folders_answer.hpp"

#include "commands/registry/db_work.hpp"
#include "core/deadline_call.hpp"
#include "store/owned_paths/owned_path_role.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kelvarin::commands {

namespace {

struct RecordedFolder {
    std::string label;
    std::string path;
};

enum class FolderScope : bool { RootOnly, Everything };

Result<std::vector<RecordedFolder>> recorded_folders(store::Connection& connection, std::string_view project_id,
                                                     FolderScope scope)
{
    std::vector<RecordedFolder> folders;
    {
        auto project = TRY(connection.prepare("SELECT root_path, archive_path FROM projects WHERE id = ?1"));
        TRY(project.bind_all(project_id));
        // A folder stored as another type is no folder to ask either: the command refuses the
        // project's record itself.
        if (TRY(project.step())) {
            if (auto root = project.text(0); root.has_value())
                folders.push_back({"项目目录", root.release_value()});
            auto archive = project.optional_text(1);
            if (archive.has_value() && *archive && scope == FolderScope::Everything)
                folders.push_back({"归档目录", std::move(**archive)});
        }
    }
    // The root-only scope leaves before owned_paths is queried, so a silent archive or backup disk
    // cannot fail work that touches the root alone.
    if (scope == FolderScope::RootOnly)
        return folders;
    auto registered = TRY(connection.prepare("SELECT role, path FROM owned_paths WHERE project_id = ?1"));
    TRY(registered.bind_all(project_id));
    while (TRY(registered.step())) {
        // A row that does not read is no folder to ask: the command's own checks refuse it, in
        // their words, where it matters to them.
        auto path = registered.text(1);
        if (path.is_error())
            continue;
        auto role = registered.text(0);
        // An unreadable or unknown role costs only the precise label: the path is still asked,
        // under the general name "登记目录".
        auto parsed = role.is_error() ? std::nullopt : store::parse_owned_path_role(*role);
        auto label = parsed ? std::string(store::owned_path_role_label(*parsed)) : std::string("登记目录");
        folders.push_back({std::move(label), path.release_value()});
    }
    return folders;
}

Result<void> ensure_recorded_folders_answer(const store::Db& db, std::string_view project_id, FolderScope scope)
{
    auto folders = TRY(run_db_read(db, [&](store::Connection& connection) {
        return recorded_folders(connection, project_id, scope);
    }));
    // The order is root, archive folder, then registered rows, so when several are silent the
    // error names the earliest of them. An empty path names nothing to ask and is passed over.
    for (const auto& folder : folders)
        if (!folder.path.empty())
            TRY(core::ensure_storage_answers(folder.label, folder.path));
    return {};
}

}  // namespace

Result<void> ensure_project_folders_answer(const store::Db& db, std::string_view project_id)
{
    return ensure_recorded_folders_answer(db, project_id, FolderScope::Everything);
}

Result<void> ensure_project_root_answers(const store::Db& db, std::string_view project_id)
{
    return ensure_recorded_folders_answer(db, project_id, FolderScope::RootOnly);
}

}  // namespace kelvarin::commands
