/*
 * Moves rows of `owned_paths` through their states with conditional SQL updates, where the number
 * of changed rows decides between success and refusal. Paths are normalised before they reach SQL,
 * because that text is the key rows are stored and matched under. A caller reserves a path, begins
 * the claim to get a token, and then activates, completes or rolls back with that token. All state
 * lives in the table, so a claim can be picked up again by a later run.
 */
#include "store/owned_paths/owned_paths.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/encoding/uuid.hpp"
#include "store/owned_paths/owned_path_topology.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace kelvarin::store {

namespace {

// The label goes directly in front of `text` with no separator, so the texts passed in read as its
// continuation.
AppError refusal(OwnedPathScope scope, std::string_view text)
{
    return AppError::other(fmt::format("{}{}", owned_path_scope_label(scope), text));
}

Result<std::string> normalized_text(const std::filesystem::path& path, OwnedPathScope scope)
{
    return TRY(core::normalize_owned_path(path, owned_path_scope_label(scope))).native();
}

}  // namespace

namespace {

// The topology check and the insert, on a connection that holds the write lock.
Result<void> reserve_normalized(Connection& connection, std::string_view project_id, OwnedPathScope scope,
                                const std::string& normalized, std::string_view volume_id, bool check_topology)
{
    // Must run before the insert: a conflict then returns while the table is still unchanged.
    if (check_topology)
        TRY(ensure_normalized_owned_path_topology(connection, project_id, scope, normalized));
    if (scope == OwnedPathScope::ProjectRoot)
        return AppError::other("项目根目录由 projects 表持久化，不能重复登记");

    // An existing row for the path is kept as it is, whatever its state: a repeated reservation
    // must not reset a claim in progress. Whether that row fits this reservation is judged below.
    TRY(connection.execute("INSERT OR IGNORE INTO owned_paths (project_id, role, path, volume_id, state) "
                           "VALUES (?1, ?2, ?3, ?4, 'reserved')",
                           project_id, owned_path_scope_text(scope), normalized, volume_id));

    // Looked up by path alone, so a row held by another project or role is found too and can be
    // refused by name below.
    auto row = TRY(connection.prepare("SELECT project_id, role, volume_id FROM owned_paths WHERE path = ?1"));
    TRY(row.bind_all(normalized));
    // OR IGNORE also skips a row that breaks a NOT NULL or CHECK constraint, without an error. A
    // skipped insert with no earlier row for the path shows up here.
    if (!TRY(row.step()))
        return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
    // If project A holds the path and B reserves it, B's insert is ignored, the row still reads A,
    // and B is refused.
    if (TRY(row.text(0)) != project_id || TRY(row.text(1)) != owned_path_scope_text(scope))
        return refusal(scope, "已由另一个项目或用途持久预留");
    // A null volume is refused rather than filled in: nothing in the row shows which disk it was
    // registered on.
    auto stored_volume = TRY(row.optional_text(2));
    if (!stored_volume)
        return refusal(scope, "的旧登记缺少卷身份，不能自动续写");
    if (*stored_volume != volume_id)
        return refusal(scope, "所在卷与首次预留时不同，已拒绝在替换盘上续写");
    return {};
}

}  // namespace

// Answers the normalised path both for a new row and for a matching existing one, so repeating a
// reservation with the same arguments is harmless.
Result<std::string> reserve_owned_path_with_policy(Connection& connection, std::string_view project_id,
                                                   OwnedPathScope scope, const std::filesystem::path& path,
                                                   std::string_view volume_id, bool check_topology)
{
    // A blank identity would be stored like a real one, and later volume comparisons would then
    // prove nothing.
    if (core::is_blank_text(volume_id))
        return refusal(scope, "缺少可持久的卷身份");
    auto normalized = TRY(normalized_text(path, scope));
    // The nesting check reads what every connection registered; unless check and insert share
    // one write lock, two connections could each see the other's path as free and register
    // nested directories. A caller's own transaction is kept (it must be an immediate one).
    if (connection.in_transaction()) {
        // No commit here: the reservation becomes durable only when the caller commits its own
        // transaction.
        TRY(reserve_normalized(connection, project_id, scope, normalized, volume_id, check_topology));
        return normalized;
    }
    auto transaction = TRY(connection.begin_immediate());
    TRY(reserve_normalized(connection, project_id, scope, normalized, volume_id, check_topology));
    TRY(transaction.commit());
    return normalized;
}

// Tries the reserved-to-active update first and reads the row only if that changed nothing, so of
// two callers racing for a reserved row just one installs its token.
Result<std::optional<std::string>> begin_owned_path_claim(Connection& connection, std::string_view project_id,
                                                          OwnedPathRole role, const std::filesystem::path& path)
{
    auto scope = scope_of(role);
    auto normalized = TRY(normalized_text(path, scope));
    auto token = core::Uuid::random_v4().hyphenated();
    auto changed = TRY(connection.execute(
        "UPDATE owned_paths SET state = 'active', claim_token = ?4 "
        "WHERE project_id = ?1 AND role = ?2 AND path = ?3 AND state = 'reserved'",
        project_id, owned_path_role_text(role), normalized, token));
    if (changed == 1)
        return std::optional<std::string>(std::move(token));

    // The state is left out of this condition, to tell a missing row from one that is already
    // active or completed.
    auto row = TRY(connection.prepare(
        "SELECT state, claim_token FROM owned_paths WHERE project_id = ?1 AND role = ?2 AND path = ?3"));
    TRY(row.bind_all(project_id, owned_path_role_text(role), normalized));
    if (!TRY(row.step()))
        return refusal(scope, "没有可开始认领的持久预留");
    auto state = TRY(row.text(0));
    auto stored_token = TRY(row.optional_text(1));
    if (state == "active" && stored_token) {
        // The markers of an interrupted claim name this token's claim; resuming under a fresh
        // one would make them look like another claimant's.
        if (!core::parses_as_uuid(*stored_token))
            return refusal(scope, "持久认领令牌损坏，不能自动恢复");
        return stored_token;
    }
    // An empty answer is a success: the claim is already done, and the caller has no token to roll
    // back with.
    if (state == "active" || state == "completed")
        return std::optional<std::string>();
    return refusal(scope, "持久预留的状态损坏，不能开始认领");
}

// The state itself is kept, so a completed row stays completed. SQLite counts matched rows even
// when their values stay the same, so a repeated call still sees one change and succeeds.
Result<void> activate_owned_path(Connection& connection, std::string_view project_id, OwnedPathScope scope,
                                 const std::filesystem::path& path)
{
    auto normalized = TRY(normalized_text(path, scope));
    auto changed = TRY(connection.execute(
        "UPDATE owned_paths SET claim_token = NULL, confirmed_absent = 0 "
        "WHERE project_id = ?1 AND role = ?2 AND path = ?3 AND state IN ('active', 'completed')",
        project_id, owned_path_scope_text(scope), normalized));
    if (changed != 1)
        return refusal(scope, "没有已认领或已完成的持久记录，已停止提交");
    return {};
}

// The token in the condition keeps a late rollback from undoing a claim that was activated or
// begun anew meanwhile. A second rollback with the same token finds the row reserved and is
// refused.
Result<void> rollback_pending_owned_path_claim(Connection& connection, std::string_view project_id,
                                               OwnedPathScope scope, const std::filesystem::path& path,
                                               const std::optional<std::string>& claim_token)
{
    if (!claim_token)
        return {};
    auto normalized = TRY(normalized_text(path, scope));
    auto changed = TRY(connection.execute(
        "UPDATE owned_paths SET state = 'reserved', claim_token = NULL "
        "WHERE project_id = ?1 AND role = ?2 AND path = ?3 AND state = 'active' AND claim_token = ?4",
        project_id, owned_path_scope_text(scope), normalized, *claim_token));
    if (changed != 1)
        return refusal(scope, "认领状态已经改变，不能自动回滚");
    return {};
}

// A reserved row is refused, because a claim must have begun before its archive can be completed.
// Completing twice succeeds.
Result<void> complete_owned_path(Connection& connection, std::string_view project_id,
                                 const std::filesystem::path& path)
{
    constexpr auto scope = OwnedPathScope::ArchiveTarget;
    auto normalized = TRY(normalized_text(path, scope));
    auto changed = TRY(connection.execute(
        "UPDATE owned_paths SET state = 'completed', claim_token = NULL, confirmed_absent = 0 "
        "WHERE project_id = ?1 AND role = ?2 AND path = ?3 AND state IN ('active', 'completed')",
        project_id, owned_path_scope_text(scope), normalized));
    if (changed != 1)
        return refusal(scope, "没有持久预留记录，已停止提交");
    return {};
}

// Compares only the recorded volume, whatever the row's state; the caller supplies the identity of
// the volume found now.
Result<void> ensure_owned_path_volume(Connection& connection, std::string_view project_id, OwnedPathScope scope,
                                      const std::filesystem::path& path, std::string_view expected_volume_id)
{
    auto normalized = TRY(normalized_text(path, scope));
    auto row = TRY(connection.prepare(
        "SELECT volume_id FROM owned_paths WHERE project_id = ?1 AND role = ?2 AND path = ?3"));
    TRY(row.bind_all(project_id, owned_path_scope_text(scope), normalized));
    if (!TRY(row.step()))
        return {};
    auto stored_volume = TRY(row.optional_text(0));
    if (!stored_volume)
        return refusal(scope, "的旧登记缺少卷身份，不能自动写入");
    if (*stored_volume != expected_volume_id)
        return refusal(scope, "所在卷已被替换，已停止操作");
    return {};
}

}  // namespace kelvarin::store
