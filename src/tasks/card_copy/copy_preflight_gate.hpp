#pragma once
// One copy preflight at a time (planning, start, resume, retry): roll allocation, the backup claim,
// the queued row and the submission of two starts can never interleave. Each preflight works on a
// private catalogue connection so that the worker and other commands keep the shared one.

#include "core/guarded.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"

#include <memory>
#include <string_view>

namespace kelvarin::tasks {

class CopyPreflightGate {
public:
    static constexpr std::string_view kManagedName = "CopyPreflightGate";

    // Runs `preflight` with a new read-write connection (never creating the catalogue, foreign
    // keys on) to the shared catalogue's file while the gate is held; the shared connection is
    // locked only to read its path.
    template <typename F>
    auto with_preflight_connection(const store::Db& db, F&& preflight) -> decltype(preflight(std::declval<store::Connection&>()))
    {
        auto held = TRY(gate_.lock());
        auto connection = TRY(open_private_connection(db));
        return preflight(connection);
    }

private:
    static Result<store::Connection> open_private_connection(const store::Db& db);
    core::Guarded<bool> gate_;
};

}  // namespace kelvarin::tasks
