#include "store/catalogue/archive_snapshot_repair.hpp"

#include "core/encoding/json.hpp"
#include "core/log.hpp"
#include "store/disproved_copies/run_set_asides.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kelvarin::store {

namespace {

struct RepairedSnapshot {
    std::string id;
    std::string snapshot_json;
};

// The snapshot is kept as an ordered JSON object rather than a typed record, so that the fields
// this repair does not own come back byte for byte in their stored order.
Result<std::string> interrupted_snapshot(const std::string& row_id, const std::string& snapshot_json,
                                         const std::string& message)
{
    auto snapshot = TRY(core::parse_ordered_json_strict(snapshot_json));
    if (!snapshot.is_object())
        return AppError::json("invalid type: " + core::describe_json_value(core::Json(snapshot)) +
                              ", expected struct ArchiveTaskSnapshot");
    auto id = snapshot.find("id");
    if (id == snapshot.end())
        return AppError::json("missing field `id`");
    if (!id->is_string())
        return AppError::json("invalid type: " + core::describe_json_value(core::Json(*id)) + ", expected a string");
    if (id->get_ref<const std::string&>() != row_id)
        return AppError::other("本地归档记录 ID 不一致");
    snapshot["state"] = "interrupted";
    snapshot["message"] = message;
    return core::to_compact_json(snapshot);
}

}  // namespace

Result<std::vector<std::string>> repair_interrupted_archive_snapshots(Connection& connection)
{
    auto transaction = TRY(connection.begin());
    std::vector<RepairedSnapshot> repaired;
    {
        auto rows = TRY(connection.prepare(
            "SELECT id,snapshot_json FROM archive_attempts WHERE state IN ('copying','verifying','writingMhl')"));
        TRY(read_each_row(
            rows,
            [&](const Statement& row) -> Result<void> {
                auto id = TRY(row.text(0));
                // The copies its run set aside are named, from what the run noted as it moved them.
                const auto message = naming_set_asides(std::string(kInterruptedArchiveMessage),
                                                       TRY(set_asides_noted_by(connection, id)),
                                                       core::disproved::SourceWords::Folder);
                repaired.push_back({id, TRY(interrupted_snapshot(id, TRY(row.text(1)), *message))});
                return {};
            },
            // Left exactly as stored: the archive list shows it as unreadable, and one damaged row
            // must not keep the program from starting or the other rows from repair.
            [](const Statement& row, const AppError& error) {
                core::log_target("kelvarin_lib::store::archive_snapshot_repair")
                    ->error("本地归档记录 {} 无法读取，已原样保留：{}", row.display_text(0), error.message());
            }));
    }
    // Written only after every row has been read and checked, in the order read.
    std::vector<std::string> ids;
    for (const auto& row : repaired) {
        TRY(connection.execute("UPDATE archive_attempts SET snapshot_json=?2,state='interrupted' WHERE id=?1",
                               row.id, row.snapshot_json));
        ids.push_back(row.id);
    }
    TRY(transaction.commit());
    return ids;
}

}  // namespace kelvarin::store
