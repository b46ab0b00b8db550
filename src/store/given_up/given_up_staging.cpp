#include "store/given_up/given_up_staging.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "store/owned_paths/recorded_folder.hpp"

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
    // A root the program never wrote (not text, not UTF-8, the file system's root, a relative path)
    // names no destination: looking there would take a folder that is not there for one the run's
    // staging went with, and forget the record. Such a row is left as it is.
    TRY(read_each_row(
        statement,
        [&](const Statement& row) -> Result<void> {
            auto root = TRY(row.text(1));
            if (!core::is_valid_utf8(root) || !names_a_program_folder(root))
                return AppError::other("目的地不是凯林写过的文件夹");
            pending.push_back({TRY(row.text(0)), std::move(root)});
            return {};
        },
        [](const Statement& row, const AppError& error) {
            core::log_target("kelvarin_lib::store::given_up")
                ->warn("放弃的任务留下的临时文件记录损坏，已原样保留：任务“{}”，目的地“{}”：{}", row.display_text(0),
                       row.display_text(1), error.message());
        }));
    return pending;
}

Result<void> forget_given_up_staging(Connection& connection, const GivenUpStaging& staging)
{
    TRY(connection.execute("DELETE FROM given_up_staging WHERE scope = ?1 AND root = ?2", staging.scope, staging.root));
    return {};
}

}  // namespace kelvarin::store
