/*
 * Reads NAS archive attempts from network_archive_tasks and records the start of a claim. A load
 * copies the row, checks the plan's digest, parses and validates the plan, compares it with the
 * row's own columns, and only then converts the state, claim and receipt. A claim is begun by one
 * conditional update, so the database decides whether the run still holds the attempt. A row that
 * contradicts its plan and an update that changes nothing end in the same conflict.
 */
#include "store/network_tasks/network_tasks.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/recorded_folder.hpp"

#include <array>
#include <fmt/format.h>
#include <sqlite3.h>

namespace kelvarin::store {

namespace {

// The order is that of the enumerators of NetworkTaskState: state_name indexes with the enumerator
// and the parser casts the index back, so "failed" at index 3 is Failed. A new state goes at the
// same place in both.
constexpr std::array<std::string_view, 6> kStateNames = {"queued", "running", "interrupted",
                                                         "failed", "cancelled", "verified"};

}  // namespace

std::string_view state_name(NetworkTaskState state) { return kStateNames[static_cast<std::size_t>(state)]; }

Result<NetworkTaskState> parse_network_task_state(std::string_view text)
{
    for (std::size_t i = 0; i < kStateNames.size(); ++i) {
        if (kStateNames[i] == text)
            return static_cast<NetworkTaskState>(i);
    }
    return AppError::json(fmt::format(
        "unknown variant `{}`, expected one of `queued`, `running`, `interrupted`, `failed`, `cancelled`, `verified`",
        text));
}

namespace network_tasks {

std::string hash(std::string_view plan_text) { return core::sha256_hex(plan_text); }

AppError conflict() { return AppError::other("NAS 任务状态或归属已经改变，请重新读取任务"); }

Result<void> ensure_recorded_target(Connection& connection, std::string_view attempt_id)
{
    // The left join keeps an attempt whose project row is gone, which is then named by its project
    // id. A target of another storage type yields no row and so passes here.
    auto statement = TRY(connection.prepare(
        "SELECT t.target_path, coalesce(p.name, t.project_id) FROM network_archive_tasks t "
        "LEFT JOIN projects p ON p.id = t.project_id WHERE t.attempt_id = ?1 AND typeof(t.target_path) = 'text'"));
    TRY(statement.bind_all(attempt_id));
    if (!TRY(statement.step()))
        return {};
    return ensure_recorded_folder("NAS 归档目标", statement.display_text(1), TRY(statement.text(0)));
}

Result<NetworkTaskSnapshot> load(Connection& connection, std::string_view attempt_id)
{
    auto statement = TRY(connection.prepare(
        "SELECT plan_json,plan_sha256,state,claim_started,claim_json,error,receipt_json,project_id,root_id,target_path "
        "FROM network_archive_tasks WHERE attempt_id=?1"));
    TRY(statement.bind_all(attempt_id));
    if (!TRY(statement.step()))
        return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
    auto plan_text = TRY(statement.text(0));
    auto plan_sha256 = TRY(statement.text(1));
    auto state_text = TRY(statement.text(2));
    bool claim_started = TRY(statement.int64(3)) != 0;
    auto claim_text = TRY(statement.optional_text(4));
    auto error = TRY(statement.optional_text(5));
    auto receipt_text = TRY(statement.optional_text(6));
    auto project_id = TRY(statement.text(7));
    auto root_id = TRY(statement.text(8));
    auto stored_target_path = TRY(statement.text(9));

    // The digest is checked over the stored bytes before anything is parsed: a plan that is
    // not the text that was approved is not read at all.
    if (hash(plan_text) != plan_sha256)
        return conflict();
    NetworkTaskSnapshot snapshot;
    snapshot.plan = TRY(core::nas::read_plan_json(plan_text));
    TRY(core::nas::validate(snapshot.plan));
    const auto& binding = snapshot.plan.binding;
    auto derived_target = core::nas::target_path(snapshot.plan);
    // The row repeats ids and the target that the plan also fixes, and the digest covers only the
    // plan text, so a column changed alone is caught here.
    if (binding.attempt_id.hyphenated() != attempt_id || binding.project_id.hyphenated() != project_id
        || binding.archive_root_id.hyphenated() != root_id || !core::is_valid_utf8(derived_target)
        || derived_target != stored_target_path)
        return conflict();

    snapshot.state = TRY(parse_network_task_state(state_text));
    snapshot.claim_started = claim_started;
    // A NULL claim or receipt leaves its member empty; text that does not parse fails the whole
    // load.
    if (claim_text)
        snapshot.claim = TRY(core::nas::OpenedDirectoryIdentity::parse(*claim_text));
    snapshot.error = std::move(error);
    if (receipt_text)
        snapshot.receipt = TRY(core::nas::ManifestReference::parse(*receipt_text));
    return snapshot;
}

Result<void> begin_claim(Connection& connection, std::string_view attempt_id, std::string_view run_id)
{
    // The WHERE clause is check and write in one: a second call finds claim_started already 1,
    // changes 0 rows and gets the conflict.
    auto changed = TRY(connection.execute(
        "UPDATE network_archive_tasks SET claim_started=1 WHERE attempt_id=?1 AND run_id=?2 AND state='running' "
        "AND claim_started=0 AND claim_json IS NULL",
        attempt_id, run_id));
    if (changed != 1)
        return conflict();
    return {};
}

}  // namespace network_tasks

}  // namespace kelvarin::store
