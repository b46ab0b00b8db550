/*
 * Opens the separate write connection a preflight runs on, and turns an absent one into an
 * ordinary error.
 */
#include "tasks/card_copy/copy_preflight_gate.hpp"

namespace kelvarin::tasks {

Result<store::Connection> CopyPreflightGate::open_private_connection(const store::Db& db)
{
    auto connection = TRY(store::open_write_connection(db));
    if (!connection)
        return AppError::other("资料库缺少可写入的本机路径");
    return std::move(*connection);
}

}  // namespace kelvarin::tasks
