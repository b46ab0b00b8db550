/*
 * Looks up values by path in a small JSON text and compares the line and column where each begins,
 * both counted from 1. A path steps through object keys and array indexes. The empty path means
 * the whole document, and a path that leads nowhere gives no position and an empty suffix.
 */
#include "core/encoding/json_location.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;

namespace {

struct LocateCase {
    JsonPath path;
    // Empty when the path leads to no value; the column is then not compared.
    std::optional<std::size_t> line;
    std::size_t column;
};

TEST(LocateJsonValue, FindsEachKindOfValueWhereItBegins)
{
    const std::string text =
        "{\"a\": [1, 22 , {\"b\": \"x\\\"y\"}],\n"
        "  \"c\": true,\n"
        "  \"d\": {\"e\": null, \"f\": -3.5e2},\n"
        "  \"g\": [[], {}],\n"
        "  \"h\": \"\\\\\"\n"
        "}";
    const LocateCase cases[] = {
        {{}, 1, 1},
        {{"a"}, 1, 7},
        {{"a", std::size_t{0}}, 1, 8},
        {{"a", std::size_t{1}}, 1, 11},
        {{"a", std::size_t{2}}, 1, 16},
        {{"a", std::size_t{2}, "b"}, 1, 22},
        {{"c"}, 2, 8},
        {{"d", "e"}, 3, 14},
        {{"d", "f"}, 3, 25},
        {{"g", std::size_t{1}}, 4, 13},
        {{"h"}, 5, 8},
        {{"a", std::size_t{3}}, std::nullopt, 0},
        {{"zz"}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto position = locate_json_value(text, c.path);
        if (!c.line) {
            EXPECT_FALSE(position.has_value());
            continue;
        }
        ASSERT_TRUE(position.has_value()) << "case at line " << *c.line << " column " << c.column;
        EXPECT_EQ(position->line, *c.line);
        EXPECT_EQ(position->column, c.column) << "line " << *c.line;
    }
    EXPECT_EQ(json_location_suffix(text, {"c"}), " at line 2 column 8");
    EXPECT_EQ(json_location_suffix(text, {"c", "d"}), "");   // no such value: nothing to add
}

}  // namespace
