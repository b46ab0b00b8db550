#pragma once
// Catalogue work of a command that runs on the blocking pool. Work that writes holds the `Db`
// lock for the whole of it, so a check and the write it guards cannot interleave with another
// user of the shared connection. Work that only reads runs on a borrowed read-only connection
// inside one read transaction: its statements read one committed state of the catalogue, and
// readers neither queue on the lock nor wait for a writer's open transaction. Work that waits on
// user folders between its writes runs apart from the shared writer.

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

// Runs `work(connection)` on a read-write connection of its own, for work that touches user
// folders between its statements: a folder on a share that stopped answering then holds up only
// this work, while every other writer goes on through the shared connection. Nothing is held
// between statements (each commits alone, or in the work's own short transaction), so every write
// re-checks in its WHERE clause the row state it was decided on. An in-memory catalogue, which
// only the shared connection sees, runs it under the lock instead.
template <typename Work>
auto run_db_apart_from_writer(const store::Db& db, Work&& work) -> std::invoke_result_t<Work, store::Connection&>
{
    return store::with_own_write_connection(db, std::forward<Work>(work));
}

}  // namespace kelvarin::commands
