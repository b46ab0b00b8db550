/*
 * Checks the shape of a stored record, list or map before it is read, and turns a mismatch into a
 * JSON error. `of` hands back a reader that points into the value it was given, so the document
 * must outlive it. The getters look a key up through the base class and then test the type of what
 * they found.
 */
#include "core/encoding/stored_fields.hpp"

#include <fmt/format.h>

namespace kelvarin::core {

Result<StoredFields> StoredFields::of(const JsonDocument& document, const Json& value, std::string_view what,
                                      std::span<const std::string_view> fields)
{
    if (value.is_object()) {
        if (auto repeated = document.first_repeated(value, fields))
            return AppError::json("duplicate field `" + *repeated + "`");
        return StoredFields(value, fields);
    }
    // Element i belongs to `fields[i]`, so the length must match exactly: with a shorter array,
    // `find` would index past its end.
    if (value.is_array()) {
        if (value.size() < fields.size())
            return AppError::json(
                fmt::format("invalid length {}, expected {} with {} elements", value.size(), what, fields.size()));
        if (value.size() > fields.size())
            return AppError::json("trailing characters");
        return StoredFields(value, fields);
    }
    return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), what));
}

Result<void> require_json_array(const Json& value)
{
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    return {};
}

Result<void> require_json_object(const Json& value)
{
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected a map", describe_json_value(value)));
    return {};
}

Result<const Json*> StoredFields::required_array(std::string_view key) const
{
    const Json* found = TRY(required_value(key));
    TRY(require_json_array(*found));
    return found;
}

Result<const Json*> StoredFields::defaulted_object(std::string_view key) const
{
    const Json* found = find(key);
    // A missing key succeeds with nullptr, but an explicit null counts as present and fails the
    // type check.
    if (found)
        TRY(require_json_object(*found));
    return found;
}

Result<const Json*> StoredFields::defaulted_array(std::string_view key) const
{
    const Json* found = find(key);
    if (found)
        TRY(require_json_array(*found));
    return found;
}

}  // namespace kelvarin::core
