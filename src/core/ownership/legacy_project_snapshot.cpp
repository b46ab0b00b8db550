/*
 * Reads the project record an older directory carries and decides whether that record entitles a
 * project to take the directory over. Bytes come from the newest generation in the snapshots
 * directory, or from the single compatibility file when there is no generation to read. They are
 * parsed strictly into a few identifying members, then the project id is compared, and last the
 * recorded path with the directory at hand. Each step can only refuse or pass on to the next, and
 * no state is kept between calls.
 */
#include "core/ownership/legacy_project_snapshot.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/encoding/json.hpp"
#include "core/fs/path_components.hpp"
#include "core/project/project_snapshot_generations.hpp"
#include "core/fs/stable_directory_guard.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

constexpr std::string_view kCompatibilitySnapshot = ".kelvarin/project.json";
constexpr std::size_t kCompatibilitySnapshotLimit = 1024 * 1024;

Result<std::optional<std::string>> read_compatibility_snapshot(const std::filesystem::path& dir,
                                                               std::string_view label)
{
    return read_small_file_beneath(dir, kCompatibilitySnapshot, label, kCompatibilitySnapshotLimit);
}

// Both sides must exist as real directories before they are compared, so a snapshot recording a
// path that has since gone is refused even when its project id matches.
Result<void> require_same_directory(const std::filesystem::path& recorded, std::string_view recorded_label,
                                    const std::filesystem::path& dir, std::string_view dir_label,
                                    std::string_view differs)
{
    auto recorded_canonical = TRY(require_existing_real_directory(recorded, recorded_label));
    auto dir_canonical = TRY(require_existing_real_directory(dir, dir_label));
    if (!same_path_components(recorded_canonical.native(), dir_canonical.native()))
        return AppError::other(std::string(differs));
    return {};
}

}  // namespace

Result<LegacyProjectIdentity> parse_legacy_project_identity(std::string_view bytes)
{
    auto json = TRY(parse_json_strict(bytes));
    auto object = TRY(JsonObjectReader::of(json, "struct LegacyProjectIdentity"));
    LegacyProjectIdentity identity;
    identity.id = TRY(object.required<std::string>("id"));
    // An absent key leaves the member empty, but a key that is present must hold a string or the
    // whole parse fails.
    if (object.contains("rootPath"))
        identity.root_path = TRY(object.required<std::string>("rootPath"));
    if (object.contains("status"))
        identity.status = TRY(object.required<std::string>("status"));
    identity.archive_path = TRY(object.optional<std::string>("archivePath"));
    return identity;
}

Result<std::optional<std::string>> read_latest_project_snapshot_bytes(const std::filesystem::path& dir,
                                                                      std::string_view label)
{
    auto snapshots = dir / kProjectSnapshotsDirectory;
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in place of the snapshots directory fails
    // the directory test below. Only ENOENT leads to the older file; another error, such as
    // EACCES, is returned, because newer generations might exist that could not be seen.
    if (::lstat(snapshots.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return AppError::io(errno);
        return read_compatibility_snapshot(dir, label);
    }
    if (!S_ISDIR(info.st_mode))
        return AppError::other("项目快照版本目录不是安全的普通目录");
    auto guard = TRY(StableDirectoryGuard::acquire(snapshots, "项目快照版本目录", false));
    TRY(guard.revalidate());
    ProjectSnapshotGenerations generations(std::move(guard));
    auto candidates = TRY(generations.candidates(label));
    const auto* newest = newest_project_snapshot_generation(candidates);
    // A snapshots directory without a generation to choose counts as having none, so the older
    // single file still gets its say.
    if (!newest)
        return read_compatibility_snapshot(dir, label);
    // Only the newest generation speaks for the directory: an older one may name a state the
    // project has since left.
    return std::optional<std::string>(TRY(generations.read(*newest, label)));
}

Result<void> require_matching_legacy_project_snapshot(const std::filesystem::path& dir, std::string_view project_id,
                                                      LegacySnapshotKind kind)
{
    auto bytes = TRY(read_latest_project_snapshot_bytes(dir, "旧项目快照"));
    if (!bytes)
        return AppError::other("目录没有可验证的凯林项目身份，不能自动认领");
    // Handled without TRY so that the caller gets one refusal text in place of the parser's own
    // error.
    auto identity = parse_legacy_project_identity(*bytes);
    if (identity.is_error())
        return AppError::other("旧项目快照损坏，不能自动认领目录");
    if (identity->id != project_id)
        return AppError::other("目录内的旧项目快照属于另一个项目");
    if (kind == LegacySnapshotKind::ProjectRoot)
        return require_same_directory(identity->root_path, "旧项目快照记录的目录", dir, "项目目录",
                                      "旧项目快照记录的路径与当前目录不一致，不能自动认领");
    // A missing status was left empty by the parser and is refused here as well, so an archive
    // path alone never proves a finished archive.
    if (identity->status != "archived")
        return AppError::other("旧归档快照没有成功归档状态，不能自动认领非空目录");
    if (!identity->archive_path)
        return AppError::other("旧归档快照缺少归档路径，不能自动认领非空目录");
    return require_same_directory(*identity->archive_path, "旧归档快照记录的目录", dir, "实际归档目录",
                                  "旧归档快照记录的路径与当前归档目录不一致");
}

}  // namespace kelvarin::core
