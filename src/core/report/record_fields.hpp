#pragma once
// Typed reading of a record given either as a JSON object or as an array of all its fields in
// declaration order: stored report records and command arguments may take either form, and both
// must be read with the same rules and messages.

#include "core/encoding/record_field_reader.hpp"
#include "result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core::report {

class RecordFields : public RecordFieldReader {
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

    // Missing reads as `fallback`; a present value (null included) must have the type.
    template <typename T>
    Result<T> defaulted(std::string_view key, T fallback) const
    {
        const Json* found = find(key);
        if (!found)
            return fallback;
        return read_json_as<T>(*found);
    }

private:
    using RecordFieldReader::RecordFieldReader;
};

}  // namespace kelvarin::core::report
