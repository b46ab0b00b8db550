#pragma once
// Typed reading of one stored record inside a parsed document: the record may be an object or
// an array of all its fields in declaration order; a field given twice is refused; unknown keys
// are skipped. Values are read where they stand in the document, without copying subtrees, so
// large records (thousands of planned files) read in one pass.

#include "core/encoding/wide_json.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core {

class StoredFields {
public:
    // `what` names the record in type errors ("struct Receipt"); `fields` lists its keys in
    // declaration order, which is also the order of the array form.
    static Result<StoredFields> of(const JsonDocument& document, const Json& value, std::string_view what,
                                   std::span<const std::string_view> fields);

    // The value of `key`, or null when the record lacks it.
    const Json* find(std::string_view key) const;

    Result<const Json*> required_value(std::string_view key) const
    {
        const Json* found = find(key);
        if (!found)
            return AppError::json("missing field `" + std::string(key) + "`");
        return found;
    }

    template <typename T>
    Result<T> required(std::string_view key) const
    {
        return read_json_as<T>(*TRY(required_value(key)));
    }

    // Missing and null both read as absent.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        const Json* found = find(key);
        if (!found || found->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(read_json_as<T>(*found)));
    }

    // A required list.
    Result<const Json*> required_array(std::string_view key) const;
    // A map that reads as empty when missing (nullptr); a present value must be an object.
    Result<const Json*> defaulted_object(std::string_view key) const;
    // A list that reads as empty when missing (nullptr); a present value must be an array.
    Result<const Json*> defaulted_array(std::string_view key) const;

private:
    StoredFields(const Json& value, std::span<const std::string_view> fields) : value_(&value), fields_(fields) {}

    const Json* value_;
    std::span<const std::string_view> fields_;
};

// "invalid type: {found}, expected a sequence" unless `value` is an array.
Result<void> require_json_array(const Json& value);
// "invalid type: {found}, expected a map" unless `value` is an object.
Result<void> require_json_object(const Json& value);

}  // namespace kelvarin::core
