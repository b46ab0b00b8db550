#pragma once
// Typed reading of a record given either as a JSON object or as an array of all its fields in
// declaration order: stored report records and command arguments may take either form, and both
// must be read with the same rules and messages.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core::report {

class RecordFields {
public:
    // `what` names the record in type errors ("struct TaskReport"); `fields` lists its keys in
    // declaration order, which is also the order of the array form.
    static Result<RecordFields> of(const Json& value, std::string_view what, std::span<const std::string_view> fields)
    {
        if (value.is_object())
            return RecordFields(value, fields);
        if (value.is_array()) {
            if (value.size() != fields.size())
                return AppError::json("invalid length " + std::to_string(value.size()) + ", expected " +
                                      std::string(what) + " with " + std::to_string(fields.size()) + " elements");
            return RecordFields(value, fields);
        }
        return AppError::json("invalid type: " + describe_json_value(value) + ", expected " + std::string(what));
    }

    template <typename T>
    Result<T> required(std::string_view key) const
    {
        const Json* found = find(key);
        if (!found)
            return AppError::json("missing field `" + std::string(key) + "`");
        return read_json_as<T>(*found);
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

    // Missing reads as `fallback`; a present value (null included) must have the type.
    template <typename T>
    Result<T> defaulted(std::string_view key, T fallback) const
    {
        const Json* found = find(key);
        if (!found)
            return fallback;
        return read_json_as<T>(*found);
    }

    bool contains(std::string_view key) const { return find(key) != nullptr; }

private:
    RecordFields(const Json& value, std::span<const std::string_view> fields) : value_(&value), fields_(fields) {}

    const Json* find(std::string_view key) const
    {
        if (value_->is_object()) {
            auto it = value_->find(std::string(key));
            return it == value_->end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i] == key)
                return &(*value_)[i];
        return nullptr;
    }

    const Json* value_;
    std::span<const std::string_view> fields_;
};

}  // namespace kelvarin::core::report
