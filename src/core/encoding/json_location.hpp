#pragma once
// Finding a value of a JSON document in its text, so that an error found while reading a parsed
// document (a missing field, a wrong type) can tell the user which line of the file to look at.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvarin::core {

// The way from the top-level value to one value inside it: object keys and array indexes.
using JsonPathStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonPathStep>;

struct TextPosition {
    std::size_t line;    // from 1
    std::size_t column;  // from 1, in bytes
};

// Where the value at `path` begins in `text` (a document that parses), or none when the path
// does not lead to a value.
std::optional<TextPosition> locate_json_value(std::string_view text, const JsonPath& path);

// " at line L column C" for the value at `path`, or "" when it cannot be found: appended to a
// reader's error text.
std::string json_location_suffix(std::string_view text, const JsonPath& path);

}  // namespace kelvarin::core
