#pragma once
// Catalogue work of a command that runs on the blocking pool. Work that writes holds the `Db`
// lock for the whole of it, so a check and the write it guards cannot interleave with another
// user of the shared connection. Work that only reads runs on a borrowed read-only connection
// inside one read transaction: its statements read one committed state of the catalogue, and
// readers neither queue on the lock nor wait for a writer's open transaction.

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

// Runs `work(connection)` on a read-only connection in one read transaction; an in-memory
// catalogue, which only the shared connection sees, runs it under the lock instead.
template <typename Work>
auto run_db_read(const store::Db& db, Work&& work) -> std::invoke_result_t<Work, store::Connection&>
{
    auto reader = TRY(db.borrow_reader());
    if (!reader)
        return run_db_blocking(db, std::forward<Work>(work));
    auto snapshot = TRY((*reader)->begin());
    auto answer = work(**reader);
    if (!answer.is_error())
        TRY(snapshot.commit());
    return answer;
}

}  // namespace kelvarin::commands
