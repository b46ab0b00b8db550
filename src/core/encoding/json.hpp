#pragma once
// JSON reading and writing shared by every record of the back end.
//
// Reading is strict: exactly one value, only white space after it, no key twice in one object,
// integers kept exact in 64 bits. Typed reads of fields answer with the reader's usual texts
// ("missing field `x`", "invalid type: string \"a\", expected u16") so the same words reach
// the user whatever record failed. Writing uses ordered objects so that keys come out in the
// order the code sets them and pretty files are byte-stable.

#include "result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON value; syntax errors, duplicate keys, nesting deeper than 127 and trailing
// content are refused with a Json error.
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// Two-space indented text, keys in insertion order, non-ASCII kept as UTF-8.
std::string to_pretty_json(const OrderedJson& value);
std::string to_compact_json(const OrderedJson& value);

// "string \"abc\"", "integer `5`", "map" …: how a found value is named in type errors.
std::string describe_json_value(const Json& value);

// Reads one JSON value as T. Supported: bool, std::string, the fixed-width integers, double,
// and Json itself. `expected` names the type in errors ("u16", "a string").
template <typename T>
Result<T> read_json_as(const Json& value);
template <> Result<bool> read_json_as<bool>(const Json&);
template <> Result<std::string> read_json_as<std::string>(const Json&);
template <> Result<double> read_json_as<double>(const Json&);
template <> Result<Json> read_json_as<Json>(const Json&);
template <> Result<std::uint8_t> read_json_as<std::uint8_t>(const Json&);
template <> Result<std::uint16_t> read_json_as<std::uint16_t>(const Json&);
template <> Result<std::uint32_t> read_json_as<std::uint32_t>(const Json&);
template <> Result<std::uint64_t> read_json_as<std::uint64_t>(const Json&);
template <> Result<std::int32_t> read_json_as<std::int32_t>(const Json&);
template <> Result<std::int64_t> read_json_as<std::int64_t>(const Json&);

// Typed access to the fields of one JSON object, with the reader's messages.
class JsonObjectReader {
public:
    // Refuses anything but an object: "invalid type: {found}, expected {what}".
    static Result<JsonObjectReader> of(const Json& value, std::string_view what);

    template <typename T>
    Result<T> required(std::string_view key) const
    {
        auto it = object_->find(std::string(key));
        if (it == object_->end())
            return AppError::json("missing field `" + std::string(key) + "`");
        return read_json_as<T>(*it);
    }

    // Missing and null both read as absent.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        auto it = object_->find(std::string(key));
        if (it == object_->end() || it->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(read_json_as<T>(*it)));
    }

    bool contains(std::string_view key) const { return object_->contains(std::string(key)); }
    const Json& json() const { return *object_; }

private:
    explicit JsonObjectReader(const Json& object) : object_(&object) {}
    const Json* object_;
};

}  // namespace kelvarin::core
