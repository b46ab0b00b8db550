#include "tasks/card_copy/copy_preflight_gate.hpp"

namespace kelvarin::tasks {

Result<store::Connection> CopyPreflightGate::open_private_connection(const store::Db& db)
{
    auto path = TRY(db.database_path());
    if (!path || path->empty())
        return AppError::other("资料库缺少可写入的本机路径");
    auto connection = TRY(store::Connection::open(*path, store::OpenMode::ReadWrite));
    TRY(connection.execute_batch("PRAGMA foreign_keys = ON"));
    return connection;
}

}  // namespace kelvarin::tasks
