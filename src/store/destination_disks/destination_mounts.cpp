#include "store/destination_disks/destination_mounts.hpp"

namespace kelvarin::store {

Result<void> remember_destination_mount(Connection& connection, const std::string& root, const std::string& mount_point)
{
    TRY(connection.execute("INSERT OR REPLACE INTO destination_mounts (root, mount_point) VALUES (?1, ?2)", root,
                           mount_point));
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> destination_mounts(Connection& connection)
{
    auto statement = TRY(connection.prepare("SELECT root, mount_point FROM destination_mounts"));
    std::vector<std::pair<std::string, std::string>> kept;
    while (TRY(statement.step()))
        kept.emplace_back(TRY(statement.text(0)), TRY(statement.text(1)));
    return kept;
}

Result<std::optional<std::string>> destination_mount(Connection& connection, const std::string& root)
{
    auto statement = TRY(connection.prepare("SELECT mount_point FROM destination_mounts WHERE root = ?1"));
    TRY(statement.bind_all(root));
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(statement.text(0)));
}

}  // namespace kelvarin::store
