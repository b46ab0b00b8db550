/*
 * Recognises old archive and backup directories by their owner markers, and adopts an archive
 * whose project root is gone. Detection reads the role markers, current and released, and then the
 * shared marker, feeding each one found through the same check so that they must agree on project,
 * root and kind. Adoption starts from the snapshot instead: it must match the project and the
 * catalogue's root path before a root id is settled. Only then is the acquisition called, which
 * receives the claim steps and the volume resolver unchanged.
 */
#include "core/ownership/legacy_target_adoption.hpp"

#include "core/ownership/legacy_project_snapshot.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/encoding/uuid.hpp"

namespace kelvarin::core {

namespace {

OwnerScope scope_of(LegacyTargetKind kind)
{
    return kind == LegacyTargetKind::Archive ? OwnerScope::ArchiveTarget : OwnerScope::BackupTarget;
}

// A marker of the project's own identity in the kind's role decides the kind; two kinds in one
// directory leave nothing to decide.
Result<void> note_marker(std::optional<LegacyTargetKind>& kind, LegacyTargetKind found, const ProjectOwner& marker,
                         const ProjectOwner& root_owner)
{
    // Comparing whole owners checks scope, project id and root id at once. An archive marker of
    // the right project but with another root id is therefore refused, as is a marker whose scope
    // does not fit its role.
    auto expected = ProjectOwner{ProjectOwner::kSchemaVersion, scope_of(found), root_owner.project_id,
                                 root_owner.root_id};
    if (marker != expected)
        return AppError::other("所选旧目标属于另一个项目或另一项目根身份");
    // The same kind may be noted repeatedly: a current and a released archive marker agree, while
    // an archive marker followed by a backup marker is refused.
    if (kind && *kind != found)
        return AppError::other("所选旧目标同时出现归档和备份身份");
    kind = found;
    return {};
}

// Settles the root id by precedence: the catalogue's, then the archive marker's, then the shared
// marker's. Whichever is known first binds the rest. With no catalogue id, an archive marker
// holding R1 sets R1, and a shared marker holding R2 is then refused.
Result<std::string> adopted_root_id(const std::filesystem::path& archive_dir, const std::string& project_id,
                                    const std::optional<std::string>& catalogue_root_id)
{
    std::optional<std::string> root_id = catalogue_root_id;
    for (auto marker_path : {kArchiveOwnerMarker, kDirectoryOwnerMarker}) {
        // Read without a fixed scope so that an unsuitable scope gets its own refusal below.
        auto marker = TRY(read_owner_marker_any_scope(archive_dir, marker_path));
        if (!marker)
            continue;
        if (marker->scope != OwnerScope::ArchiveTarget)
            return AppError::other("项目身份标记用途不受支持，请勿继续写入");
        if (marker->project_id != project_id)
            return AppError::other("旧归档目录属于另一个项目，不能恢复已清理记录");
        if (root_id && marker->root_id != *root_id)
            return AppError::other("旧归档目录与数据库的项目根身份不一致");
        root_id = marker->root_id;
    }
    // A new id is made only when neither the catalogue nor a marker supplied one; otherwise the
    // archive would stop matching the identity already recorded.
    return root_id ? *root_id : Uuid::random_v4().hyphenated();
}

}  // namespace

Result<LegacyTargetKind> detect_legacy_owned_target_kind(const std::filesystem::path& dir,
                                                         const ProjectOwner& root_owner)
{
    auto guard = TRY(StableDirectoryGuard::acquire(dir, "旧外部目标", false));
    TRY(reject_conflicting_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot));

    struct Candidate {
        std::string_view marker;
        LegacyTargetKind kind;
    };
    constexpr Candidate kMarkers[] = {
        {kArchiveOwnerMarker, LegacyTargetKind::Archive},
        {kReleasedArchiveOwnerMarker, LegacyTargetKind::Archive},
        {kBackupOwnerMarker, LegacyTargetKind::Backup},
        {kReleasedBackupOwnerMarker, LegacyTargetKind::Backup},
    };
    std::optional<LegacyTargetKind> kind;
    // The loop does not stop at the first marker found, since a later one may belong to the other
    // kind or to another project.
    for (const auto& candidate : kMarkers) {
        if (auto marker = TRY(read_owner_marker_at_guard(guard, candidate.marker, scope_of(candidate.kind))))
            TRY(note_marker(kind, candidate.kind, *marker, root_owner));
    }
    // No scope is expected here because the shared marker's own scope tells the kind. It is enough
    // by itself: a directory with only this marker, in archive scope, is detected as an archive.
    if (auto shared = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, std::nullopt))) {
        if (shared->scope == OwnerScope::ProjectRoot)
            return AppError::other("所选旧目标其实是项目根目录");
        // Project root scope has already been refused, so what is not an archive here is taken as
        // a backup.
        auto found = shared->scope == OwnerScope::ArchiveTarget ? LegacyTargetKind::Archive : LegacyTargetKind::Backup;
        TRY(note_marker(kind, found, *shared, root_owner));
    }
    // Checked after the last read, so that the answer holds for the directory still found at `dir`
    // and not for one moved away meanwhile.
    TRY(guard.revalidate(dir));
    if (!kind)
        return AppError::other("所选目录没有可恢复的旧归档/备份 owner；无需把它加入补录列表");
    return *kind;
}

Result<OwnedArchiveTarget> acquire_confirmed_legacy_archive_without_local_root_with_claim(
    const std::filesystem::path& archive_dir, const std::string& project_id,
    const std::filesystem::path& catalogue_root_path, const std::optional<std::string>& catalogue_root_id,
    std::string_view expected_volume_id, const TargetClaimSteps& steps,
    const VolumeIdentityResolver& resolve_volume_identity)
{
    TRY(require_matching_legacy_project_snapshot(archive_dir, project_id, LegacySnapshotKind::Archive));
    // The match above returns no content, so the snapshot is read again for the root path it
    // records.
    auto bytes = TRY(read_latest_project_snapshot_bytes(archive_dir, "旧归档项目快照"));
    if (!bytes)
        return AppError::other("旧归档缺少项目快照");
    auto snapshot = parse_legacy_project_identity(*bytes);
    if (snapshot.is_error())
        return AppError::other("旧归档项目快照损坏");

    // The archive stands in for this project's root only if it was made from that very root;
    // the root itself need not exist any more.
    auto recorded_root = TRY(normalize_owned_path(snapshot->root_path, "旧归档快照记录的项目根目录"));
    // Both roots are normalised rather than required to exist, unlike the archive path, which the
    // snapshot match resolved on disk.
    auto catalogue_root = TRY(normalize_owned_path(catalogue_root_path, "数据库记录的项目根目录"));
    if (!same_path_components(recorded_root.native(), catalogue_root.native()))
        return AppError::other("旧归档快照记录的项目根路径与数据库不一致");

    auto root_id = TRY(adopted_root_id(archive_dir, project_id, catalogue_root_id));
    // The owner handed over has project root scope although the directory is an archive: it names
    // the project and root the archive is to stand for.
    return acquire_confirmed_legacy_archive_target_ownership_with_claim(
        archive_dir, ProjectOwner::project_root(project_id, std::move(root_id)), expected_volume_id, steps,
        resolve_volume_identity);
}

}  // namespace kelvarin::core
