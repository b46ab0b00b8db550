#include "store/destination_disks/destination_mounts.hpp"

#include "core/log.hpp"
#include "store/owned_paths/recorded_folder.hpp"

namespace kelvarin::store {

namespace {

// The row's root and mount point, or nothing when it was damaged outside the program: a value that
// is not text, a root that names no folder a run wrote to, a mount point that is not absolute. Such
// a row says nothing of where any disk was mounted, and costs only itself.
std::optional<std::pair<std::string, std::string>> readable_mount(const Statement& row)
{
    auto root = row.text(0);
    auto mount_point = row.text(1);
    if (root.is_error() || mount_point.is_error() || !names_a_program_folder(*root) || !mount_point->starts_with('/'))
        return std::nullopt;
    return std::pair(std::move(*root), std::move(*mount_point));
}

void log_damaged(const Statement& row)
{
    core::log_target("kelvarin_lib::store::destination_disks")
        ->warn("目的地所在磁盘的挂载位置记录损坏，已跳过并原样保留：目的地“{}”，挂载位置“{}”", row.display_text(0),
               row.display_text(1));
}

}  // namespace

Result<void> remember_destination_mount(Connection& connection, const std::string& root, const std::string& mount_point,
                                        const std::optional<std::string>& volume)
{
    TRY(connection.execute("INSERT OR REPLACE INTO destination_mounts (root, mount_point, volume_id) VALUES (?1, ?2, ?3)",
                           root, mount_point, volume));
    return {};
}

Result<std::vector<KeptDestinationMount>> destination_mounts(Connection& connection)
{
    auto statement = TRY(connection.prepare("SELECT root, mount_point, volume_id FROM destination_mounts"));
    std::vector<KeptDestinationMount> kept;
    while (TRY(statement.step())) {
        auto mount = readable_mount(statement);
        if (!mount) {
            log_damaged(statement);
            continue;
        }
        // An identity that does not read finds no disk elsewhere; the mount point still says where it was.
        auto volume = statement.optional_text(2);
        kept.push_back({std::move(mount->first), std::move(mount->second),
                        volume.is_error() || (*volume && volume->value().empty()) ? std::nullopt : std::move(*volume)});
    }
    return kept;
}

Result<std::optional<std::string>> destination_mount(Connection& connection, const std::string& root)
{
    auto statement = TRY(connection.prepare("SELECT root, mount_point FROM destination_mounts WHERE root = ?1"));
    TRY(statement.bind_all(root));
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    auto mount = readable_mount(statement);
    if (!mount) {
        log_damaged(statement);
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(mount->second));
}

Result<bool> destination_mount_damaged(Connection& connection, const std::string& root)
{
    auto statement = TRY(connection.prepare(
        "SELECT root, mount_point FROM destination_mounts WHERE CAST(root AS BLOB) = CAST(?1 AS BLOB)"));
    TRY(statement.bind_all(root));
    while (TRY(statement.step()))
        if (!readable_mount(statement)) {
            log_damaged(statement);
            return true;
        }
    return false;
}

}  // namespace kelvarin::store
