#pragma once
// Typed access to the fields of a record given either as a JSON object or as an array of all its
// fields in declaration order. Which records are accepted (duplicate keys, array lengths, their
// messages) is decided by the readers built on it: `StoredFields` for stored documents and
// `report::RecordFields` for report records and command arguments.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core {

class RecordFieldReader {
public:
    // The value of `key`, or null when the record lacks it.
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

    bool contains(std::string_view key) const { return find(key) != nullptr; }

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

protected:
    // `value` is an object, or an array with one element per entry of `fields`.
    RecordFieldReader(const Json& value, std::span<const std::string_view> fields) : value_(&value), fields_(fields) {}

private:
    const Json* value_;
    std::span<const std::string_view> fields_;
};

}  // namespace kelvarin::core
