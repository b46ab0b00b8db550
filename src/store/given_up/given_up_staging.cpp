#include "store/given_up/given_up_staging.hpp"

namespace kelvarin::store {

Result<void> record_given_up_staging(Connection& connection, const std::string& scope, const std::vector<std::string>& roots)
{
    auto transaction = TRY(connection.begin_immediate());
    for (const auto& root : roots)
        TRY(connection.execute("INSERT OR IGNORE INTO given_up_staging (scope, root) VALUES (?1, ?2)", scope, root));
    return transaction.commit();
}

Result<std::vector<GivenUpStaging>> pending_given_up_staging(Connection& connection)
{
    std::vector<GivenUpStaging> pending;
    auto statement = TRY(connection.prepare("SELECT scope, root FROM given_up_staging ORDER BY rowid"));
    while (TRY(statement.step()))
        pending.push_back({TRY(statement.text(0)), TRY(statement.text(1))});
    return pending;
}

Result<void> forget_given_up_staging(Connection& connection, const GivenUpStaging& staging)
{
    TRY(connection.execute("DELETE FROM given_up_staging WHERE scope = ?1 AND root = ?2", staging.scope, staging.root));
    return {};
}

}  // namespace kelvarin::store
