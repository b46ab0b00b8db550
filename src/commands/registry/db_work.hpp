#pragma once
// Catalogue work of a command that runs on the blocking pool: the `Db` lock is held for the
// whole of the work, so several statements read one state of the catalogue and a check and the
// write it guards cannot interleave with another user of the shared connection.

#include "result.hpp"
#include "store/catalogue/db.hpp"

#include <type_traits>

namespace kelvarin::commands {

// Runs `work(connection)` under the lock; a poisoned lock answers "内部状态错误". Work that ends
// abnormally poisons the lock, and the registry answers the command's own failure text.
template <typename Work>
auto run_db_blocking(const store::Db& db, Work&& work) -> std::invoke_result_t<Work, store::Connection&>
{
    auto connection = TRY(db.lock());
    return work(*connection);
}

}  // namespace kelvarin::commands
