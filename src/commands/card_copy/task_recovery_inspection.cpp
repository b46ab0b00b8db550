#include "commands/card_copy/task_recovery_inspection.hpp"

#include "commands/card_copy/copy_commands.hpp"
#include "commands/card_copy/stopped_copy_leftovers.hpp"
#include "commands/registry/db_work.hpp"
#include "core/deadline_call.hpp"
#include "core/disproved/proof_place.hpp"
#include "core/disproved/standing.hpp"
#include "core/log.hpp"
#include "core/device/disk_elsewhere.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "core/test_point.hpp"
#include "store/disproved_copies/disproved_copies.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/project/project_root_access.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::commands {

namespace {

// What holds the retry back for a destination whose disk is not where the copy wrote, told as the
// retry tells it: the disk named, not connected or mounted at another folder now, and the way on.
std::string away_refusal(const std::filesystem::path& destination)
{
    if (auto away = core::device::disk_not_connected_for_retry(destination, core::device::disk_label(destination)))
        return std::move(*away);
    return std::string(tasks::kUnpluggedDestinationNote);   // back meanwhile: the next look finds it
}

struct StoppedSession {
    std::string project_id;
    std::vector<std::filesystem::path> destinations;
    std::string card_id;
    std::string project_name;   // as the catalogue names it, else its id
    std::optional<std::filesystem::path> project_folder;   // none without a readable project row
    // The failures its end stored (none for a run stopped hard): among them the proofs its plan left
    // unmet.
    std::vector<tasks::FailedFile> failures;
};

// Its destinations are read before anything is opened: a list that does not read, "/" or a
// relative path names no folder the copy wrote to, and the inspection would read the whole disk or
// a folder below wherever the program runs as what the copy left.
Result<StoppedSession> stopped_session(store::Connection& connection, std::string_view id)
{
    auto row = TRY(connection.prepare(
        "SELECT s.project_id, s.status, s.destinations, coalesce(p.name, s.project_id), s.card_id, s.failed_files, "
        "p.root_path "
        "FROM copy_sessions s LEFT JOIN projects p ON p.id = s.project_id WHERE s.id = ?1"));
    TRY(row.bind_all(id));
    if (!TRY(row.step()))
        return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
    StoppedSession session{TRY(row.text(0)), {}, TRY(row.text(4)), row.display_text(3), {}, {}};
    const auto status = TRY(row.text(1));
    if (status != "interrupted" && status != "failed" && status != "cancelled")
        return AppError::other("只能检查已停止的拷卡任务");
    for (auto& destination : TRY(store::recorded_copy_destinations(row, 2, row.display_text(3))))
        session.destinations.emplace_back(std::move(destination));
    // A copy writes to its work destination and to at most one backup.
    if (session.destinations.empty() || session.destinations.size() > 2)
        return AppError::other("拷卡目的地记录无效");
    // A failure list that does not read costs only the marks it would give: the check goes on
    // without them, as for a run stopped hard.
    if (const auto failures = row.optional_text(5); !failures.is_error() && *failures) {
        if (auto parsed = tasks::parse_failed_files(**failures); !parsed.is_error())
            session.failures = std::move(*parsed);
        else
            core::log_target("kelvarin_lib")->warn("拷卡记录 {} 的失败文件列表无法读取：{}", id, parsed.error().message());
    }
    // A folder record that does not read, or names no folder, is the project's checks' to refuse,
    // in their words.
    if (const auto folder = row.optional_text(6); !folder.is_error() && *folder &&
        !store::ensure_recorded_folder("项目根目录", session.project_name, **folder).is_error())
        session.project_folder = std::filesystem::path(**folder);
    return session;
}

struct InspectedDirectories {
    core::OwnedProjectRoot root;
    std::optional<core::OwnedBackupTarget> backup;
    // A backup folder the copy lost (deleted, its records removed, another folder in its place) is
    // not looked into: there is nothing of the copy's to take up there. What the user must do
    // before a retry can complete it, when anything, is said as a refusal.
    bool backup_lost = false;
    std::optional<std::string> lost_backup_refusal;

    Result<void> revalidate(const std::vector<std::filesystem::path>& paths) const
    {
        TRY(root.revalidate_for_inspection(paths[0]));
        if (backup)
            TRY(backup->revalidate_for_inspection(paths[1]));
        return {};
    }
};

Result<InspectedDirectories> open_destinations(store::Connection& connection, std::string_view project_id,
                                               const std::vector<std::filesystem::path>& paths,
                                               const core::OwnLeftovers& leftovers)
{
    InspectedDirectories opened{TRY(tasks::load_project_root_for_inspection(connection, project_id)), std::nullopt, false,
                                 std::nullopt};
    TRY(opened.root.revalidate_for_inspection(paths[0]));
    if (paths.size() == 2) {
        struct stat info {};
        if (::lstat(paths[1].c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            opened.backup_lost = true;   // a retry makes it again, once its disk is there
            if (!core::device::mount_available_for_path(paths[1]))
                opened.lost_backup_refusal = away_refusal(paths[1]);
            return opened;
        }
        const auto volume = TRY(core::device::persistent_volume_identity(paths[1], "备份检查目录"));
        TRY(store::ensure_owned_path_volume(connection, project_id, store::OwnedPathScope::BackupTarget, paths[1],
                                            volume));
        auto backup = core::OwnedBackupTarget::open_for_inspection(paths[1], opened.root.owner());
        // One holding nothing of anyone else's (nothing at all, or what this copy itself left there
        // once it had lost the folder) is claimed again by the retry.
        if (backup.is_error() && TRY(core::directory_is_empty_for_owner_claim(paths[1], leftovers))) {
            opened.backup_lost = true;
            return opened;
        }
        if (backup.is_error()) {
            opened.backup_lost = true;
            opened.lost_backup_refusal = fmt::format(
                "备份文件夹“{}”已不再是这个项目的（{}）：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地",
                core::lossy_utf8(paths[1].native()), backup.error().message());
            return opened;
        }
        opened.backup = backup.release_value();
    }
    return opened;
}

}  // namespace

Result<core::OrderedJson> inspect_task_recovery(State<store::Db> db, State<tasks::ProjectOperationGate> gate,
                                                std::string id)
{
    std::vector<std::filesystem::path> paths;
    std::string project_id;
    core::OwnLeftovers leftovers;
    std::string card_id;
    std::string project_name;
    std::vector<tasks::FailedFile> failures;
    std::optional<std::filesystem::path> project_folder;
    {
        auto connection = TRY(db->lock());
        auto session = TRY(stopped_session(*connection, id));
        paths = std::move(session.destinations);
        project_folder = std::move(session.project_folder);
        project_id = session.project_id;
        failures = std::move(session.failures);
        leftovers = TRY(backup_leftovers_of(*connection, id));
        project_name = session.project_name;
        card_id = session.card_id;
    }
    // The destinations are each asked once, bounded, before the project's lease is taken: one that
    // stopped answering is named within the deadline and holds up none of the project's other
    // commands meanwhile.
    for (const auto& path : paths)
        TRY(core::ensure_storage_answers("拷卡目的地", path));
    // Nothing at the destinations can be looked into, and this alone holds the retry back.
    const auto held_back_by = [](std::string refusal) {
        auto answer = core::pipeline::CopyRecoveryInspection{}.to_json();
        answer["refusals"] = core::OrderedJson::array({std::move(refusal)});
        answer["left"] = core::OrderedJson::array();
        answer["setAside"] = core::OrderedJson::array();
        return answer;
    };
    // A project folder whose disk is unplugged: what holds the retry back is the disk, said as the
    // copy's lost line says it.
    if (!paths.empty() && !core::device::mount_available_for_path(paths[0]))
        return held_back_by(away_refusal(paths[0]));
    // One gone from its place while its disk is there: said as the retry refuses it, with the way on,
    // rather than as the bare failure of the look into it.
    if (project_folder) {
        TRY(core::ensure_storage_answers("项目目录", *project_folder));
        if (auto missing = missing_project_folder_refusal(*project_folder))
            return held_back_by(std::move(*missing));
    }
    std::optional<tasks::ProjectExclusiveLease> lease;
    {
        auto connection = TRY(db->lock());
        // The copy may have been retried between the first read and the lease.
        TRY(stopped_session(*connection, id));
        lease.emplace(TRY(gate->try_exclusive(project_id, tasks::ProjectOperationGate::kInspectRecovery)));
    }
    core::test_point("recovery-inspection-leased");
    // The destinations are opened on a connection of their own: one that stops answering never
    // holds the shared catalogue.
    auto directories = TRY(run_db_apart_from_writer(*db, [&](store::Connection& connection) {
        return open_destinations(connection, project_id, paths, leftovers);
    }));
    // The file system is read without the catalogue lock; the exclusive lease keeps copies out.
    // What the inspection could not confirm is a blocker; what it knows holds the retry back (a
    // disk away or taking no writes, a folder no longer the project's, a damaged record) is a
    // refusal, told as the retry tells it.
    core::pipeline::CopyRecoveryInspection merged;
    auto refusals = core::OrderedJson::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i == 1 && directories.backup_lost) {
            if (directories.lost_backup_refusal)
                refusals.push_back(*directories.lost_backup_refusal);
            continue;
        }
        // On a disk that takes no writes nothing can be finished before it takes them again: said
        // as the plan and the start refuse it, by the destination's role and disk and the way on,
        // rather than by the system's error for the inspection's own probe.
        if (auto writable = tasks::check_destination_takes_writes(tasks::destination_spec(paths[i]), i == 0);
            writable.is_error()) {
            refusals.push_back(writable.error().message());
            continue;
        }
        auto found = TRY(core::pipeline::inspect_copy_recovery_with_deadline("拷卡目的地", paths[i]));
        merged.files.insert(merged.files.end(), found.files.begin(), found.files.end());
        merged.blockers.insert(merged.blockers.end(), found.blockers.begin(), found.blockers.end());
    }
    // The copies of this card a verification proved wrong at these destinations, wherever their disks
    // are mounted now. One still under its own name is no unfinished write, so it holds no retry
    // back, but the destination is not told clear while it stands there ("left"); one a run set aside
    // is named where it lies ("setAside"). A record of one that does not read, where it could lie
    // here, holds the retry back, which refuses over it: the destination is not told clear.
    std::vector<core::disproved::ProofRoot> roots;
    for (const auto& path : paths)
        roots.push_back(core::disproved::resolve_proof_root(path));
    auto proofs = TRY([&]() -> Result<store::ProofRows> {
        auto connection = TRY(db->lock());
        return tasks::card_proofs_at(*connection, card_id, project_id, roots);
    }());
    std::vector<tasks::UnplacedProof> unplaced;
    auto damaged = tasks::refuse_damaged_card_proof_rows(proofs, roots, project_name, &unplaced);
    if (!damaged.is_error())
        damaged = tasks::refuse_unplaced_proofs(unplaced);
    if (damaged.is_error())
        refusals.push_back(damaged.error().message());
    auto left = core::OrderedJson::array();
    auto set_aside = core::OrderedJson::array();
    for (const auto& proof : proofs.rows) {
        auto at = core::disproved::root_holding(proof.root(), roots);
        if (at && *at == 1 && directories.backup_lost)
            at.reset();
        if (!at)
            continue;
        const auto& where = proof.set_aside_made ? *proof.set_aside_as : proof.place.rel_path;
        if (!TRY(core::disproved::stands_at(paths[*at], where)))
            continue;
        core::OrderedJson entry;
        entry["relPath"] = proof.place.rel_path;
        if (proof.set_aside_made) {
            entry["setAsideAs"] = *proof.set_aside_as;
        } else {
            entry["finding"] = core::disproved::finding_text(proof.finding);
            // A copy whose clip this run did not take: its retry takes the same clips and keeps it.
            if (tasks::left_unmet_by(failures, {*at, proof.place.rel_path, proof.source_path.value_or(proof.place.rel_path)}))
                entry["notInRun"] = true;
        }
        entry["destIndex"] = *at;
        entry["destination"] = roots[*at].path;
        (proof.set_aside_made ? set_aside : left).push_back(std::move(entry));
    }
    TRY(directories.revalidate(paths));
    core::pipeline::sort_recovery_files(merged.files);
    auto answer = merged.to_json();
    answer["refusals"] = std::move(refusals);
    answer["left"] = std::move(left);
    answer["setAside"] = std::move(set_aside);
    return answer;
}

void register_task_recovery_commands(CommandRegistry& registry)
{
    registry.implement("inspect_task_recovery", &inspect_task_recovery);
}

}  // namespace kelvarin::commands
