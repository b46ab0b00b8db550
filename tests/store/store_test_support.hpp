#pragma once
// Helpers for the catalogue suites: run SQL on a real connection and read results as text rows.

#include "store/catalogue/sqlite.hpp"
#include "support/test_support.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::testing {

// Every row of `sql`, its columns joined by '|'; NULL reads as "NULL", integers in decimal.
inline std::vector<std::string> rows(store::Connection& connection, std::string_view sql)
{
    std::vector<std::string> result;
    auto statement = connection.prepare(sql);
    EXPECT_OK(statement);
    if (statement.is_error())
        return result;
    while (true) {
        auto has_row = statement->step();
        EXPECT_OK(has_row);
        if (has_row.is_error() || !*has_row)
            break;
        std::string row;
        for (int column = 0; column < statement->column_count(); ++column) {
            if (column > 0)
                row += '|';
            if (statement->is_null(column))
                row += "NULL";
            else if (auto number = statement->int64(column); number.has_value())
                row += std::to_string(*number);
            else
                row += statement->text(column).value();
        }
        result.push_back(std::move(row));
    }
    return result;
}

// The single value of a one-row, one-column query.
inline std::string scalar(store::Connection& connection, std::string_view sql)
{
    auto all = rows(connection, sql);
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all.front();
}

inline void exec(store::Connection& connection, std::string_view sql)
{
    ASSERT_OK(connection.execute_batch(sql));
}

}  // namespace kelvarin::testing
