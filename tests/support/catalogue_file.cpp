/*
 * Each call opens its own connection, so calls share no state. Reading records failures and
 * returns the rows it has, while editing stops at the first failed step.
 */
#include "support/catalogue_file.hpp"

#include "store/catalogue/sqlite.hpp"

#include <gtest/gtest.h>

namespace kelvarin::testing {

std::vector<std::string> catalogue_rows(const std::filesystem::path& catalogue, std::string_view sql)
{
    auto connection = store::Connection::open(catalogue, store::OpenMode::ReadOnly);
    EXPECT_FALSE(connection.is_error());
    std::vector<std::string> rows;
    // EXPECT only records a failure and ASSERT cannot be used in a function that returns a value,
    // so this return keeps the failed result from being dereferenced.
    if (connection.is_error())
        return rows;
    auto statement = connection->prepare(sql);
    EXPECT_FALSE(statement.is_error()) << sql;
    if (statement.is_error())
        return rows;
    while (statement->step().value())
        rows.push_back(statement->display_text(0));
    return rows;
}

void edit_catalogue(const std::filesystem::path& catalogue, std::string_view sql)
{
    auto connection = store::Connection::open(catalogue, store::OpenMode::ReadWrite);
    ASSERT_FALSE(connection.is_error());
    auto done = connection->execute_batch(sql);
    ASSERT_FALSE(done.is_error()) << sql << ": " << done.error().message();
}

}  // namespace kelvarin::testing
